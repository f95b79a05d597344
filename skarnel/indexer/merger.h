// `SegmentMerger`: merges several committed segments into one new segment. It opens the readers,
// drops deleted documents, decides the new document order (stacked, or re-sorted by the index's
// sort field through a k-way heap merge) and lets every segment plugin write its files of the new
// segment. The source segments are only read; a failed merge leaves them as they were and commits
// nothing.
//
// Thread-compatible: a merger belongs to the one merge thread that created it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "skarnel/columnar/column/column.h"
#include "skarnel/common/bitset.h"
#include "skarnel/common/engine_error.h"
#include "skarnel/index/index.h"
#include "skarnel/index/index_meta.h"
#include "skarnel/indexer/segment_reader.h"
#include "skarnel/schema/schema.h"

namespace skarnel::indexer {

enum class MappingType : uint8_t { Stacked = 0, StackedSkippingDeleted = 1, Interleaved = 2 };

// The documents of the merged segment. Entry i of new_to_old is the source of new doc i; the
// documents of one reader always appear in increasing old id.
struct SegmentDocIdMapping {
  std::vector<DocAddress> new_to_old;
  // One per reader: its alive bitset, none when it has no deletes.
  std::vector<std::optional<ReadOnlyBitSet>> alive_bitsets;
  MappingType type = MappingType::Stacked;

  bool is_trivial() const { return type != MappingType::Interleaved; }
};

// What every plugin's merge reads. A reader's position in `readers` is its segment ordinal.
struct PluginMergeContext {
  std::span<const SegmentReader> readers;
  const SegmentDocIdMapping& mapping;
  const index::Segment& target;
  const schema::Schema& schema;
  const index::IndexSettings& settings;
};

class SegmentMerger {
 public:
  // `open` without extra alive bitsets.
  static std::expected<SegmentMerger, EngineError> open(const schema::Schema& schema,
                                                        const index::IndexSettings& settings,
                                                        const std::vector<index::Segment>& segments);
  // `extra_alive` has one entry per segment (or is empty): a bitset that further restricts the
  // segment's live documents. Fully deleted segments open no reader; with a sort field the readers
  // are ordered by their minimum sort value.
  static std::expected<SegmentMerger, EngineError> create(
      const schema::Schema& schema, const index::IndexSettings& settings,
      const std::vector<index::Segment>& segments,
      const std::vector<std::optional<ReadOnlyBitSet>>& extra_alive);

  // Writes every component file of `target`; its document count. The first plugin error ends it.
  std::expected<uint32_t, EngineError> write(const index::Segment& target) const;

  // The mapping `write` uses.
  std::expected<SegmentDocIdMapping, EngineError> doc_id_mapping() const;
  SegmentDocIdMapping doc_id_mapping_stacked() const;
  std::expected<SegmentDocIdMapping, EngineError> doc_id_mapping_sorted(
      const index::IndexSortByField& sort) const;
  // The reader's sort column as order-preserving u64 values.
  static std::expected<columnar::Column<uint64_t>, EngineError> get_sort_field_accessor(
      const SegmentReader& reader, std::string_view field_name);

  std::span<const SegmentReader> readers() const { return readers_; }
  uint32_t max_doc() const { return max_doc_; }

 private:
  SegmentMerger(std::vector<SegmentReader> readers, std::vector<index::SharedPlugin> plugins,
                index::IndexSettings settings, schema::Schema schema, uint32_t max_doc)
      : readers_(std::move(readers)),
        plugins_(std::move(plugins)),
        settings_(std::move(settings)),
        schema_(std::move(schema)),
        max_doc_(max_doc) {}

  std::vector<SegmentReader> readers_;
  std::vector<index::SharedPlugin> plugins_;  // the custom plugins of the first segment's index
  index::IndexSettings settings_;
  schema::Schema schema_;
  uint32_t max_doc_;
};

// The limit of documents in one segment.
inline constexpr uint64_t kMaxMergedDocs = uint64_t{1} << 31;

}  // namespace skarnel::indexer
