/*
 * Merges the segments of a context into one target segment, separately for the inverted index, the
 * fast columns and the document store, and reports the space those parts take. The merges share
 * the context's readers, which supply the old data, and its doc mapping, whose new_to_old gives
 * the old segment and doc id for a new doc id. When the old segments are simply laid end to end,
 * cheaper paths copy in segment order; otherwise documents are interleaved by the mapping. Within
 * the inverted index the order of work matters: field norms are written, closed and read back
 * before any postings. Counts are checked against the readers, so a damaged input ends the merge
 * with an error instead of a shortened output.
 */
#include "skarnel/indexer/plugins.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "skarnel/columnar/merge.h"
#include "skarnel/common/log.h"
#include "skarnel/common/panic.h"
#include "skarnel/indexer/merger.h"
#include "skarnel/indexer/segment_reader.h"
#include "skarnel/indexer/segment_writer.h"
#include "skarnel/indexer/term_merger.h"
#include "skarnel/postings/merger.h"
#include "skarnel/postings/serializer.h"
#include "skarnel/store/store_writer.h"

namespace skarnel::indexer {
namespace {

using index::SegmentComponent;
using schema::FieldTypeKind;
using schema::IndexRecordOption;

constexpr std::string_view kInvertedTarget = "skarnel::index::inverted_index_plugin";
constexpr std::string_view kFastTarget = "skarnel::fastfield::plugin";
constexpr std::string_view kStoreTarget = "skarnel::store::plugin";

// Logs "<name> took <elapsed>" at debug level when it ends, on success and failure alike.
class TimedScope {
 public:
  // Whether to log is decided once here, so a level change during the scope has no effect on it.
  // The views are kept without a copy, so the texts must outlive the scope; the callers pass
  // constants and literals.
  TimedScope(std::string_view target, std::string_view name)
      : target_(target), name_(name), enabled_(log_enabled(LogLevel::Debug)) {
    if (enabled_) start_ = std::chrono::steady_clock::now();
  }
  ~TimedScope() {
    if (!enabled_) return;
    // Whole microseconds are split by integer division, with the remainder padded to three digits:
    // 12045 us prints as 12.045ms, where an unpadded remainder would read 12.45ms.
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_)
            .count();
    log(LogLevel::Debug, target_, fmt::format("{} took {}.{:03}ms", name_, us / 1000, us % 1000));
  }

 private:
  std::string_view target_, name_;
  bool enabled_;
  std::chrono::steady_clock::time_point start_;
};

void debug(std::string_view target, std::string_view text) {
  if (log_enabled(LogLevel::Debug)) log(LogLevel::Debug, target, text);
}

// A file that cannot be opened and one whose composite layout cannot be read become different
// kinds of error, through from_open_read and from_io.
std::expected<std::shared_ptr<const directory::CompositeFile>, EngineError> open_composite(
    const SegmentReader& reader, const SegmentComponent& c) {
  auto body = reader.open_read(c);
  if (!body) return std::unexpected(EngineError::from_open_read(std::move(body.error())));
  auto f = directory::CompositeFile::open(*body);
  if (!f) return std::unexpected(EngineError::from_io(std::move(f.error())));
  return std::make_shared<const directory::CompositeFile>(std::move(*f));
}

// Writes one field's merged postings.
class FieldMerge {
 public:
  // Keeps references to the context and the maps, so both must outlive this object. The maps are
  // indexed by segment ordinal, in the order of ctx.readers.
  FieldMerge(const PluginMergeContext& ctx, const std::vector<postings::OldToNewDocMap>& maps,
             schema::Field field, IndexRecordOption option)
      : ctx_(ctx), maps_(maps), field_(field), option_(option) {}

  std::expected<void, EngineError> run(postings::InvertedIndexSerializer& ser,
                                       std::optional<fieldnorm::FieldNormReader> norms);

