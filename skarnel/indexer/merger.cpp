/*
 * Turns a list of segments into one: it opens a reader for each segment that isn't fully deleted,
 * settles the order in which live documents get their new ids, and hands that order to the plugins
 * that write the files. `create` fixes the reader order and with it the segment ordinals, by which
 * later steps index columns, bitsets and remap tables. `doc_id_mapping` picks plain concatenation
 * when that already gives sorted output, and a heap merge otherwise. Sort keys are compared as
 * u64; text and bytes are first translated to ordinals of a merged dictionary.
 */
#include "skarnel/indexer/merger.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "skarnel/columnar/dictionary/merge.h"
#include "skarnel/common/log.h"
#include "skarnel/common/panic.h"
#include "skarnel/common/utf8.h"
#include "skarnel/indexer/plugins.h"

namespace skarnel::indexer {
namespace {

using schema::FieldTypeKind;
using SortKey = std::optional<uint64_t>;

constexpr std::string_view kTarget = "skarnel::indexer::merger";

// Column values of these kinds are ordinals into one segment's own dictionary, so they can't be
// compared across readers until `doc_id_mapping_sorted` has remapped them.
bool is_dictionary_sort(FieldTypeKind kind) {
  return kind == FieldTypeKind::Str || kind == FieldTypeKind::Bytes;
}

EngineError fast_field_not_available(std::string_view field) {
  return EngineError::schema_error("Fast field not available: '" + utf8::debug_quote(field) + "'");
}

// The set drops duplicates and registration order, so two indices that list the same extensions
// differently still compare equal in `create`.
std::set<std::string> custom_extensions(const index::Segment& s) {
  std::set<std::string> out;
  for (const auto& p : s.index().custom_plugins())
    for (auto e : p->extensions()) out.emplace(e);
  return out;
}

std::string plugin_list(const index::SegmentPlugin& p) {
  std::string out = "[";
  bool first = true;
  for (auto e : p.extensions()) {
    if (!first) out += ", ";
    out += utf8::debug_quote(e);
    first = false;
  }
  return out + "]";
}

// The dictionary-encoded sort column of a text or bytes field.
std::expected<columnar::BytesColumn, EngineError> get_str_bytes_column(const SegmentReader& reader,
                                                                       std::string_view field,
                                                                       columnar::ColumnType kind) {
  if (kind == columnar::ColumnType::Str) {
    auto c = reader.fast_fields().str_column(field);
    if (!c) return std::unexpected(c.error());
    if (!*c) return std::unexpected(fast_field_not_available(field));
    return std::move((*c)->bytes);
  }
  if (kind != columnar::ColumnType::Bytes) {
    panic("internal error: entered unreachable code: get_str_bytes_column called with non-Str/Bytes type");
  }
  auto c = reader.fast_fields().bytes_column(field);
  if (!c) return std::unexpected(c.error());
  if (!*c) return std::unexpected(fast_field_not_available(field));
  return std::move(**c);
}

// The k-way merge of the readers' live documents by key, on a binary heap whose sift-down takes
// the right child only when it comes strictly first.
class SortedInputs {
 public:
  struct Input {
    uint32_t segment_ord;
    DocIdsAlive docs;
    uint32_t doc;
  };

  // Each input is consumed in the order of its iterator, so the output is sorted only if every
  // segment already holds its live documents in key order.
  SortedInputs(std::function<SortKey(uint32_t, uint32_t)> key, bool desc)
      : key_(std::move(key)), desc_(desc) {}

  // An input without live documents never enters the heap, so each entry has a current document.
  // Entries are merely appended; `run` builds the heap order, so all calls to `add` come before
  // it.
  void add(uint32_t ord, DocIdsAlive docs) {
    auto first = docs.next();
    if (!first) return;
    heap_.push_back({ord, std::move(docs), *first});
    keys_.push_back(key_(ord, *first));
  }

  void run(std::vector<DocAddress>& out) {
    const size_t n = heap_.size();
    // Leaves are heaps already, so building starts at the last parent: with 5 inputs p runs 1, 0.
    // Testing before the decrement ends the unsigned loop at 0.
    for (size_t p = n / 2; p-- > 0;) sift_down(p);
    while (!heap_.empty()) {
      out.push_back(DocAddress{heap_[0].segment_ord, heap_[0].doc});
      if (auto next = heap_[0].docs.next()) {
        heap_[0].doc = *next;
        keys_[0] = key_(heap_[0].segment_ord, *next);
      } else {
        std::swap(heap_[0], heap_.back());
        std::swap(keys_[0], keys_.back());
        heap_.pop_back();
        keys_.pop_back();
      }
      if (!heap_.empty()) sift_down(0);
    }
  }

