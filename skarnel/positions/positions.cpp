/*
 * Packs the position deltas of a term into blocks of 128 with a vint tail, and reads them back by
 * number. Deltas gather in block_; each full block is packed into buffer_ with its width in
 * widths_, and close_term writes count, widths, blocks and tail as one record and empties all
 * three for the next term. The reader checks a term's sizes on opening and keeps a moving front
 * block: read skips whole blocks by their widths, decodes the one it lands on, and starts over for
 * an offset before the front.
 */
#include "skarnel/positions/positions.h"

#include <algorithm>

#include <fmt/format.h>

#include "skarnel/common/vint.h"

namespace skarnel::positions {

using bitpacker::kBlockLen;

PositionSerializer::PositionSerializer(Write& out) : out_(out) { buffer_.reserve(128000); }

void PositionSerializer::write_across_blocks(std::span<const uint32_t> deltas) {
  while (!deltas.empty()) {
    // With 100 deltas held and 300 coming, the rounds take 28, 128 and 128, and the last 16 stay
    // in block_.
    const size_t n = std::min(kBlockLen - block_len_, deltas.size());
    std::copy_n(deltas.begin(), n, block_.begin() + block_len_);
    block_len_ += n;
    deltas = deltas.subspan(n);
    if (block_len_ == kBlockLen) flush_block();
  }
}

void PositionSerializer::flush_block() {
  const uint8_t b = packer_.num_bits(block_);
  const size_t old = buffer_.size();
  // 128 values of b bits take 16 * b bytes: 32 bytes at width 2.
  buffer_.resize(old + 16u * b);
  packer_.compress(block_, std::span<uint8_t>(buffer_.data() + old, 16u * b), b);
  widths_.push_back(b);
  block_len_ = 0;
}

IoResult<void> PositionSerializer::close_term() {
  // The tail encoded on the stack (room for the longest), then straight after the packed blocks.
  uint8_t tail[kBlockLen * kMaxVIntLen32 + kMaxVIntLen64];
  size_t tail_len = 0;
  for (size_t i = 0; i < block_len_; ++i) {
    tail_len +=
        VInt::serialize_into(block_[i], std::span<uint8_t, kMaxVIntLen64>(tail + tail_len, kMaxVIntLen64));
  }
  block_len_ = 0;
  auto& held = out_.held();
  VInt::write_u64_to_vec(widths_.size(), held);
  held.insert(held.end(), widths_.begin(), widths_.end());
  held.insert(held.end(), buffer_.begin(), buffer_.end());
  held.insert(held.end(), tail, tail + tail_len);
  widths_.clear();
  buffer_.clear();
  return out_.close_record();
}

IoResult<void> PositionSerializer::flush() { return out_.flush(); }

IoResult<PositionReader> PositionReader::open(SlabRef bytes) {
  ByteCursor cur = bytes.as_span();
  auto count = read_vint_from_byte_slice(cur);
  if (!count) return std::unexpected(count.error());
  const uint64_t consumed = bytes.len() - cur.size();
  // Checked before slicing, as a damaged count could point past the term's bytes.
  if (*count > cur.size()) {
    return std::unexpected(
        IoError::invalid_data(fmt::format("positions: {} block widths in {} bytes", *count, cur.size())));
  }
  SlabRef widths = bytes.slice(consumed, consumed + *count);
  SlabRef blocks = bytes.slice_from(consumed + *count);
  uint64_t packed = 0;
  for (uint64_t i = 0; i < widths.len(); ++i) {
    if (widths[i] > 32)
      return std::unexpected(IoError::invalid_data(fmt::format("positions: block width {}", widths[i])));
    packed += 16u * widths[i];
  }
  if (packed > blocks.len()) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("positions: packed blocks of {} bytes in {} bytes", packed, blocks.len())));
  }
  return PositionReader(widths, blocks, packed);
}

void PositionReader::skip_blocks(uint64_t n) {
  // read calls this for each delta; returning here keeps the decoded block.
  if (n == 0) return;
  // Never past the widths: the tail is the block after the last width.
  n = std::min<uint64_t>(n, widths_.len() + 1);
  uint64_t bytes = 0;
  const uint64_t packed = std::min<uint64_t>(n, widths_.len());
  for (uint64_t i = 0; i < packed; ++i) bytes += 16u * widths_[i];
  widths_.advance(packed);
  blocks_.advance(std::min<uint64_t>(bytes, blocks_.len()));
  if (n > packed) blocks_ = SlabRef();  // past the tail: nothing left
  // Counts the tail as a full block, so a position beyond it lands in an empty front block and
  // read reports invalid data.
  anchor_ += kBlockLen * n;
  decoded_ = false;
}

IoResult<void> PositionReader::decode_front() {
  if (!widths_.is_empty()) {
    packer_.decompress(blocks_.as_span(), block_, widths_[0]);
    block_len_ = kBlockLen;
  } else {
    ByteCursor cur = blocks_.as_span();
    block_len_ = 0;
    while (!cur.empty() && block_len_ < kBlockLen) {
      auto v = read_vint_from_byte_slice(cur);
      if (!v) return std::unexpected(v.error());
      block_[block_len_++] = static_cast<uint32_t>(*v);
    }
  }
  decoded_ = true;
  return {};
}

IoResult<void> PositionReader::read(uint64_t offset, std::span<uint32_t> out) {
  // The front only moves forward, so an earlier offset restarts at the first block; decoded_ is
  // cleared because block_ may still hold a later one.
  if (offset < anchor_) {
    widths_ = orig_widths_;
    blocks_ = orig_blocks_;
    anchor_ = 0;
    decoded_ = false;
  }
  for (size_t i = 0; i < out.size(); ++i) {
    const uint64_t pos = offset + i;
    // From anchor 0, position 300 skips two blocks, anchor_ becomes 256 and the delta is entry 44.
    skip_blocks((pos - anchor_) / kBlockLen);
    if (!decoded_) {
      if (auto r = decode_front(); !r) return r;
    }
    const uint64_t in_block = pos - anchor_;
    if (in_block >= block_len_) {
      return std::unexpected(
          IoError::invalid_data(fmt::format("positions: delta {} past the term's data", pos)));
    }
    out[i] = block_[in_block];
  }
  return {};
}

}  // namespace skarnel::positions
