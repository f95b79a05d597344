// The postings block codec: 128 integers bit-packed (block packer layout), or a shorter last block
// as VInts. Doc ids use the strictly increasing gap form against the previous block's last doc L
// (no initial value when L = 0); VInt tails of doc ids are plain gaps against L.
//
// The side information (widths, form) is stored by the caller. Encoders and decoders are reused
// across blocks by one thread; decoders never read outside the data they are given and report a
// short block or a cut VInt as invalid data.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "skarnel/bitpacker/block_packer.h"
#include "skarnel/common/io_error.h"

namespace skarnel::postings {

inline constexpr size_t COMPRESSION_BLOCK_SIZE = bitpacker::kBlockLen;
inline constexpr uint32_t TERMINATED = 0x7FFF'FFFF;

class BlockEncoder {
 public:
  // The returned bytes are valid until the next call.
  std::pair<uint8_t, std::span<const uint8_t>> compress_block_sorted(std::span<const uint32_t> docs,
                                                                     uint32_t offset);
  std::pair<uint8_t, std::span<const uint8_t>> compress_block_unsorted(std::span<const uint32_t> values);
  std::span<const uint8_t> compress_vint_sorted(std::span<const uint32_t> docs, uint32_t offset);
  std::span<const uint8_t> compress_vint_unsorted(std::span<const uint32_t> values);

 private:
  bitpacker::BlockPacker128 packer_;
  std::array<uint8_t, 640> out_{};
};

class BlockDecoder {
 public:
  explicit BlockDecoder(uint32_t fill) { output_.fill(fill); }

  // Each returns the bytes consumed.
  IoResult<size_t> uncompress_block_sorted(std::span<const uint8_t> data, uint32_t offset, uint8_t num_bits,
                                           bool strictly_increasing);
  IoResult<size_t> uncompress_block_unsorted(std::span<const uint8_t> data, uint8_t num_bits);
  IoResult<size_t> uncompress_vint_sorted(std::span<const uint8_t> data, uint32_t offset, size_t count,
                                          uint32_t fill);
  IoResult<size_t> uncompress_vint_unsorted(std::span<const uint8_t> data, size_t count, uint32_t fill);

  uint32_t output(size_t i) const { return output_[i]; }
  const std::array<uint32_t, COMPRESSION_BLOCK_SIZE>& output_array() const { return output_; }
  std::array<uint32_t, COMPRESSION_BLOCK_SIZE>& output_array_mut() { return output_; }
  size_t output_len() const { return output_len_; }
  // Number of entries below target (entries sorted; branch-free, 16 comparisons).
  size_t search_in_block(uint32_t target) const;
  void clear(uint32_t fill) {
    output_.fill(fill);
    output_len_ = 0;
  }

 private:
  bitpacker::BlockPacker128 packer_;
  std::array<uint32_t, COMPRESSION_BLOCK_SIZE> output_{};
  size_t output_len_ = 0;
};

}  // namespace skarnel::postings