 private:
  std::expected<uint64_t, EngineError> merged_total_num_tokens() const;
  std::expected<void, EngineError> emit(uint32_t segment_ord, postings::SegmentPostings& p, uint32_t doc,
                                        bool has_freqs, postings::FieldSerializer& fs);
  // Blames the postings file of the source segment, not of the target, and names the field, so the
  // message points at the input that has to be repaired or dropped.
  EngineError damaged(uint32_t segment_ord, const std::string& what) const {
    return EngineError::data_corruption(
        ctx_.readers[segment_ord].segment().relative_path(SegmentComponent::postings()),
        fmt::format("field {}: {}", utf8::debug_quote(ctx_.schema.get_field_entry(field_).name()), what));
  }

  const PluginMergeContext& ctx_;
  const std::vector<postings::OldToNewDocMap>& maps_;
  schema::Field field_;
  IndexRecordOption option_;
  std::vector<std::shared_ptr<const postings::InvertedIndexReader>> inverted_;
  // Reused from document to document to save allocations; emit clears it first.
  std::vector<uint32_t> positions_;
  std::optional<uint32_t> last_doc_;  // the term's last new doc written
  postings::PositionDeltaBuffer deltas_;
  postings::PostingsMerger merger_;
};

// Sums the field's tokens over the segments for the new field's header. Reads inverted_, so run
// must have filled it. A segment with deletes cannot use its stored total, which still counts the
// deleted documents, and goes through its norms or, without them, through an estimate.
std::expected<uint64_t, EngineError> FieldMerge::merged_total_num_tokens() const {
  uint64_t total = 0;
  for (size_t s = 0; s < ctx_.readers.size(); ++s) {
    const auto& r = ctx_.readers[s];
    const uint64_t stored = inverted_[s]->total_num_tokens();
    if (!r.has_deletes()) {
      total += stored;
      continue;
    }
    auto norms = r.fieldnorms_section(field_);
    if (!norms) return std::unexpected(norms.error());
    if (!*norms) {
      // Without norms the live share of the documents scales the total: 1000 stored tokens with 75
      // of 100 documents alive count as 750. The cast drops any fraction.
      total += static_cast<uint64_t>(static_cast<double>(stored) *
                                     (static_cast<double>(r.num_docs()) / static_cast<double>(r.max_doc())));
      continue;
    }
    // Norm ids are one byte, so 256 counters cover them. Counting the ids first means one lookup
    // per id instead of one per document: 3 live documents with an id that stands for 5 tokens add
    // 15.
    std::array<uint64_t, 256> counts{};
    auto docs = r.doc_ids_alive();
    while (auto d = docs.next()) ++counts[(*norms)->id_of_doc(*d)];
    for (size_t id = 0; id < counts.size(); ++id)
      total += counts[id] * fieldnorm::fieldnorm_count_of_id(static_cast<uint8_t>(id));
  }
  return total;
}

// Validates one posting and then writes it under its new doc id. `doc` is the new id, while
// p.doc() is still the old one in the source segment, which is why messages about the source use
// p.doc(). A failed check returns before the serializer sees anything of this document.
std::expected<void, EngineError> FieldMerge::emit(uint32_t segment_ord, postings::SegmentPostings& p,
                                                  uint32_t doc, bool has_freqs,
                                                  postings::FieldSerializer& fs) {
  // Without frequencies nothing refills this, so the deltas below are empty and the document goes
  // out with a frequency of 0.
  positions_.clear();
  uint32_t tf = 0;
  if (has_freqs) {
    // The offset of 0 leaves positions as they are in the source: they count from the start of a
    // document, and a merge moves whole documents.
    if (auto r = p.append_positions(0, positions_); !r)
      return std::unexpected(damaged(segment_ord, r.error().display()));
    tf = p.term_freq();
    // Passing fewer positions than the frequency on would corrupt the new positions file.
    if (option_ == IndexRecordOption::WithFreqsAndPositions && positions_.size() != tf) {
      return std::unexpected(damaged(segment_ord, fmt::format("doc {} has term frequency {} but {} positions",
                                                              p.doc(), tf, positions_.size())));
    }
  }
  // The serializer takes only increasing docs, frequencies of at least 1 and ordered positions.
  if (last_doc_ && doc <= *last_doc_)
    return std::unexpected(
        damaged(segment_ord, fmt::format("doc {} does not follow doc {}", doc, *last_doc_)));
  if (has_freqs && tf == 0)
    return std::unexpected(damaged(segment_ord, fmt::format("doc {} has term frequency 0", p.doc())));
  if (!std::is_sorted(positions_.begin(), positions_.end()))
    return std::unexpected(damaged(segment_ord, fmt::format("doc {} has positions out of order", p.doc())));
  // Recorded only after the checks, and compared with the next document of the same term. New ids
  // 4, 7, 7 fail at the second 7.
  last_doc_ = doc;
  fs.write_doc(doc, tf, deltas_.deltas(positions_));
  return {};
}

// Walks the terms of the segments in merged order. For each term it first counts the live
// documents, since the serializer wants the document frequency before the first document, and then
// writes them in new doc order.
std::expected<void, EngineError> FieldMerge::run(postings::InvertedIndexSerializer& ser,
                                                 std::optional<fieldnorm::FieldNormReader> norms) {
  TimedScope scope(kInvertedTarget, "write-postings-for-field");
  positions_.reserve(1000);
  // Must come before merged_total_num_tokens, which reads inverted_.
  auto inv = inverted_index_readers(ctx_.readers, field_);
  if (!inv) return std::unexpected(inv.error());
  inverted_ = std::move(*inv);
  std::vector<std::unique_ptr<fst::KeyStream>> streams;
  std::vector<uint32_t> ords;
  for (uint32_t s = 0; s < inverted_.size(); ++s) {
    // One stream per segment, with ords kept parallel to it, so that an input of the term merger
    // can be traced back to its segment.
    streams.push_back(inverted_[s]->terms().range().into_stream());
    ords.push_back(s);
  }
  TermMerger terms(std::move(streams), std::move(ords));
  auto total_tokens = merged_total_num_tokens();
  if (!total_tokens) return std::unexpected(total_tokens.error());
  // The token total goes in when the field is opened, so it is computed before any term is read.
  auto fs = ser.new_field(field_.id, *total_tokens, std::move(norms));
  if (!fs) return std::unexpected(EngineError::from_io(std::move(fs.error())));
  const bool stacked = ctx_.mapping.is_trivial();
  std::vector<std::pair<uint32_t, postings::SegmentPostings>> contributions;
  while (true) {
    auto more = terms.advance();
    if (!more) return std::unexpected(EngineError::from_io(std::move(more.error())));
    if (!*more) break;
    // Emptied but not freed, so the vector's storage serves the next term too.
    contributions.clear();
    uint64_t total = 0;
    // Lists the segments that hold the current term, each with the term's ordinal in that
    // segment's own dictionary.
    for (const auto& [input, ord] : terms.current()) {
      const uint32_t s = terms.segment_ord(input);
      auto info = inverted_[s]->terms().term_info_from_ord(ord);
      if (!info) return std::unexpected(EngineError::from_io(std::move(info.error())));
      auto p = inverted_[s]->read_postings_from_terminfo(*info, option_);
      // This second read only picks a better error. If the postings do carry frequencies, the
      // missing positions are reported as damage to this segment; otherwise the first error is
      // returned below.
      if (!p && option_ == IndexRecordOption::WithFreqsAndPositions) {
        // Frequencies without positions would make the new positions file lie about its terms.
        auto freqs = inverted_[s]->read_postings_from_terminfo(*info, IndexRecordOption::WithFreqs);
        if (freqs && freqs->block_cursor().block_has_freqs())
          return std::unexpected(damaged(s, "a term has frequencies but no positions"));
      }
      if (!p) return std::unexpected(EngineError::from_io(std::move(p.error())));
      const auto& alive = ctx_.readers[s].alive_bitset();
      // The stored document frequency includes deleted documents, so it holds only for a segment
      // without an alive bitset; with one, the live documents are counted.
      uint32_t live = p->doc_freq();
      if (alive) {
        auto counted = postings::alive_doc_freq(*p, *alive);
        if (!counted) return std::unexpected(damaged(s, counted.error().display()));
        live = *counted;
      }
      // A segment whose documents for this term are all deleted takes no further part, so it has
      // no say in the frequency check below either.
      if (live == 0) continue;
      total += live;
      contributions.emplace_back(s, std::move(*p));
    }
    // With no live document left in any segment the term is not written at all, and so drops out
    // of the new dictionary.
    if (total == 0) continue;
    // A term is written either with or without frequencies as a whole, so the first contribution
    // sets the choice and the others must agree. This also guarantees that contributions is not
    // empty here.
    const bool has_freqs = contributions.front().second.block_cursor().block_has_freqs();
    for (const auto& c : contributions) {
      if (c.second.block_cursor().block_has_freqs() != has_freqs)
        return std::unexpected(
            EngineError::data_corruption(std::nullopt, "Term freqs are inconsistent across segments"));
    }
    if (auto r = fs->new_term(terms.key(), static_cast<uint32_t>(total), has_freqs); !r)
      return std::unexpected(EngineError::from_io(std::move(r.error())));
    // New doc ids start over with each term; a value left from the previous term would make a
    // valid first document look out of order.
    last_doc_.reset();
    uint64_t written = 0;
    // Segments laid end to end need no merging: the new ids of segment 1 all follow those of
    // segment 0, so reading the contributions in turn already gives increasing ids.
    if (stacked) {
      for (auto& [s, p] : contributions) {
        for (uint32_t doc = p.doc(); doc != postings::TERMINATED; doc = p.advance()) {
          // Deleted documents have no new id and are skipped; they are not in `total` either, so
          // the count check below still holds.
          if (auto d = maps_[s].get(doc)) {
            if (auto r = emit(s, p, *d, has_freqs, *fs); !r) return r;
            ++written;
          }
        }
        // The loop can also end because the cursor failed, so the error is looked at once it is
        // over.
        if (p.error()) return std::unexpected(damaged(s, p.error()->display()));
      }
    } else {
      // Interleaved segments need the merger, which offers the postings of the contributions by
      // new doc id. It takes the cursors over; contributions keeps only the segment ordinals
      // usable, and the count check below reads one of them.
      merger_.clear();
      for (auto& [s, p] : contributions) merger_.add(std::move(p), maps_[s], s);
      while (!merger_.empty()) {
        if (auto r = emit(merger_.segment_ord(), merger_.postings(), merger_.doc(), has_freqs, *fs); !r)
          return r;
        ++written;
        merger_.advance();
      }
      if (const auto& e = merger_.error()) return std::unexpected(damaged(e->first, e->second.display()));
    }
    // A cursor that ended early would silently shorten the term.
    if (written != total) {
      return std::unexpected(damaged(contributions.front().first,
                                     fmt::format("term has {} live docs but {} were read", total, written)));
    }
    if (auto r = fs->close_term(); !r) return std::unexpected(EngineError::from_io(std::move(r.error())));
  }
  if (auto r = std::move(*fs).close(); !r) return std::unexpected(EngineError::from_io(std::move(r.error())));
  return {};
}

}  // namespace

