/*
 * Stores a set of rows in blocks of 65536 and answers two questions on it: the rank of a row, and
 * the row of a rank. Serializing streams the blocks out and puts their records last; opening
 * checks each block once and builds a table with one entry per block, absent ones included. The
 * queries rely on those checks and on the table's running counts and do not validate the bytes
 * again. A select cursor keeps its place in the table and within a dense block, so its ranks must
 * not decrease.
 */
#include "skarnel/columnar/column_index/optional_index.h"

#include <bit>
#include <cstring>
#include <string>

#include "skarnel/common/popcount.h"
#include "skarnel/common/vint.h"

namespace skarnel::columnar {
namespace {

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint16_t load_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Copied rather than cast, as the bytes may lie at any alignment.
uint32_t load_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint64_t load_u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// A dense block: the 1024 ranked words of the in-block rows.
void append_dense_block(std::span<const uint16_t> rows, std::vector<uint8_t>& out) {
  uint64_t words[kMiniBlocks] = {};
  // The high bits pick the word and the low six the bit: row 130 sets bit 2 of word 2.
  for (uint16_t r : rows) words[r >> 6] |= uint64_t{1} << (r & 63);
  uint32_t rank = 0;
  for (uint32_t i = 0; i < kMiniBlocks; ++i) {
    for (int b = 0; b < 8; ++b) out.push_back(static_cast<uint8_t>(words[i] >> (8 * b)));
    // Stored before this word is added, so it counts the rows in earlier words. At most 1023 * 64
    // = 65472, it fits 16 bits.
    put_u16(out, static_cast<uint16_t>(rank));
    rank += popcount_word(words[i]);
  }
}

IoError damaged(const std::string& what) { return IoError::invalid_data("Damaged optional index: " + what); }

}  // namespace

IoResult<void> serialize_optional_index(const Iterable<RowId>& rows, uint32_t num_rows, Write& out) {
  std::vector<uint8_t> buf;
  VInt::write_u64_to_vec(num_rows, buf);
  auto it = rows.boxed_iter();
  std::optional<RowId> row = it->next();
  std::vector<uint32_t> records;
  std::vector<uint16_t> in_block;
  // The row that ends one block is kept in row and starts the next. Rows must ascend: a block met
  // twice would get two records, which open rejects.
  while (row) {
    const uint32_t block_id = *row >> 16;
    in_block.clear();
    while (row && (*row >> 16) == block_id) {
      in_block.push_back(static_cast<uint16_t>(*row & 0xFFFF));
      row = it->next();
    }
    // At 5120 rows the sparse form would take 2 * 5120 = 10240 bytes, exactly the fixed size of a
    // dense block. The form is not stored; open derives it from the count.
    if (in_block.size() >= kDenseMinRows) {
      append_dense_block(in_block, buf);
    } else {
      for (uint16_t r : in_block) put_u16(buf, r);
    }
    // A full block has 65536 rows, which does not fit 16 bits, so the count is stored less one;
    // blocks without rows get no record. Ten rows in block 3 give (9 << 16) | 3.
    records.push_back((static_cast<uint32_t>(in_block.size() - 1) << 16) | block_id);
    // Flushing between blocks bounds the buffer, since a block adds at most 10240 bytes.
    if (buf.size() >= 64 * 1024) {
      if (auto w = out.write_all(buf); !w) return w;
      buf.clear();
    }
  }
  for (uint32_t r : records) put_u32(buf, r);
  put_u16(buf, static_cast<uint16_t>(records.size()));
  return out.write_all(buf);
}

// Works from both ends: the record count is the last two bytes, the records lie before it, the row
// count comes first, and what remains between is block data.
IoResult<OptionalIndex> OptionalIndex::open(SlabRef bytes) {
  if (bytes.len() < 2) return std::unexpected(damaged("shorter than 2 bytes"));
  const uint64_t body_len = bytes.len() - 2;
  const uint32_t num_records = load_u16(bytes.data() + body_len);
  ByteCursor cursor(bytes.data(), body_len);
  auto num_rows_v = read_vint_from_byte_slice(cursor);
  if (!num_rows_v) return std::unexpected(num_rows_v.error());
  const uint64_t vint_len = body_len - cursor.size();
  const uint64_t meta_len = uint64_t{4} * num_records;
  // Compared with the bytes left after the VInt, so the records cannot overlap it and the slice
  // below has ordered ends.
  if (meta_len > cursor.size()) return std::unexpected(damaged("block records do not fit"));
  OptionalIndex index;
  index.num_rows_ = static_cast<uint32_t>(*num_rows_v);
  index.block_data_ = bytes.slice(vint_len, body_len - meta_len);
  const uint8_t* records = bytes.data() + body_len - meta_len;
  // Rounds up in 64 bits, so row counts near the 32-bit limit do not wrap; 65537 rows make 2
  // blocks.
  const uint64_t num_blocks = (uint64_t{index.num_rows_} + kRowsPerBlock - 1) / kRowsPerBlock;
  const uint8_t* data = index.block_data_.data();
  const uint64_t data_len = index.block_data_.len();

  auto metas = std::make_shared<std::vector<BlockMeta>>();
  metas->reserve(num_blocks);
  uint64_t before = 0;
  uint64_t offset = 0;
  for (uint32_t k = 0; k < num_records; ++k) {
    const uint32_t v = load_u32(records + 4 * k);
    const uint32_t block_id = v & 0xFFFF;
    const uint32_t count = (v >> 16) + 1;
    // The table's size is one past the last block id seen, so a smaller id is a repeat or a step
    // back.
    if (block_id >= num_blocks || (k > 0 && block_id < metas->size())) {
      return std::unexpected(
          damaged("block id " + std::to_string(block_id) + " out of order or past the rows"));
    }
    // Skipped blocks get empty entries carrying the running count, so row >> 16 indexes the table
    // directly and rank still works inside a gap.
    while (metas->size() < block_id) {
      metas->push_back({static_cast<uint32_t>(before), static_cast<uint32_t>(offset), false, 0});
    }
    const bool dense = count >= kDenseMinRows;
    const uint64_t size = dense ? kDenseBlockBytes : 2 * uint64_t{count};
    // Must come before the reads of the block below, which have no bounds checks of their own.
    if (offset + size > data_len) return std::unexpected(damaged("block bytes past the block data"));
    const uint8_t* block = data + offset;
    uint64_t last_row = 0;
    if (dense) {
      uint32_t rank = 0;
      for (uint32_t i = 0; i < kMiniBlocks; ++i) {
        // The stored rank has to equal the bits counted so far, because lookups add it without
        // counting again.
        if (load_u16(block + 10 * i + 8) != rank) return std::unexpected(damaged("dense block ranks"));
        const uint64_t word = load_u64(block + 10 * i);
        rank += popcount_word(word);
        // Position of the highest set bit: if that is bit 5 of word 2, 58 leading zeros give 128 +
        // 63 - 58 = 133.
        if (word != 0) last_row = 64 * i + 63 - static_cast<uint32_t>(std::countl_zero(word));
      }
      if (rank != count) return std::unexpected(damaged("dense block count"));
    } else {
      for (uint32_t i = 1; i < count; ++i) {
        if (load_u16(block + 2 * i) <= load_u16(block + 2 * (i - 1))) {
          return std::unexpected(damaged("sparse rows not ascending"));
        }
      }
      last_row = load_u16(block + 2 * (count - 1));
    }
    // Rows ascend within the block, so checking the last one covers the others.
    if (uint64_t{block_id} * kRowsPerBlock + last_row >= index.num_rows_) {
      return std::unexpected(damaged("row past the row count"));
    }
    // A dense block leaves num_vals at 0, as its count may not fit 16 bits. Queries must therefore
    // test dense before taking 0 to mean empty.
    metas->push_back({static_cast<uint32_t>(before), static_cast<uint32_t>(offset), dense,
                      static_cast<uint16_t>(dense ? 0 : count)});
    before += count;
    offset += size;
  }
  if (offset != data_len) return std::unexpected(damaged("block bytes do not add up to the block data"));
  // Blocks after the last record are filled too, so the table covers each row below num_rows_.
  while (metas->size() < num_blocks) {
    metas->push_back({static_cast<uint32_t>(before), static_cast<uint32_t>(offset), false, 0});
  }
  index.num_non_null_rows_ = static_cast<uint32_t>(before);
  index.block_metas_ = std::move(metas);
  return index;
}

uint16_t OptionalIndex::sparse_entry(const BlockMeta& meta, uint32_t i) const {
  return load_u16(block_bytes(meta) + 2 * i);
}

namespace {

// Branch-free search of x among the sorted entries: the last base with entry <= x (or 0).
template <class Entry>
uint32_t search_base(uint32_t size, uint16_t x, Entry entry) {
  // The answer stays within base .. base + size - 1. For entries 2, 5, 9 and x = 6: half = 1 moves
  // base to 1, then 9 > 6 keeps it there and size reaches 1.
  uint32_t base = 0;
  while (size > 1) {
    const uint32_t half = size / 2;
    base = entry(base + half) > x ? base : base + half;
    size -= half;
  }
  return base;
}

}  // namespace

std::optional<uint32_t> OptionalIndex::rank_if_exists(RowId row) const {
  const uint32_t b = row >> 16;
  if (!block_metas_ || b >= block_metas_->size()) return std::nullopt;
  const BlockMeta& meta = (*block_metas_)[b];
  const uint16_t x = static_cast<uint16_t>(row & 0xFFFF);
  if (meta.dense) {
    const uint8_t* mini = block_bytes(meta) + 10 * (x >> 6);
    const uint64_t word = load_u64(mini);
    if (!((word >> (x & 63)) & 1)) return std::nullopt;
    // Keeps the bits under the row's own; for bit 3 the mask is 0b111.
    const uint64_t below = word & ((uint64_t{1} << (x & 63)) - 1);
    return meta.non_null_rows_before_block + load_u16(mini + 8) + popcount_word(below);
  }
  if (meta.num_vals == 0) return std::nullopt;
  const uint32_t base = search_base(meta.num_vals, x, [&](uint32_t i) { return sparse_entry(meta, i); });
  // The search gives the nearest entry not above x, or entry 0 even when that is larger, so
  // equality decides.
  if (sparse_entry(meta, base) != x) return std::nullopt;
  return meta.non_null_rows_before_block + base;
}

uint32_t OptionalIndex::rank(RowId row) const {
  // This guard also keeps row >> 16 inside the block table.
  if (row >= num_rows_ || !block_metas_) return num_non_null_rows_;
  const BlockMeta& meta = (*block_metas_)[row >> 16];
  const uint16_t x = static_cast<uint16_t>(row & 0xFFFF);
  if (meta.dense) {
    const uint8_t* mini = block_bytes(meta) + 10 * (x >> 6);
    const uint64_t below = load_u64(mini) & ((uint64_t{1} << (x & 63)) - 1);
    return meta.non_null_rows_before_block + load_u16(mini + 8) + popcount_word(below);
  }
  if (meta.num_vals == 0) return meta.non_null_rows_before_block;
  const uint32_t base = search_base(meta.num_vals, x, [&](uint32_t i) { return sparse_entry(meta, i); });
  // An entry below x counts itself, hence base + 1. If x equals the entry, or lies before the
  // first one, just the base entries ahead of it count.
  return meta.non_null_rows_before_block + (sparse_entry(meta, base) < x ? base + 1 : base);
}

void OptionalIndex::SelectCursor::load_block(uint32_t block_id) {
  const auto& metas = *index_->block_metas_;
  const BlockMeta& meta = metas[block_id];
  block_id_ = block_id;
  // The next block's running count is the first rank outside this block. The last block has no
  // successor and gets a bound that valid ranks stay below.
  end_rank_ = block_id + 1 < metas.size() ? metas[block_id + 1].non_null_rows_before_block : 0xFFFFFFFFull;
  first_row_ = block_id * kRowsPerBlock;
  before_ = meta.non_null_rows_before_block;
  block_ = index_->block_bytes(meta);
  dense_ = meta.dense;
  mini_hint_ = 0;
  num_vals_ = meta.num_vals;
}

RowId OptionalIndex::SelectCursor::select(uint32_t rank) {
  if (!index_->block_metas_ || index_->block_metas_->empty()) return 0;
  // A fresh cursor has end_rank_ 0, so its first call loads a block even for rank 0.
  if (rank >= end_rank_) {
    const auto& metas = *index_->block_metas_;
    // Searches forward from the current block. An empty block shares its count with the next one,
    // so the <= steps over it: with counts 0, 3, 3, rank 3 lands in block 2.
    uint32_t b = block_id_;
    while (b + 1 < metas.size() && metas[b + 1].non_null_rows_before_block <= rank) ++b;
    load_block(b);
  }
  const uint32_t e = rank - before_;
  if (!dense_) {
    // Ranks past the index (a caller error) give the block's last row rather than a read outside.
    if (num_vals_ == 0) return first_row_;
    return first_row_ + load_u16(block_ + 2 * std::min<uint32_t>(e, num_vals_ - 1u));
  }
  while (mini_hint_ + 1 < kMiniBlocks && load_u16(block_ + 10 * (mini_hint_ + 1) + 8) <= e) ++mini_hint_;
  // The hint now names the last word whose stored rank is at most e, which is the word holding the
  // wanted row. It moves forward only, until another block is loaded.
  uint64_t word = load_u64(block_ + 10 * mini_hint_);
  // Each step clears the lowest set bit, leaving the wanted one lowest: 0b10110 with k = 1 becomes
  // 0b10100, so bit 2.
  for (uint32_t k = e - load_u16(block_ + 10 * mini_hint_ + 8); k > 0 && word != 0; --k) word &= word - 1;
  const uint32_t bit = word == 0 ? 63 : static_cast<uint32_t>(std::countr_zero(word));
  return first_row_ + 64 * mini_hint_ + bit;
}

void OptionalIndex::select_batch(std::span<uint32_t> ranks) const {
  // One cursor serves the whole batch, so the block table is walked once instead of once per rank.
  SelectCursor cursor = select_cursor();
  for (uint32_t& r : ranks) r = cursor.select(r);
}

namespace {

// Feeds the ranks 0, 1, 2 and so on through one cursor, which meets its demand for non-decreasing
// ranks. The bound in next() keeps them below the number of rows with values.
class OptionalRowsIter final : public ValueIter<RowId> {
 public:
  explicit OptionalRowsIter(const OptionalIndex& index)
      : cursor_(index.select_cursor()), num_(index.num_non_null_rows()) {}
  std::optional<RowId> next() override {
    if (next_rank_ >= num_) return std::nullopt;
    return cursor_.select(next_rank_++);
  }
  SizeHint size_hint() const override { return {num_ - next_rank_, num_ - next_rank_}; }

 private:
  OptionalIndex::SelectCursor cursor_;
  uint32_t num_;
  uint32_t next_rank_ = 0;
};

}  // namespace

std::unique_ptr<ValueIter<RowId>> OptionalIndex::RowsIterable::boxed_iter() const {
  return std::make_unique<OptionalRowsIter>(*index_);
}

}  // namespace skarnel::columnar
