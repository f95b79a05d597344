// The block index of a table: which block can hold a key, which block holds an ordinal, and where
// each block lies.
//
// Index region, version 3 (written only for two or more blocks; else empty):
//   transducer   (index split bytes)  block key K_i -> block number i
//   u64 H                             length of the header array
//   headers      (H bytes)            36 bytes per group of up to 128 blocks:
//                                     u64 residual offset, u64 reference start,
//                                     u64 reference ordinal, u32 start slope, u32 ordinal slope,
//                                     u8 ordinal width, u8 start width, u16 blocks - 1
//   residuals                         per group, byte aligned, least significant bit first:
//                                     (start_i, ordinal_i) for i = 1..n-1, then the last end,
//                                     each as (value - slope * i + 2^(width-1)) in width bits
// Block keys satisfy last key of block i <= K_i < first key of block i+1 (the writer shortens
// them); the last block's key is its last key. Version 2 stores the region as table blocks whose
// keys are K_i and whose values are block addresses.
//
// `SSTableIndex` is immutable after loading; lookups may run on any number of threads at once.
// Lookups that meet a damaged index return "SSTable corruption" (invalid data).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "skarnel/common/io_error.h"
#include "skarnel/common/write.h"
#include "skarnel/fst/fst.h"
#include "skarnel/slabref/slabref.h"
#include "skarnel/sstable/value.h"

namespace skarnel::sstable {

inline constexpr size_t kBlocksPerGroup = 128;
inline constexpr size_t kGroupHeaderSize = 36;
inline constexpr uint32_t kMaxResidualWidth = 56;

// Encodes the addresses of consecutive blocks in groups of 128.
class SSTableBlockAddressStoreWriter {
 public:
  SSTableBlockAddressStoreWriter() { group_.reserve(kBlocksPerGroup); }
  void add_block(const SSTableBlockAddress& address);
  // Encodes the pending group (at least one address) into the header array and residual area.
  void flush_group();
  // Flushes the last group and writes u64 H, the headers and the residuals.
  IoResult<void> serialize(Write& out);

 private:
  std::vector<SSTableBlockAddress> group_;
  std::vector<uint8_t> headers_;
  std::vector<uint8_t> residuals_;
};

class SSTableIndexBuilder {
 public:
  void add_block(std::span<const uint8_t> last_key, ByteRange range, uint64_t first_ordinal);
  // Called with the first key of every new block: shortens the last recorded block's key to the
  // shortest key that still lies below `next_key`. Stops the program when it is not below.
  void shorten_last_block_key(std::span<const uint8_t> next_key);
  // Writes the index region; returns the transducer's length, 0 for fewer than two blocks.
  IoResult<uint64_t> serialize(Write& out) const;

  struct Block {
    std::vector<uint8_t> last_key;
    SSTableBlockAddress address;
  };
  const std::vector<Block>& blocks() const { return blocks_; }

 private:
  std::vector<Block> blocks_;
};

class SSTableIndex {
 public:
  // Opens the index bytes [index offset, footer) of a table of `version` (2 or 3). Version 3's
  // bytes end with the u64 index split.
  static IoResult<SSTableIndex> load(uint32_t version, uint64_t index_offset, SlabRef index_bytes);

  // The first block whose key is >= key; none when every block key is smaller.
  IoResult<std::optional<uint64_t>> locate_with_key(std::span<const uint8_t> key) const;
  // Block b's address; none past the stored blocks.
  IoResult<std::optional<SSTableBlockAddress>> get_block(uint64_t b) const;
  // The address of the block `locate_with_key` names.
  IoResult<std::optional<SSTableBlockAddress>> get_block_with_key(std::span<const uint8_t> key) const;
  // The last block whose first ordinal <= ordinal (the last block for ordinals past the end).
  IoResult<uint64_t> locate_with_ord(uint64_t ordinal) const;

 private:
  enum class Form : uint8_t { SingleBlock, V2, V3 };
  struct V2Entry {
    std::vector<uint8_t> key;
    SSTableBlockAddress address;
  };
  struct Group;

  static IoResult<SSTableIndex> load_v2(SlabRef region);
  static IoResult<SSTableIndex> load_v3(SlabRef index_bytes);
  uint64_t num_groups() const { return headers_.len() / kGroupHeaderSize; }
  Group group(uint64_t g) const;

  // Set once at load.
  Form form_ = Form::SingleBlock;
  SSTableBlockAddress single_;
  std::vector<V2Entry> v2_;
  fst::FstReader fst_;
  SlabRef headers_;
  SlabRef residuals_;
};

}  // namespace skarnel::sstable