std::vector<index::SharedPlugin> default_segment_plugins() {
  return {std::make_shared<InvertedIndexPlugin>(), std::make_shared<FastFieldsPlugin>(),
          std::make_shared<StorePlugin>()};
}

// The built-in plugins have writers of their own, made elsewhere, so asking for one through the
// general plugin interface is a programming error and panics. The same goes for the two below.
std::expected<std::unique_ptr<index::SegmentPluginWriter>, EngineError> InvertedIndexPlugin::create_writer(
    const index::Segment&) const {
  panic("not implemented: InvertedIndexPlugin is a built-in; use InvertedIndexPluginWriter::new");
}
std::expected<std::unique_ptr<index::SegmentPluginWriter>, EngineError> FastFieldsPlugin::create_writer(
    const index::Segment&) const {
  panic("not implemented: FastFieldsPlugin is a built-in; use FastFieldsPluginWriter::new");
}
std::expected<std::unique_ptr<index::SegmentPluginWriter>, EngineError> StorePlugin::create_writer(
    const index::Segment&) const {
  panic("not implemented: StorePlugin is a built-in; use StorePluginWriter::new");
}

// ---- inverted index ----

std::expected<void, EngineError> InvertedIndexPlugin::merge(const PluginMergeContext& ctx) const {
  const auto& schema = ctx.schema;
  {
    // The norms come first and in a scope of their own: the file is read back below to serve the
    // postings serializer, so it has to be complete and closed by then.
    auto sink = ctx.target.open_write(SegmentComponent::field_norms());
    if (!sink) return std::unexpected(EngineError::from_open_write(std::move(sink.error())));
    auto write = directory::CompositeWrite::wrap(std::move(*sink));
    std::vector<uint8_t> buffer;
    buffer.reserve(ctx.mapping.new_to_old.size());
    for (uint32_t f = 0; f < schema.num_fields(); ++f) {
      if (!schema.get_field_entry(schema::Field{f}).has_fieldnorms()) continue;
      buffer.clear();
      auto norms = fieldnorm_readers(ctx.readers, schema::Field{f});
      if (!norms) return std::unexpected(norms.error());
      // One byte per new document, in new order, so a document's new id is its index in the
      // buffer. The ids are copied without decoding, so merging again and again does not change a
      // norm.
      for (const auto& a : ctx.mapping.new_to_old)
        buffer.push_back((*norms)[a.segment_ord].id_of_doc(a.doc_id));
      if (auto r = write.write_field(f, buffer); !r)
        return std::unexpected(EngineError::from_io(std::move(r.error())));
    }
    if (auto r = std::move(write).close(); !r)
      return std::unexpected(EngineError::from_io(std::move(r.error())));
  }
  TimedScope scope(kInvertedTarget, "write-postings");
  debug(kInvertedTarget, "write-postings");
  auto ser = postings::InvertedIndexSerializer::open(ctx.target);
  if (!ser) return std::unexpected(ser.error());
  auto body = ctx.target.open_read(SegmentComponent::field_norms());
  if (!body) return std::unexpected(EngineError::from_open_read(std::move(body.error())));
  auto new_norms = fieldnorm::FieldNormReaders::open(*body);
  if (!new_norms) return std::unexpected(new_norms.error());
  // Turns new_to_old around, one map per segment, sized by max_doc to take any old id. With 3
  // documents in segment 0, of which doc 1 is deleted, and 2 in segment 1, stacked: segment 0 maps
  // 0 to 0 and 2 to 1, segment 1 maps 0 to 2 and 1 to 3. Doc 1 stays unset, which is how
  // FieldMerge recognizes a deleted document.
  std::vector<postings::OldToNewDocMap> maps;
  for (const auto& r : ctx.readers) maps.emplace_back(r.max_doc());
  for (uint32_t n = 0; n < ctx.mapping.new_to_old.size(); ++n) {
    const auto& a = ctx.mapping.new_to_old[n];
    maps[a.segment_ord].set(a.doc_id, n);
  }
  for (uint32_t f = 0; f < schema.num_fields(); ++f) {
    auto norms = new_norms->field_reader(f);
    if (!norms) return std::unexpected(norms.error());
    const auto option = postings::field_record_option(schema.get_field_entry(schema::Field{f}));
    // A field without a record option has no postings to merge.
    if (!option) continue;
    FieldMerge merge(ctx, maps, schema::Field{f}, *option);
    if (auto r = merge.run(*ser, std::move(*norms)); !r) return r;
  }
  if (auto r = std::move(*ser).close(); !r)
    return std::unexpected(EngineError::from_io(std::move(r.error())));
  return {};
}

