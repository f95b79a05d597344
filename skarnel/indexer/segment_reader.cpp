/*
 * Opens one segment's files up front, checks the delete file against the segment's metadata, and
 * hands out readers for terms, field norms and stored docs. Opening settles which docs are alive,
 * and the live doc count follows from that. Inverted indexes are built per field on request and
 * kept in a cache guarded by a shared mutex, while the other handles are set once during opening.
 * The free functions at the end repeat one lookup over several segments, either summing the
 * results or collecting them in segment order, and stop at the first error.
 */
#include "skarnel/indexer/segment_reader.h"

#include <bit>
#include <mutex>

#include <fmt/format.h>

#include "skarnel/common/log.h"
#include "skarnel/common/panic.h"
#include "skarnel/common/utf8.h"
#include "skarnel/termdict/termdict.h"

namespace skarnel::indexer {
namespace {

using index::SegmentComponent;

// An empty result means the field is not indexed at all. An indexed field that has neither text
// nor JSON indexing options falls back to Basic.
std::optional<schema::IndexRecordOption> record_option(const schema::FieldEntry& e) {
  if (!e.is_indexed()) return std::nullopt;
  const auto& t = e.field_type();
  if (const auto* o = t.text_options(); o && o->indexing) return o->indexing->record;
  if (const auto* o = t.json_object_options(); o && o->indexing) return o->indexing->record;
  return schema::IndexRecordOption::Basic;
}

// With `may_be_missing`, only a file that does not exist becomes an empty composite. Other open
// errors, and a file that exists but cannot be parsed, still fail.
std::expected<std::shared_ptr<const directory::CompositeFile>, EngineError> open_composite(
    const index::Segment& s, const SegmentComponent& c, bool may_be_missing) {
  auto body = s.open_read(c);
  if (!body) {
    if (may_be_missing && body.error().kind == OpenReadError::Kind::FileDoesNotExist) {
      return std::make_shared<const directory::CompositeFile>(directory::CompositeFile::empty());
    }
    return std::unexpected(EngineError::from_open_read(std::move(body.error())));
  }
  auto f = directory::CompositeFile::open(*body);
  if (!f) return std::unexpected(EngineError::from_io(std::move(f.error())));
  return std::make_shared<const directory::CompositeFile>(std::move(*f));
}

}  // namespace

// The pointer itself must not be null, since it is dereferenced at once. An empty optional leaves
// `it_` unset, and `next` then counts through all ids below `max_doc`.
DocIdsAlive::DocIdsAlive(const std::optional<AliveBitSet>* alive, uint32_t max_doc) : max_doc_(max_doc) {
  if (*alive) it_ = (*alive)->begin();
}

// Runs in one of two modes fixed by the constructor. With max_doc 3 and docs 0 and 2 alive it
// gives 0, 2, then nothing; without a bitset it gives 0, 1, 2, then nothing. Calls after the end
// keep returning nothing.
std::optional<uint32_t> DocIdsAlive::next() {
  if (it_) {
    if (*it_ == std::default_sentinel) return std::nullopt;
    const uint32_t d = **it_;
    ++*it_;
    return d;
  }
  if (next_ >= max_doc_) return std::nullopt;
  return next_++;
}

// An empty optional means every doc is alive, and in that case the delete file is not even opened.
// Otherwise the set is returned only once its byte length, its bit range and its count of deleted
// docs all agree with the metadata.
std::expected<std::optional<AliveBitSet>, EngineError> open_alive_bitset(const index::Segment& segment) {
  const auto& meta = segment.meta();
  if (!meta.has_deletes() || meta.num_deleted_docs() == 0) return std::nullopt;
  const uint32_t max_doc = meta.max_doc();
  const auto component = SegmentComponent::delete_file();
  const std::string path = segment.relative_path(component);
  auto del = segment.open_read(component);
  if (!del) return std::unexpected(EngineError::from_open_read(std::move(del.error())));
  auto bytes = del->read_bytes();
  if (!bytes) return std::unexpected(EngineError::from_io(std::move(bytes.error())));
  // A bit count or word count that disagrees with max_doc would be read past or miscounted.
  const uint64_t words = (uint64_t{max_doc} + 63) / 64;
  // The file is a 4-byte head plus one 8-byte word per 64 docs, rounded up: max doc 100 needs 2
  // words, so 20 bytes. The 64-bit sum above keeps the rounding from wrapping for a max doc near
  // the 32-bit limit.
  if (bytes->len() != 4 + 8 * words) {
    return std::unexpected(EngineError::data_corruption(
        path,
        "delete file of " + std::to_string(bytes->len()) + " bytes for max doc " + std::to_string(max_doc)));
  }
  auto set = ReadOnlyBitSet::open(*bytes);
  if (!set) return std::unexpected(EngineError::data_corruption(path, set.error().display()));
  // The length check cannot catch this: 100 docs and 120 docs both take two words.
  if (set->max_value() != max_doc) {
    return std::unexpected(
        EngineError::data_corruption(path, "delete file covers " + std::to_string(set->max_value()) +
                                               " docs, max doc is " + std::to_string(max_doc)));
  }
  // meta.json decides which segments are dropped as empty; it must agree with the file.
  const uint64_t deleted = max_doc - set->len();
  // `len` counts the alive docs, so 97 of 100 gives 3 deleted.
  if (deleted != meta.num_deleted_docs()) {
    return std::unexpected(EngineError::data_corruption(
        path, fmt::format("delete file marks {} deleted docs, meta.json records {}", deleted,
                          meta.num_deleted_docs())));
  }
  return std::optional<AliveBitSet>(std::move(*set));
}

// The first failure returns its error and drops the partly filled reader. A `custom_alive` set
// must span exactly the segment's max doc.
std::expected<SegmentReader, EngineError> SegmentReader::open(const index::Segment& segment,
                                                              std::optional<AliveBitSet> custom_alive) {
  SegmentReader r(segment);
  auto terms = open_composite(segment, SegmentComponent::terms(), false);
  if (!terms) return std::unexpected(terms.error());
  r.terms_ = std::move(*terms);
  auto store = segment.open_read(SegmentComponent::store());
  if (!store) return std::unexpected(EngineError::from_open_read(std::move(store.error())));
  r.store_ = std::move(*store);
  auto postings = open_composite(segment, SegmentComponent::postings(), false);
  if (!postings) return std::unexpected(postings.error());
  r.postings_ = std::move(*postings);
  // Of the files opened here, positions is the one allowed to be absent; an empty composite then
  // stands in for it.
  auto positions = open_composite(segment, SegmentComponent::positions(), true);
  if (!positions) return std::unexpected(positions.error());
  r.positions_ = std::move(*positions);
  auto fast = segment.open_read(SegmentComponent::fast_fields());
  if (!fast) return std::unexpected(EngineError::from_open_read(std::move(fast.error())));
  auto ff = fastfield::FastFieldReaders::open(std::move(*fast), segment.schema());
  if (!ff) return std::unexpected(EngineError::from_io(std::move(ff.error())));
  r.fast_fields_ = std::make_shared<const fastfield::FastFieldReaders>(std::move(*ff));
  auto norms = segment.open_read(SegmentComponent::field_norms());
  if (!norms) return std::unexpected(EngineError::from_open_read(std::move(norms.error())));
  auto fn = fieldnorm::FieldNormReaders::open(*norms);
  if (!fn) return std::unexpected(fn.error());
  r.fieldnorms_ = std::make_shared<const fieldnorm::FieldNormReaders>(std::move(*fn));
  const auto& meta = segment.meta();
  r.max_doc_ = meta.max_doc();
  auto alive = open_alive_bitset(segment);
  if (!alive) return std::unexpected(alive.error());
  r.alive_ = std::move(*alive);
  if (custom_alive) {
    // The set comes from the caller and not from disk, so a mismatch panics instead of being
    // reported as corruption.
    if (custom_alive->max_value() != r.max_doc_) {
      panic(fmt::format("alive bitset of {} bits for a segment of {} docs", custom_alive->max_value(),
                        r.max_doc_));
    }
    // A doc must be alive in both sets to stay: if the delete file drops doc 3 and the custom set
    // drops doc 5, both are gone. With no deletes on file the custom set is used alone.
    r.alive_ = r.alive_ ? ReadOnlyBitSet::intersect(*r.alive_, *custom_alive) : std::move(*custom_alive);
  }
  r.delete_opstamp_ = meta.delete_opstamp();
  // Must come after the intersection, so that docs dropped by the custom set are left out of the
  // count too.
  r.num_docs_ = r.alive_ ? static_cast<uint32_t>(r.alive_->len()) : r.max_doc_;
  return r;
}

// Looks in the cache under a shared lock, builds the reader with no lock held, then stores it
// under an exclusive lock. Two threads may therefore build the same field at once; the later store
// replaces the earlier one, and each caller's shared pointer stays valid.
std::expected<std::shared_ptr<const postings::InvertedIndexReader>, EngineError>
SegmentReader::inverted_index(schema::Field field) const {
  {
    std::shared_lock lock(cache_->mu);
    if (auto it = cache_->readers.find(field.id); it != cache_->readers.end()) return it->second;
  }
  const auto& entry = segment_.schema().get_field_entry(field);
  const auto option = record_option(entry);
  if (!option) {
    log(LogLevel::Warn, "skarnel::index::segment_reader",
        "Field " + utf8::debug_quote(entry.name()) + " does not seem indexed.");
  }
  auto section = postings_->open_read(field.id);
  // An indexed field with no postings section in this segment also gets an empty reader, but keeps
  // its own record option. These empty readers are not cached, so a later call for the field takes
  // this path again, warning included.
  if (!option || !section) {
    return std::make_shared<const postings::InvertedIndexReader>(
        postings::InvertedIndexReader::empty(option.value_or(schema::IndexRecordOption::Basic)));
  }
  // Once a postings section exists, the field's term dictionary and positions sections are
  // required, so a missing one is an error and not an empty result.
  auto terms = terms_->open_read(field.id);
  if (!terms) {
    return std::unexpected(EngineError::data_corruption(
        std::nullopt, "Failed to open field " + utf8::debug_quote(entry.name()) +
                          "'s term dictionary in the composite file. Has the schema been modified?"));
  }
  auto positions = positions_->open_read(field.id);
  if (!positions) {
    return std::unexpected(EngineError::data_corruption(
        std::nullopt, "Failed to open field " + utf8::debug_quote(entry.name()) +
                          "'s positions in the composite file. Has the schema been modified?"));
  }
  auto dict = termdict::TermDictionary::open(*terms);
  if (!dict) return std::unexpected(EngineError::from_io(std::move(dict.error())));
  auto reader = postings::InvertedIndexReader::create(std::move(*dict), *section, *positions, *option);
  if (!reader) return std::unexpected(EngineError::from_io(std::move(reader.error())));
  auto shared = std::make_shared<const postings::InvertedIndexReader>(std::move(*reader));
  // Taken only after all the file work, so lookups of other fields do not wait while this one is
  // opened.
  std::unique_lock lock(cache_->mu);
  cache_->readers[field.id] = shared;
  return shared;
}

// Absent norms give a SchemaError and a wrong doc count gives data corruption.
// `fieldnorms_section` relies on that difference in kind.
std::expected<fieldnorm::FieldNormReader, EngineError> SegmentReader::get_fieldnorms_reader(
    schema::Field field) const {
  const auto& entry = segment_.schema().get_field_entry(field);
  auto r = fieldnorms_->field_reader(field.id);
  if (!r) return std::unexpected(r.error());
  if (!*r) {
    return std::unexpected(EngineError::schema_error("Field norm not found for field " +
                                                     utf8::debug_quote(entry.name()) +
                                                     ". Was the field set to record norm during indexing?"));
  }
  // A section shorter than max_doc would stop the first search that reads past it.
  if ((*r)->doc_count() != max_doc_) {
    return std::unexpected(EngineError::data_corruption(
        segment_.relative_path(index::SegmentComponent::field_norms()),
        "field norms of " + utf8::debug_quote(entry.name()) + " cover " + std::to_string((*r)->doc_count()) +
            " docs, max doc is " + std::to_string(max_doc_)));
  }
  // The first dereference opens the expected, the second the optional inside it; both were checked
  // above.
  return std::move(**r);
}

// For callers that can do without norms: a SchemaError becomes an empty optional, while any other
// kind of error is passed on.
std::expected<std::optional<fieldnorm::FieldNormReader>, EngineError> SegmentReader::fieldnorms_section(
    schema::Field field) const {
  auto r = get_fieldnorms_reader(field);
  if (r) return std::optional<fieldnorm::FieldNormReader>(std::move(*r));
  if (r.error().kind == EngineError::Kind::SchemaError) return std::optional<fieldnorm::FieldNormReader>();
  return std::unexpected(std::move(r.error()));
}

// Each call opens a new store reader over the shared file handle, with its own block cache size.
IoResult<store::StoreReader> SegmentReader::get_store_reader(size_t cache_num_blocks) const {
  return store::StoreReader::open(*store_, cache_num_blocks);
}

std::expected<FileSlice, OpenReadError> SegmentReader::open_read(
    const index::SegmentComponent& component) const {
  return segment_.open_read(component);
}

// Adds up the counts stored in the term dictionaries; a segment without the term adds nothing.
// Alive sets are not consulted.
std::expected<uint64_t, EngineError> doc_freq(std::span<const SegmentReader> readers,
                                              const schema::Term& term) {
  uint64_t sum = 0;
  for (const auto& r : readers) {
    auto inv = r.inverted_index(term.field());
    if (!inv) return std::unexpected(inv.error());
    auto info = (*inv)->terms().get(term.value_bytes());
    if (!info) return std::unexpected(EngineError::from_io(std::move(info.error())));
    if (*info) sum += (*info)->doc_freq;
  }
  return sum;
}

std::expected<uint64_t, EngineError> total_num_tokens(std::span<const SegmentReader> readers,
                                                      schema::Field field) {
  uint64_t sum = 0;
  for (const auto& r : readers) {
    auto inv = r.inverted_index(field);
    if (!inv) return std::unexpected(inv.error());
    sum += (*inv)->total_num_tokens();
  }
  return sum;
}

// Sums max doc and not the live count, so deleted docs are included, in line with `doc_freq`,
// which ignores alive sets as well. Segments of 100 docs with 3 deleted and 50 docs with none give
// 150.
uint64_t total_num_docs(std::span<const SegmentReader> readers) {
  uint64_t sum = 0;
  for (const auto& r : readers) sum += r.max_doc();
  return sum;
}

// All or nothing: one segment that fails to open discards the readers already made. Entry i
// belongs to segment i.
std::expected<std::vector<SegmentReader>, EngineError> open_segment_readers(
    std::span<const index::Segment> segments) {
  std::vector<SegmentReader> out;
  out.reserve(segments.size());
  for (const auto& s : segments) {
    auto r = SegmentReader::open(s);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

// A segment where the field has no postings still contributes an empty reader, so entry i always
// matches reader i.
std::expected<std::vector<std::shared_ptr<const postings::InvertedIndexReader>>, EngineError>
inverted_index_readers(std::span<const SegmentReader> readers, schema::Field field) {
  std::vector<std::shared_ptr<const postings::InvertedIndexReader>> out;
  for (const auto& r : readers) {
    auto inv = r.inverted_index(field);
    if (!inv) return std::unexpected(inv.error());
    out.push_back(std::move(*inv));
  }
  return out;
}

// Stricter than the inverted index version: a single segment without norms for the field fails the
// whole call.
std::expected<std::vector<fieldnorm::FieldNormReader>, EngineError> fieldnorm_readers(
    std::span<const SegmentReader> readers, schema::Field field) {
  std::vector<fieldnorm::FieldNormReader> out;
  for (const auto& r : readers) {
    auto f = r.get_fieldnorms_reader(field);
    if (!f) return std::unexpected(f.error());
    out.push_back(std::move(*f));
  }
  return out;
}

// The cache size applies to each store reader, not to the total: 10 blocks over 4 segments asks
// for 40.
std::expected<std::vector<store::StoreReader>, EngineError> store_readers(
    std::span<const SegmentReader> readers, size_t cache_num_blocks) {
  std::vector<store::StoreReader> out;
  for (const auto& r : readers) {
    auto s = r.get_store_reader(cache_num_blocks);
    if (!s) return std::unexpected(EngineError::from_io(std::move(s.error())));
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace skarnel::indexer
