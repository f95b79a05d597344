// The row order of a merge of columnar files and the merge of column indexes.
//
// A merged index is lazy: its row and start-offset sources walk the source indexes afresh on each
// pass, so nothing proportional to the merged rows is held. It borrows the source indexes and the
// order, which must outlive it. Used by the one merge thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "skarnel/columnar/column_index/column_index.h"
#include "skarnel/common/bitset.h"

namespace skarnel::columnar {

struct InputRow {
  uint32_t segment_ord = 0;
  uint32_t row_id = 0;
  friend bool operator==(const InputRow&, const InputRow&) = default;
};

struct StackMergeOrder {
  // Running sums of the inputs' row counts.
  std::vector<uint32_t> cumulative_row_counts;
  static StackMergeOrder stack(std::span<const uint32_t> row_counts);
  uint32_t start(size_t input) const { return input == 0 ? 0 : cumulative_row_counts[input - 1]; }
  uint32_t end(size_t input) const { return cumulative_row_counts[input]; }
};

struct ShuffledMergeOrder {
  std::vector<InputRow> new_to_old_rows;
  // Per input: none (every row survives) or the surviving rows.
  std::vector<std::optional<ReadOnlyBitSet>> alive_bitsets;
};

struct MergeOrder {
  std::variant<StackMergeOrder, ShuffledMergeOrder> order;
  uint32_t num_rows() const;
  const StackMergeOrder* stacked() const { return std::get_if<StackMergeOrder>(&order); }
  const ShuffledMergeOrder* shuffled() const { return std::get_if<ShuffledMergeOrder>(&order); }
};

IndexKind detect_index_kind(std::span<const ColumnIndex> indexes, const MergeOrder& order);

// The merged index with the sources its pending description points at.
class MergedColumnIndex {
 public:
  virtual ~MergedColumnIndex() = default;
  const PendingColumnIndex& pending() const { return pending_; }

 protected:
  PendingColumnIndex pending_;
};

// REQUIRES: indexes and order outlive the result; one index per input.
std::unique_ptr<MergedColumnIndex> merge_column_index(std::span<const ColumnIndex> indexes,
                                                      const MergeOrder& order);

}  // namespace skarnel::columnar