space_usage::PerFieldSpaceUsage composite_space_usage(const directory::CompositeFile& file,
                                                      const schema::Schema& schema) {
  std::vector<space_usage::FieldUsage> fields;
  for (const auto& [addr, range] : file.sections()) {
    space_usage::FieldUsage u;
    // A section whose field id lies beyond the schema is still reported, under a placeholder such
    // as "<field 7>", so the space it takes is not lost from the report.
    u.field_name = addr.field < schema.num_fields() ? schema.get_field_entry(schema::Field{addr.field}).name()
                                                    : fmt::format("<field {}>", addr.field);
    // The size is end minus start, 240 bytes for 100 to 340. A reversed range counts as 0, since
    // the unsigned subtraction would wrap to a huge number.
    u.add_field_idx(addr.idx, range.second >= range.first ? range.second - range.first : 0);
    fields.push_back(std::move(u));
  }
  return space_usage::PerFieldSpaceUsage(std::move(fields));
}

std::expected<index::SpaceReport, EngineError> InvertedIndexPlugin::space_usage(
    const SegmentReader& reader) const {
  index::SpaceReport out;
  const std::pair<const char*, SegmentComponent> parts[] = {{"fieldnorms", SegmentComponent::field_norms()},
                                                            {"termdict", SegmentComponent::terms()},
                                                            {"postings", SegmentComponent::postings()}};
  for (const auto& [name, component] : parts) {
    auto file = open_composite(reader, component);
    if (!file) return std::unexpected(file.error());
    out.emplace(name, composite_space_usage(**file, reader.schema()));
  }
  // Unlike the three parts above, positions that do not open are counted as an empty file and do
  // not fail the report.
  auto positions = open_composite(reader, SegmentComponent::positions());
  out.emplace("positions", composite_space_usage(positions ? **positions : directory::CompositeFile::empty(),
                                                 reader.schema()));
  return out;
}

