// The optional index: which rows of a column hold a value when each row holds at most one.
//
//   optional-index := vint(num_rows) block-data record*(m) u16(m)
//   record         := u16(block_id) u16(count - 1)            ascending block ids
//   sparse block   := u16(in-block row)*count                 count <= 5119, strictly ascending
//   dense block    := (u64(bits) u16(rank))*1024               count >= 5120, 10240 bytes
// Rows are grouped in blocks of 65536; only blocks with a row are stored. A value's position is
// its row's rank (rows with a value before it).
//
// An `OptionalIndex` is immutable and cheap to copy (shared bytes and block table); any number of
// threads may query it. A select cursor belongs to one caller and one pass.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "skarnel/columnar/column_values/column_values.h"
#include "skarnel/common/io_error.h"
#include "skarnel/common/write.h"
#include "skarnel/slabref/slabref.h"

namespace skarnel::columnar {

inline constexpr uint32_t kRowsPerBlock = 65536;
inline constexpr uint32_t kDenseMinRows = 5120;
inline constexpr uint32_t kDenseBlockBytes = 10240;
inline constexpr uint32_t kMiniBlocks = 1024;

// Writes the rows (ascending, each once) of a column of `num_rows` rows; output errors pass through.
IoResult<void> serialize_optional_index(const Iterable<RowId>& rows, uint32_t num_rows, Write& out);

class OptionalIndex {
 public:
  struct BlockMeta {
    uint32_t non_null_rows_before_block = 0;
    uint32_t start_byte_offset = 0;
    bool dense = false;
    uint16_t num_vals = 0;  // sparse blocks
  };

  // Damage is invalid data: input shorter than 2 bytes, a VInt that does not end before the block
  // count ("Reach end of buffer while reading VInt"), records that do not fit, block ids out of
  // order or past the row count, block bytes that do not add up, or block content that disagrees
  // with its count (unordered sparse rows, dense ranks or bit counts that differ).
  static IoResult<OptionalIndex> open(SlabRef bytes);

  uint32_t num_docs() const { return num_rows_; }
  uint32_t num_non_null_rows() const { return num_non_null_rows_; }
  bool contains(RowId row) const { return rank_if_exists(row).has_value(); }
  std::optional<uint32_t> rank_if_exists(RowId row) const;
  // Rows with a value before `row`; num_non_null_rows() from num_docs() on.
  uint32_t rank(RowId row) const;

  class SelectCursor {
   public:
    // The row of the rank-th value. REQUIRES: ranks below num_non_null_rows(), never decreasing.
    RowId select(uint32_t rank);

   private:
    friend class OptionalIndex;
    explicit SelectCursor(const OptionalIndex* index) : index_(index) {}
    void load_block(uint32_t block_id);
    const OptionalIndex* index_;
    uint32_t block_id_ = 0;
    uint64_t end_rank_ = 0;
    uint32_t first_row_ = 0;
    uint32_t before_ = 0;
    const uint8_t* block_ = nullptr;
    bool dense_ = false;
    uint32_t mini_hint_ = 0;
    uint32_t num_vals_ = 0;
  };
  // REQUIRES: the index outlives the cursor.
  SelectCursor select_cursor() const { return SelectCursor(this); }
  // Each rank (non-decreasing) replaced by its row.
  void select_batch(std::span<uint32_t> ranks) const;

  // The rows with a value, ascending. REQUIRES: the index outlives the source and its iterators.
  class RowsIterable final : public Iterable<RowId> {
   public:
    explicit RowsIterable(const OptionalIndex& index) : index_(&index) {}
    std::unique_ptr<ValueIter<RowId>> boxed_iter() const override;

   private:
    const OptionalIndex* index_;
  };
  RowsIterable iter_rows() const { return RowsIterable(*this); }

 private:
  const uint8_t* block_bytes(const BlockMeta& meta) const {
    return block_data_.data() + meta.start_byte_offset;
  }
  uint16_t sparse_entry(const BlockMeta& meta, uint32_t i) const;

  uint32_t num_rows_ = 0;
  uint32_t num_non_null_rows_ = 0;
  SlabRef block_data_;
  std::shared_ptr<const std::vector<BlockMeta>> block_metas_;
};

}  // namespace skarnel::columnar
