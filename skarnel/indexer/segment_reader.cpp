#include "skarnel/indexer/segment_reader.h"

#include <bit>
#include <mutex>

#include "skarnel/common/utf8.h"
#include "skarnel/termdict/termdict.h"

namespace skarnel::indexer {
namespace {

using index::SegmentComponent;

std::optional<schema::IndexRecordOption> record_option(const schema::FieldEntry& e) {
  if (!e.is_indexed()) return std::nullopt;
  const auto& t = e.field_type();
  if (const auto* o = t.text_options(); o && o->indexing) return o->indexing->record;
  if (const auto* o = t.json_object_options(); o && o->indexing) return o->indexing->record;
  return schema::IndexRecordOption::Basic;
}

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

std::expected<SegmentReader, EngineError> SegmentReader::open(const index::Segment& segment) {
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
  if (meta.has_deletes() && meta.num_deleted_docs() != 0) {
    const auto component = SegmentComponent::delete_file();
    const std::string path = segment.relative_path(component);
    auto del = segment.open_read(component);
    if (!del) return std::unexpected(EngineError::from_open_read(std::move(del.error())));
    auto bytes = del->read_bytes();
    if (!bytes) return std::unexpected(EngineError::from_io(std::move(bytes.error())));
    // A bit count or word count that disagrees with max_doc would be read past or miscounted.
    const uint64_t words = (uint64_t{r.max_doc_} + 63) / 64;
    if (bytes->len() != 4 + 8 * words) {
      return std::unexpected(
          EngineError::data_corruption(path, "delete file of " + std::to_string(bytes->len()) +
                                                 " bytes for max doc " + std::to_string(r.max_doc_)));
    }
    auto set = ReadOnlyBitSet::open(*bytes);
    if (!set) return std::unexpected(EngineError::data_corruption(path, set.error().display()));
    if (set->max_value() != r.max_doc_) {
      return std::unexpected(
          EngineError::data_corruption(path, "delete file covers " + std::to_string(set->max_value()) +
                                                 " docs, max doc is " + std::to_string(r.max_doc_)));
    }
    r.alive_ = std::move(*set);
  }
  r.num_docs_ = r.alive_ ? static_cast<uint32_t>(r.alive_->len()) : r.max_doc_;
  return r;
}

std::expected<std::shared_ptr<const postings::InvertedIndexReader>, EngineError>
SegmentReader::inverted_index(schema::Field field) const {
  {
    std::shared_lock lock(cache_->mu);
    if (auto it = cache_->readers.find(field.id); it != cache_->readers.end()) return it->second;
  }
  const auto& entry = segment_.schema().get_field_entry(field);
  const auto option = record_option(entry);
  auto section = postings_->open_read(field.id);
  if (!option || !section)
    return std::make_shared<const postings::InvertedIndexReader>(postings::InvertedIndexReader::empty());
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
  std::unique_lock lock(cache_->mu);
  cache_->readers[field.id] = shared;
  return shared;
}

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
  return std::move(**r);
}

IoResult<store::StoreReader> SegmentReader::get_store_reader(size_t cache_num_blocks) const {
  return store::StoreReader::open(*store_, cache_num_blocks);
}

}  // namespace skarnel::indexer