// ---- fast fields ----

std::vector<std::pair<std::string, columnar::ColumnType>> required_fast_columns(
    const schema::Schema& schema) {
  using columnar::ColumnType;
  // The columns the merge is told to require, by name and type, taken from the schema and not from
  // what the inputs happen to contain.
  std::vector<std::pair<std::string, ColumnType>> out;
  for (uint32_t f = 0; f < schema.num_fields(); ++f) {
    const auto& e = schema.get_field_entry(schema::Field{f});
    if (!e.is_fast()) continue;
    std::optional<ColumnType> t;
    switch (e.field_type().kind()) {
      case FieldTypeKind::Str:
      case FieldTypeKind::Facet:
        t = ColumnType::Str;
        break;
      case FieldTypeKind::U64:
        t = ColumnType::U64;
        break;
      case FieldTypeKind::TieBreaker:
      case FieldTypeKind::I64:
        t = ColumnType::I64;
        break;
      case FieldTypeKind::F64:
        t = ColumnType::F64;
        break;
      case FieldTypeKind::Bool:
        t = ColumnType::Bool;
        break;
      case FieldTypeKind::Date:
        t = ColumnType::DateTime;
        break;
      case FieldTypeKind::Bytes:
        t = ColumnType::Bytes;
        break;
      case FieldTypeKind::IpAddr:
        t = ColumnType::IpAddr;
        break;
      // These kinds have no single column type to require, so they add nothing to the list.
      case FieldTypeKind::JsonObject:
      case FieldTypeKind::Custom:
        break;
    }
    if (t) out.emplace_back(e.name(), *t);
  }
  return out;
}

