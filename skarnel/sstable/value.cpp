/*
 * Codes the value section of a block as varints, mostly as differences from the previous value.
 * Each load replaces the values of the previous block and returns the number of bytes it used,
 * which is where the rest of the block begins. Both readers check the entry count against the
 * remaining bytes before they reserve memory.
 */
#include "skarnel/sstable/value.h"

#include "skarnel/common/panic.h"
#include "skarnel/sstable/varint.h"

namespace skarnel::sstable {
namespace {

IoError section_past_block() {
  return IoError::invalid_data("sstable value section runs past the end of its block");
}

// The entry count of a section; `per_entry` is the fewest bytes one entry takes, so a count the
// remaining bytes cannot hold is refused before anything is reserved.
IoResult<uint64_t> read_count(std::span<const uint8_t> block, size_t& pos, uint64_t per_entry) {
  auto n = read_varint(block, pos);
  if (!n) return std::unexpected(section_past_block());
  // Dividing avoids the overflow a product could have: 2^63 entries of 2 bytes would wrap to 0 and
  // pass.
  if (*n > (block.size() - pos) / per_entry)
    return std::unexpected(IoError::invalid_data("sstable value count exceeds its block"));
  return *n;
}

}  // namespace

void SSTableRangeValueWriter::write(const ByteRange& range) {
  if (boundaries_.empty()) {
    boundaries_.push_back(range.start);
  } else if (boundaries_.back() != range.start) {
    panic("assertion failed: the range of a key must start where the previous key's range ended");
  }
  // Adjacent ranges share a boundary, so n ranges need n + 1 numbers: [0, 10) and [10, 20) become
  // 0, 10, 20.
  boundaries_.push_back(range.end);
}

void SSTableRangeValueWriter::serialize_block(std::vector<uint8_t>& out) const {
  // Boundaries 100, 110 and 130 are written as 3, 100, 10, 20; without any, only the count 0 is
  // written.
  write_varint(boundaries_.size(), out);
  uint64_t previous = 0;
  for (uint64_t b : boundaries_) {
    write_varint(b - previous, out);
    previous = b;
  }
}

IoResult<size_t> SSTableRangeValueReader::load(std::span<const uint8_t> block) {
  ranges_.clear();
  size_t pos = 0;
  auto n = read_count(block, pos, 1);
  if (!n) return std::unexpected(n.error());
  // No first boundary follows a count of 0, and *n - 1 below would wrap around.
  if (*n == 0) return pos;
  auto first = read_varint(block, pos);
  if (!first) return std::unexpected(section_past_block());
  ranges_.reserve(*n - 1);
  uint64_t previous = *first;
  for (uint64_t i = 1; i < *n; ++i) {
    auto delta = read_varint(block, pos);
    if (!delta) return std::unexpected(section_past_block());
    ranges_.push_back({previous, previous + *delta});
    previous += *delta;
  }
  return pos;
}

IoResult<size_t> SSTableBlockAddrReader::load(std::span<const uint8_t> block) {
  addrs_.clear();
  size_t pos = 0;
  auto n = read_count(block, pos, 2);
  if (!n) return std::unexpected(n.error());
  auto start = read_varint(block, pos);
  if (!start) return std::unexpected(section_past_block());
  addrs_.reserve(*n);
  uint64_t s = *start;
  uint64_t ordinal = 0;
  // Blocks lie end to end, so only lengths are stored: start 5 with the pairs (10, 0) and (20, 3)
  // gives [5, 15) at ordinal 0 and [15, 35) at ordinal 3.
  for (uint64_t i = 0; i < *n; ++i) {
    auto len = read_varint(block, pos);
    auto delta = len ? read_varint(block, pos) : std::nullopt;
    if (!delta) return std::unexpected(section_past_block());
    ordinal += *delta;
    addrs_.push_back({{s, s + *len}, ordinal});
    s += *len;
  }
  return pos;
}

}  // namespace skarnel::sstable
