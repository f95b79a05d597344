// positions: the position deltas of every term of a field, written at flush and read lazily.
//
// Grammar of one term's positions (the concatenated deltas of its documents, in doc order):
//   term_positions := vint(B) u8(width)^B packed_block^B vint(delta)*   (tail: fewer than 128)
//   packed_block   := 128 deltas, 4-lane layout of the block packer (16 * width bytes)
//
// Owns `PositionSerializer` and `PositionReader`. May use skarnel/common and skarnel/bitpacker.
// Both belong to one thread; the reader's bytes are shared and immutable.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skarnel/bitpacker/block_packer.h"
#include "skarnel/common/io_error.h"
#include "skarnel/common/run_writer.h"
#include "skarnel/common/write.h"
#include "skarnel/slabref/slabref.h"

namespace skarnel::positions {

class PositionSerializer {
 public:
  // REQUIRES: `out` outlives the serializer.
  explicit PositionSerializer(Write& out);
  void write_positions_delta(std::span<const uint32_t> deltas) {
    // Most documents hold a term once or twice: a plain loop here, not a call and a copy.
    if (block_len_ + deltas.size() < bitpacker::kBlockLen) {
      for (uint32_t d : deltas) block_[block_len_++] = d;
      return;
    }
    write_across_blocks(deltas);
  }
  // One delta, as `write_positions_delta` of one value takes it.
  void write_position_delta(uint32_t delta) {
    block_[block_len_++] = delta;
    if (block_len_ == bitpacker::kBlockLen) flush_block();
  }
  // Writes the term's block count, widths, blocks and tail.
  IoResult<void> close_term();
  uint64_t written_bytes() const { return out_.written_bytes(); }
  // Appends terms closed by another serializer. REQUIRES: no term open here.
  IoResult<void> append_run(std::span<const uint8_t> closed) { return out_.append_run(closed); }
  IoResult<void> flush();

 private:
  void write_across_blocks(std::span<const uint32_t> deltas);
  void flush_block();
  RunWriter out_;  // closed terms
  bitpacker::BlockPacker128 packer_;
  std::array<uint32_t, bitpacker::kBlockLen> block_{};
  size_t block_len_ = 0;
  std::vector<uint8_t> widths_;
  std::vector<uint8_t> buffer_;
};

class PositionReader {
 public:
  // Checks the block count, every width (at most 32) and that the packed blocks lie inside.
  static IoResult<PositionReader> open(SlabRef bytes);
  // Fills `out` with the deltas number offset, offset + 1, … A tail that runs out or a VInt cut
  // short (damaged data) is invalid data.
  IoResult<void> read(uint64_t offset, std::span<uint32_t> out);
  // No term holds more deltas than this (128 per packed block plus one per tail byte).
  uint64_t max_positions() const { return 128 * orig_widths_.len() + (orig_blocks_.len() - packed_len_); }

 private:
  PositionReader(SlabRef widths, SlabRef blocks, uint64_t packed_len)
      : widths_(widths),
        blocks_(blocks),
        orig_widths_(widths),
        orig_blocks_(blocks),
        packed_len_(packed_len) {}
  void skip_blocks(uint64_t n);
  IoResult<void> decode_front();

  SlabRef widths_;
  SlabRef blocks_;
  SlabRef orig_widths_;
  SlabRef orig_blocks_;
  uint64_t packed_len_ = 0;
  bitpacker::BlockPacker128 packer_;
  std::array<uint32_t, bitpacker::kBlockLen> block_{};
  size_t block_len_ = 0;
  bool decoded_ = false;
  uint64_t anchor_ = 0;  // position offset of the front block
};

}  // namespace skarnel::positions