std::expected<void, EngineError> FastFieldsPlugin::merge(const PluginMergeContext& ctx) const {
  TimedScope scope(kFastTarget, "write-fast-fields");
  auto sink = ctx.target.open_write(SegmentComponent::fast_fields());
  if (!sink) return std::unexpected(EngineError::from_open_write(std::move(sink.error())));
  const auto required = required_fast_columns(ctx.schema);
  std::vector<const columnar::ColumnarReader*> inputs;
  for (const auto& r : ctx.readers) {
    // Fewer rows than documents would shift every later row of the merged columns.
    if (r.fast_fields().columnar().num_rows() != r.max_doc()) {
      return std::unexpected(EngineError::data_corruption(
          r.segment().relative_path(SegmentComponent::fast_fields()),
          fmt::format("{} rows for {} docs", r.fast_fields().columnar().num_rows(), r.max_doc())));
    }
    // Borrowed from the readers, and in their order, so an index into inputs is also an index into
    // ctx.readers.
    inputs.push_back(&r.fast_fields().columnar());
  }
  columnar::MergeOrder order;
  if (ctx.mapping.type == MappingType::Stacked) {
    order.order = columnar::stack_merge_order(inputs);
  } else {
    // Row numbers equal doc ids, as the row check above ensures, so document addresses serve
    // directly as row addresses.
    columnar::ShuffledMergeOrder shuffled;
    shuffled.new_to_old_rows.reserve(ctx.mapping.new_to_old.size());
    for (const auto& a : ctx.mapping.new_to_old)
      shuffled.new_to_old_rows.push_back({a.segment_ord, a.doc_id});
    shuffled.alive_bitsets = ctx.mapping.alive_bitsets;
    order.order = std::move(shuffled);
  }
  // Set by the merge when the fault lies in one input. The error then names that segment's file;
  // without it, the failure is reported as an I/O error.
  std::optional<size_t> damaged;
  if (auto r = columnar::merge_columnar(inputs, required, order, **sink, &damaged); !r) {
    if (damaged) {
      return std::unexpected(EngineError::data_corruption(
          ctx.readers[*damaged].segment().relative_path(SegmentComponent::fast_fields()),
          r.error().display()));
    }
    return std::unexpected(EngineError::from_io(std::move(r.error())));
  }
  if (auto r = (*sink)->flush(); !r) return std::unexpected(EngineError::from_io(std::move(r.error())));
  if (auto r = (*sink)->terminate(); !r) return std::unexpected(EngineError::from_io(std::move(r.error())));
  return {};
}

