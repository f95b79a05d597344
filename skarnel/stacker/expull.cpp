/*
 * Appends bytes to a list whose blocks lie in a `MemoryArena` and reads them back, either copied
 * out whole or decoded in place. A new block is opened only once the last one is full, so readers
 * derive the size of every earlier block from its number and find the next through the link behind
 * its data. Only the last block needs `remaining_cap` to tell how much of it was written.
 */
#include "skarnel/stacker/expull.h"

#include <algorithm>

#include <fmt/format.h>

#include "skarnel/common/panic.h"

namespace skarnel::stacker {
namespace {

// 32768 is the largest power of two that fits `remaining_cap`, a uint16_t; with 16 here the
// capacity of a new block would wrap to 0.
constexpr uint32_t kMaxBlockLog = 15;
uint32_t block_size(uint32_t block_num) { return uint32_t{1} << std::min(block_num, kMaxBlockLog); }

}  // namespace

void ExpUnrolledLinkedList::extend_from_slice(std::span<const uint8_t> bytes, MemoryArena& arena) {
  while (!bytes.empty()) {
    if (remaining_cap == 0) {
      if (block_num == UINT32_MAX)
        panic("ExpUnrolledLinkedList block count overflow - exceeded 4 billion blocks");
      ++block_num;
      uint32_t size = block_size(block_num);
      Addr block = arena.allocate_space(size + 4);
      // `tail` stands just past the full block's data here, which is where that block's link
      // belongs.
      if (head.is_null())
        head = block;
      else
        arena.write_at<uint32_t>(tail, block.value);
      tail = block;
      remaining_cap = static_cast<uint16_t>(size);
    }
    size_t n = std::min<size_t>(remaining_cap, bytes.size());
    auto dst = arena.slice_mut(tail, n);
    std::copy_n(bytes.data(), n, dst.data());
    tail = tail.offset(static_cast<uint32_t>(n));
    remaining_cap = static_cast<uint16_t>(remaining_cap - n);
    bytes = bytes.subspan(n);
  }
}

namespace {

uint32_t checked_last_block_size(const ExpUnrolledLinkedList& list) {
  const uint32_t last = block_size(list.block_num);
  if (list.remaining_cap > last) {
    panic(fmt::format(
        "ExpUnrolledLinkedList metadata corruption detected: remaining_cap ({}) > block_size ({}). This "
        "indicates a serious bug, please report! (block_num={}, head={}, tail={})",
        list.remaining_cap, last, list.block_num, list.head.debug_string(), list.tail.debug_string()));
  }
  return last;
}

}  // namespace

void ExpUnrolledLinkedList::read_to_end(const MemoryArena& arena, std::vector<uint8_t>& out) const {
  if (head.is_null()) return;
  const uint32_t last = checked_last_block_size(*this);
  Addr at = head;
  for (uint32_t k = 3; k < block_num; ++k) {
    uint32_t size = block_size(k);
    auto bytes = arena.slice(at, size);
    out.insert(out.end(), bytes.begin(), bytes.end());
    at = Addr{arena.read<uint32_t>(at.offset(size))};
  }
  // The last block is cut to its written part: after nine bytes, block 4 has 15 free and 16 - 15 =
  // 1 byte is read.
  auto bytes = arena.slice(at, last - remaining_cap);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

ExpullReader::ExpullReader(const ExpUnrolledLinkedList& list, const MemoryArena& arena)
    : arena_(&arena), next_(list.head), last_num_(list.block_num) {
  // An empty list leaves `next_num_` at 0, which `next_block` takes as nothing to read.
  if (list.head.is_null()) return;
  last_len_ = checked_last_block_size(list) - list.remaining_cap;
  next_num_ = 3;
  next_block();
}

void ExpullReader::next_block() {
  if (next_num_ == 0 || next_num_ > last_num_) return;
  const Addr at = next_;
  const uint32_t len = next_num_ == last_num_ ? last_len_ : block_size(next_num_);
  p_ = arena_->slice(at, len).data();
  end_ = p_ + len;
  // The last block's link has not been written yet, so only earlier blocks' links are followed.
  if (next_num_ < last_num_) {
    next_ = Addr{arena_->read<uint32_t>(at.offset(len))};
    // Each block lies apart from the one before: the next is fetched while this one is read.
    arena_->prefetch(next_);
  }
  ++next_num_;
}

// Starts again at the value's first byte, since `read_vint_u32` leaves `p_` alone when it finds no
// stop bit. `at_end` may step to the next block in mid-value: 300 split as 0x2C and 0x82 gives 44
// + (2 << 7).
uint32_t ExpullReader::read_vint_slow() {
  uint32_t value = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    if (at_end()) panic("a VInt in the arena ends with its list");
    const uint8_t b = *p_++;
    value |= static_cast<uint32_t>(b & 0x7F) << shift;
    if (b & 0x80) return value;
  }
  too_long();
}

void ExpullReader::too_long() { panic("a VInt in the arena runs past five bytes"); }

}  // namespace skarnel::stacker