 private:
  // An empty optional compares less than any value, so documents without a value come first
  // ascending and last descending. The comparison is strict, so on equal keys the input at the
  // root stays there and may give several documents in a row.
  bool before(size_t a, size_t b) const { return desc_ ? keys_[a] > keys_[b] : keys_[a] < keys_[b]; }
  void swap_at(size_t a, size_t b) {
    std::swap(heap_[a], heap_[b]);
    std::swap(keys_[a], keys_[b]);
  }
  void sift_down(size_t p) {
    const size_t n = heap_.size();
    while (true) {
      const size_t l = 2 * p + 1, r = 2 * p + 2;
      if (r < n) {
        const size_t c = before(r, l) ? r : l;
        if (!before(c, p)) return;
        swap_at(c, p);
        p = c;
      } else {
        // Without a right child, a left child is the last entry and thus a leaf, so nothing below
        // it is left to order after this swap.
        if (l < n && before(l, p)) swap_at(l, p);
        return;
      }
    }
  }

  std::function<SortKey(uint32_t, uint32_t)> key_;
  bool desc_;
  std::vector<Input> heap_;
  // keys_[i] is the key of heap_[i].doc. Both vectors grow, swap and shrink together, so a key is
  // computed once per document and not once per comparison.
  std::vector<SortKey> keys_;
};

// Every live document of the reader has a value in the column.
bool live_docs_all_have_values(const SegmentReader& r, const columnar::Column<uint64_t>& c) {
  auto docs = r.doc_ids_alive();
  while (auto d = docs.next()) {
    if (c.index.value_row_ids(*d).empty()) return false;
  }
  return true;
}

}  // namespace

std::expected<columnar::Column<uint64_t>, EngineError> SegmentMerger::get_sort_field_accessor(
    const SegmentReader& reader, std::string_view field_name) {
  auto field = reader.schema().find_field(field_name);
  if (!field) return std::unexpected(EngineError::field_not_found(std::string(field_name)));
  static const std::vector<columnar::ColumnType> kNumeric = {
      columnar::ColumnType::I64, columnar::ColumnType::U64, columnar::ColumnType::F64,
      columnar::ColumnType::Bool, columnar::ColumnType::DateTime};
  auto c = reader.fast_fields().u64_lenient_column(&kNumeric, field_name);
  if (!c) return std::unexpected(c.error());
  if (!*c) return std::unexpected(fast_field_not_available(field_name));
  return std::move((*c)->first);
}

// Result i belongs to readers[i], which callers use to pair a column with its segment ordinal. The
// first reader without the column fails the whole call.
std::expected<std::vector<columnar::Column<uint64_t>>, EngineError> collect_reader_columns(
    std::span<const SegmentReader> readers, std::string_view field) {
  std::vector<columnar::Column<uint64_t>> out;
  out.reserve(readers.size());
  for (const auto& r : readers) {
    auto c = SegmentMerger::get_sort_field_accessor(r, field);
    if (!c) return std::unexpected(c.error());
    out.push_back(std::move(*c));
  }
  return out;
}

std::expected<SegmentMerger, EngineError> SegmentMerger::open(const schema::Schema& schema,
                                                              const index::IndexSettings& settings,
                                                              const std::vector<index::Segment>& segments) {
  return create(schema, settings, segments, {});
}

std::expected<SegmentMerger, EngineError> SegmentMerger::create(
    const schema::Schema& schema, const index::IndexSettings& settings,
    const std::vector<index::Segment>& segments,
    const std::vector<std::optional<ReadOnlyBitSet>>& extra_alive) {
  std::vector<SegmentReader> readers;
  for (size_t i = 0; i < segments.size(); ++i) {
    const auto& meta = segments[i].meta();
    // Also true for a segment with no documents, as 0 equals 0. Skipping a segment shifts the
    // later readers, so a segment ordinal indexes `readers`, not `segments`.
    if (meta.num_deleted_docs() == meta.max_doc()) {
      // Left out on the word of meta.json only when its delete file agrees.
      if (auto a = open_alive_bitset(segments[i]); !a) return std::unexpected(a.error());
      continue;
    }
    auto r = SegmentReader::open(segments[i], i < extra_alive.size() ? extra_alive[i] : std::nullopt);
    if (!r) return std::unexpected(r.error());
    readers.push_back(std::move(*r));
  }
  // Summed in 64 bits, so the limit is checked on the true total before it is narrowed to 32 bits
  // below.
  uint64_t max_doc = 0;
  for (const auto& r : readers) max_doc += r.num_docs();
  if (const auto& sort = settings.sort_by_field) {
    auto field = schema.find_field(sort->field);
    if (!field) return std::unexpected(EngineError::field_not_found(sort->field));
    if (!is_dictionary_sort(schema.get_field_entry(*field).field_type().kind())) {
      auto columns = collect_reader_columns(readers, sort->field);
      if (!columns) return std::unexpected(columns.error());
      // The stable sort looks at the minimum alone, so equal minima keep their given order. For
      // segments with values 6, 7 and 1, 2 ascending, (6, 0), (1, 1) becomes (1, 1), (6, 0) and
      // the second segment gets ordinal 0. `doc_id_mapping` compares only neighbours and counts on
      // this order.
      std::vector<std::pair<uint64_t, size_t>> minima;
      for (size_t i = 0; i < readers.size(); ++i) minima.emplace_back((*columns)[i].values->min_value(), i);
      const bool desc = sort->order == index::Order::Desc;
      std::stable_sort(minima.begin(), minima.end(), [desc](const auto& a, const auto& b) {
        return desc ? a.first > b.first : a.first < b.first;
      });
      std::vector<SegmentReader> ordered;
      for (const auto& [min, i] : minima) ordered.push_back(readers[i]);
      readers = std::move(ordered);
    }
  }
  if (max_doc >= kMaxMergedDocs) {
    return std::unexpected(EngineError::invalid_argument(
        fmt::format("The segment resulting from this merge would have {} docs,which exceeds the limit {}.",
                    max_doc, kMaxMergedDocs)));
  }
  std::vector<index::SharedPlugin> plugins;
  // Fully deleted segments are compared too, although no reader was opened for them. Once the sets
  // agree, the first segment's plugins stand for all.
  if (!segments.empty()) {
    const auto first = custom_extensions(segments[0]);
    for (size_t i = 1; i < segments.size(); ++i) {
      if (custom_extensions(segments[i]) != first) {
        return std::unexpected(EngineError::invalid_argument(
            "Attempt to merge segments whose source indices register different plugin sets"));
      }
    }
    plugins = segments[0].index().custom_plugins();
  }
  return SegmentMerger(std::move(readers), std::move(plugins), settings, schema,
                       static_cast<uint32_t>(max_doc));
}

// Deleted documents leave no gap: readers with live ids 0, 2 and 0, 1 give new ids 0 to 3 to (0,
// 0), (0, 2), (1, 0), (1, 1).
SegmentDocIdMapping SegmentMerger::doc_id_mapping_stacked() const {
  SegmentDocIdMapping m;
  m.new_to_old.reserve(max_doc_);
  bool deletes = false;
  for (uint32_t ord = 0; ord < readers_.size(); ++ord) {
    const auto& r = readers_[ord];
    auto docs = r.doc_ids_alive();
    while (auto d = docs.next()) m.new_to_old.push_back(DocAddress{ord, *d});
    deletes |= r.has_deletes();
    m.alive_bitsets.push_back(r.has_deletes() ? r.alive_bitset() : std::nullopt);
  }
  m.type = deletes ? MappingType::StackedSkippingDeleted : MappingType::Stacked;
  return m;
}

std::expected<SegmentDocIdMapping, EngineError> SegmentMerger::doc_id_mapping_sorted(
    const index::IndexSortByField& sort) const {
  auto field = schema_.find_field(sort.field);
  if (!field) return std::unexpected(EngineError::field_not_found(sort.field));
  const auto kind = schema_.get_field_entry(*field).field_type().kind();
  std::vector<columnar::Column<uint64_t>> columns;
  std::vector<std::vector<uint64_t>> remap;  // dictionary sorts: term ordinal to merged ordinal
  if (is_dictionary_sort(kind)) {
    std::vector<columnar::BytesColumn> dicts;
    for (const auto& r : readers_) {
      auto c = get_str_bytes_column(
          r, sort.field,
          kind == FieldTypeKind::Str ? columnar::ColumnType::Str : columnar::ColumnType::Bytes);
      if (!c) return std::unexpected(c.error());
      dicts.push_back(std::move(*c));
    }
    // Pointers are taken only after `dicts` has reached its final size, since growing it could
    // move the columns they point to.
    std::vector<const columnar::BytesColumn*> inputs;
    for (const auto& d : dicts) inputs.push_back(&d);
    // Names the input at fault, so that the error can carry the path of that segment's fast field
    // file.
    std::optional<size_t> damaged;
    auto merged = columnar::merge_term_ordinals(inputs, &damaged);
    if (!merged && damaged) {
      return std::unexpected(EngineError::data_corruption(
          readers_[*damaged].segment().relative_path(index::SegmentComponent::fast_fields()),
          merged.error().display()));
    }
    if (!merged) return std::unexpected(EngineError::from_io(std::move(merged.error())));
    // With terms c, m, x in one reader and b, q in another, the merged order b, c, m, q, x turns
    // local ordinals 0, 1, 2 into 1, 2, 4 and 0, 1 into 0, 3.
    remap = std::move(*merged);
    for (auto& d : dicts) columns.push_back(std::move(d.term_ordinal_column));
  } else {
    auto c = collect_reader_columns(readers_, sort.field);
    if (!c) return std::unexpected(c.error());
    columns = std::move(*c);
  }
  auto key = [&](uint32_t ord, uint32_t doc) -> SortKey {
    auto v = columns[ord].first(doc);
    // `remap` stays empty for numeric sorts, whose column value is the key itself. A document
    // without a value keeps its empty key in both cases.
    if (!v || remap.empty()) return v;
    if (*v >= remap[ord].size()) panic(fmt::format("term ordinal {} beyond the merged dictionary", *v));
    return remap[ord][*v];
  };
  SegmentDocIdMapping m;
  m.new_to_old.reserve(max_doc_);
  SortedInputs inputs(key, sort.order == index::Order::Desc);
  for (uint32_t ord = 0; ord < readers_.size(); ++ord) {
    inputs.add(ord, readers_[ord].doc_ids_alive());
    m.alive_bitsets.push_back(readers_[ord].has_deletes() ? readers_[ord].alive_bitset() : std::nullopt);
  }
  inputs.run(m.new_to_old);
  m.type = MappingType::Interleaved;
  return m;
}

std::expected<SegmentDocIdMapping, EngineError> SegmentMerger::doc_id_mapping() const {
  const auto& sort = settings_.sort_by_field;
  if (!sort) return doc_id_mapping_stacked();
  auto field = schema_.find_field(sort->field);
  if (!field) return std::unexpected(EngineError::field_not_found(sort->field));
  if (is_dictionary_sort(schema_.get_field_entry(*field).field_type().kind()))
    return doc_id_mapping_sorted(*sort);
  auto collected = collect_reader_columns(readers_, sort->field);
  if (!collected) return std::unexpected(collected.error());
  const auto& columns = *collected;
  const bool desc = sort->order == index::Order::Desc;
  bool in_order = true;
  // Neighbours suffice because the relation carries along the chain. Ascending, 1 to 5 followed by
  // 6 to 9 passes with 5 <= 6, while 1, 3 followed by 2 fails on 3 <= 2. Equal bounds pass, as
  // ties may stand in either order.
  for (size_t i = 1; i < columns.size() && in_order; ++i) {
    const auto& prev = *columns[i - 1].values;
    const auto& next = *columns[i].values;
    in_order = desc ? prev.min_value() >= next.max_value() : prev.max_value() <= next.min_value();
  }
  bool complete = in_order;
  // Minimum and maximum say nothing of documents without a value, yet those sort before or after
  // all others. With 5 in one reader and a gap plus 7 in the next, 5 <= 7 holds, but ascending the
  // gap belongs before 5, so stacking would misplace it.
  for (size_t i = 0; i < columns.size() && complete; ++i) {
    const auto kind = columns[i].index.kind();
    const bool gaps = (kind == columnar::ColumnIndex::Kind::Empty && readers_[i].max_doc() > 0) ||
                      kind == columnar::ColumnIndex::Kind::Optional;
    if (!gaps) continue;
    // Without deletes a gap is a live document, so no scan is needed. With deletes the gaps may
    // all lie in deleted documents, and stacking is still right.
    complete = readers_[i].has_deletes() && live_docs_all_have_values(readers_[i], columns[i]);
  }
  if (in_order && complete) return doc_id_mapping_stacked();
  return doc_id_mapping_sorted(*sort);
}

std::expected<uint32_t, EngineError> SegmentMerger::write(const index::Segment& target) const {
  auto mapping = doc_id_mapping();
  if (!mapping) return std::unexpected(mapping.error());
  auto plugins = default_segment_plugins();
  plugins.insert(plugins.end(), plugins_.begin(), plugins_.end());
  // Holds references and a span, so `mapping` and the readers must outlive the loop. All plugins
  // get the same mapping, which keeps new doc ids consistent between the files they write.
  const PluginMergeContext context{readers_, *mapping, target, schema_, settings_};
  for (const auto& p : plugins) {
    if (log_enabled(LogLevel::Debug)) log(LogLevel::Debug, kTarget, "merge-plugin: " + plugin_list(*p));
    if (auto r = p->merge(context); !r) return std::unexpected(r.error());
  }
  return max_doc_;
}

}  // namespace skarnel::indexer