std::expected<index::SpaceReport, EngineError> FastFieldsPlugin::space_usage(
    const SegmentReader& reader) const {
  auto body = reader.open_read(SegmentComponent::fast_fields());
  if (!body) return std::unexpected(EngineError::from_open_read(std::move(body.error())));
  auto readers = fastfield::FastFieldReaders::open(std::move(*body), reader.schema());
  if (!readers) return std::unexpected(EngineError::internal_error(readers.error().display()));
  auto usage = readers->space_usage();
  if (!usage) return std::unexpected(EngineError::from_io(std::move(usage.error())));
  index::SpaceReport out;
  out.emplace("fast_fields", std::move(*usage));
  return out;
}

// ---- store ----

namespace {

// Blocks of the store and the documents they cover; a walk that fails is the store's damage.
std::expected<std::pair<uint64_t, uint64_t>, EngineError> count_blocks(const store::StoreReader& store,
                                                                       const SegmentReader& reader) {
  auto it = store.checkpoints();
  uint64_t blocks = 0, docs = 0;
  while (true) {
    auto c = it.next();
    if (!c) {
      return std::unexpected(EngineError::data_corruption(
          reader.segment().relative_path(SegmentComponent::store()), c.error().display()));
    }
    if (!*c) break;
    ++blocks;
    // The end of the last block's range is taken as the number of documents covered. A store
    // without blocks gives 0 and 0.
    docs = (*c)->doc_range.end;
  }
  return std::pair(blocks, docs);
}

EngineError missing_doc(const std::string& path, uint64_t got, uint64_t want) {
  return EngineError::data_corruption(path, fmt::format("store holds {} live docs, {} expected", got, want));
}

}  // namespace

