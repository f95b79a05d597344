/*
 * Each key is delta-coded against the one before it and goes to the block writer, which reports
 * when the block is full. Closing a block passes its last key, byte range and first ordinal to the
 * index builder, then resets the per-block state. Blocks and index share one output, so finish has
 * to write the tail in file order.
 */
#include "skarnel/sstable/writer.h"

#include <endian.h>

#include <cstring>

#include "skarnel/common/panic.h"
#include "skarnel/sstable/keys.h"

namespace skarnel::sstable {

template <class VW>
IoResult<void> SSTableWriter<VW>::insert(std::span<const uint8_t> key, const Value& value) {
  const bool opens_block = first_ordinal_of_block_ == num_keys_;
  // Only now is the next block's first key known, which bounds how far the stored key may shrink:
  // "abcdefgh" before "abzz" becomes "abce".
  if (opens_block) index_.shorten_last_block_key(key);
  const size_t keep = common_prefix_len(previous_key_, key);
  // Checked for every key but a block's first (the index checked that one), so that a repeated
  // empty first key is refused too.
  if (!opens_block &&
      (keep == key.size() || (keep < previous_key_.size() && key[keep] < previous_key_[keep])))
    panic(keys_out_of_order(previous_key_, key));
  previous_key_.resize(keep);
  previous_key_.insert(previous_key_.end(), key.begin() + keep, key.end());
  blocks_.write_suffix(keep, key.subspan(keep));
  blocks_.write_value(value);
  ++num_keys_;
  if (blocks_.block_full()) return flush_block();
  return {};
}

template <class VW>
IoResult<void> SSTableWriter<VW>::flush_block() {
  auto range = blocks_.flush_block();
  if (!range) return std::unexpected(range.error());
  // No range means no block was open, as when the last insert already closed one, so the index
  // gets no entry.
  if (*range) index_.add_block(previous_key_, **range, first_ordinal_of_block_);
  first_ordinal_of_block_ = num_keys_;
  previous_key_.clear();
  return {};
}

template <class VW>
IoResult<void> SSTableWriter<VW>::finish() {
  if (auto r = flush_block(); !r) return r;
  BlockOutput& out = blocks_.output();
  auto put = [&out](uint64_t v, size_t width) {
    uint8_t bytes[8];
    // In little-endian order the first width bytes are the low ones, so 3 in four bytes is 3, 0,
    // 0, 0.
    const uint64_t le = htole64(v);
    std::memcpy(bytes, &le, 8);
    return out.write_all(std::span<const uint8_t>(bytes, width));
  };
  if (auto r = put(kEndMarker, 4); !r) return r;
  const uint64_t index_offset = out.written();
  auto split = index_.serialize(out);
  if (!split) return std::unexpected(split.error());
  for (auto [v, width] :
       {std::pair<uint64_t, size_t>{*split, 8}, {index_offset, 8}, {num_keys_, 8}, {kSSTableVersion, 4}}) {
    if (auto r = put(v, width); !r) return r;
  }
  return out.flush();
}

template class SSTableWriter<SSTableRangeValueWriter>;
template class SSTableWriter<SSTableNoValueWriter>;

}  // namespace skarnel::sstable