std::expected<void, EngineError> StorePlugin::merge(const PluginMergeContext& ctx) const {
  TimedScope scope(kStoreTarget, "write-storable-fields");
  debug(kStoreTarget, "write-storable-fields");
  auto sink = ctx.target.open_write(SegmentComponent::store());
  if (!sink) return std::unexpected(EngineError::from_open_write(std::move(sink.error())));
  const auto& s = ctx.settings;
  auto writer = store::StoreWriter::create(std::move(*sink), store_compressor(s.docstore_compression),
                                           s.docstore_blocksize, s.docstore_compress_dedicated_thread);
  if (!writer) return std::unexpected(EngineError::from_io(std::move(writer.error())));
  if (ctx.mapping.is_trivial()) {
    debug(kStoreTarget, "trivial-doc-id-mapping");
    for (const auto& r : ctx.readers) {
      const std::string path = r.segment().relative_path(SegmentComponent::store());
      auto store = r.get_store_reader(1);
      if (!store) return std::unexpected(EngineError::from_io(std::move(store.error())));
      auto blocks = count_blocks(*store, r);
      if (!blocks) return std::unexpected(blocks.error());
      // Compared with max_doc, deleted documents included, because the blocks still hold those. It
      // must precede stacking, which takes the store over whole and has no count of copied
      // documents to check.
      if (blocks->second != r.max_doc())
        return std::unexpected(missing_doc(path, blocks->second, r.max_doc()));
      // Stacking is for stores that can be taken over whole: a deleted document would come along
      // with its block, and one file has one compressor. A store of 5 blocks is copied document by
      // document, one of 6 may be stacked.
      if (!r.has_deletes() && blocks->first >= 6 && store->decompressor() == writer->compressor()) {
        if (auto st = writer->stack(std::move(*store)); !st)
          return std::unexpected(EngineError::from_io(std::move(st.error())));
        continue;
      }
      // The bitset makes the iterator pass over deleted documents, so the number copied must come
      // out as num_docs.
      auto it = store->iter_raw(r.has_deletes() ? r.alive_bitset() : std::nullopt);
      uint64_t copied = 0;
      while (auto doc = it.next()) {
        if (!*doc) return std::unexpected(doc->error());
        if (auto st = writer->store_bytes((*doc)->as_span()); !st)
          return std::unexpected(EngineError::from_io(std::move(st.error())));
        ++copied;
      }
      // Catches an iterator that ended early; later documents would otherwise move up and be
      // returned under the wrong ids.
      if (copied != r.num_docs()) return std::unexpected(missing_doc(path, copied, r.num_docs()));
    }
  } else {
    debug(kStoreTarget, "non-trivial-doc-id-mapping");
    auto stores = store_readers(ctx.readers, kMergeStoreCacheBlocks);
    if (!stores) return std::unexpected(stores.error());
    // One iterator per segment, each moving only forward. A step takes the next live document
    // whatever a.doc_id says, so the mapping must list the documents of a segment in increasing
    // order and leave out the deleted ones.
    std::vector<store::RawDocIter> iters;
    for (size_t i = 0; i < stores->size(); ++i)
      iters.push_back(
          (*stores)[i].iter_raw(ctx.readers[i].has_deletes() ? ctx.readers[i].alive_bitset() : std::nullopt));
    for (const auto& a : ctx.mapping.new_to_old) {
      auto doc = iters[a.segment_ord].next();
      if (!doc) {
        return std::unexpected(EngineError::data_corruption(
            std::nullopt,
            fmt::format("unexpected missing document in docstore on merge, doc address DocAddress {{ "
                        "segment_ord: {}, doc_id: {} }}",
                        a.segment_ord, a.doc_id)));
      }
      if (!*doc) return std::unexpected(doc->error());
      if (auto st = writer->store_bytes((*doc)->as_span()); !st)
        return std::unexpected(EngineError::from_io(std::move(st.error())));
    }
  }
  if (auto r = std::move(*writer).close(); !r)
    return std::unexpected(EngineError::from_io(std::move(r.error())));
  return {};
}

std::expected<index::SpaceReport, EngineError> StorePlugin::space_usage(const SegmentReader& reader) const {
  auto store = reader.get_store_reader(0);
  if (!store) return std::unexpected(EngineError::from_io(std::move(store.error())));
  index::SpaceReport out;
  out.emplace("store", store->space_usage());
  return out;
}

}  // namespace skarnel::indexer
