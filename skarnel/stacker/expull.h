// ExpUnrolledLinkedList: a growing byte list in a `MemoryArena`, embedded in value records.
//
// Block k holds 2^min(k, 15) data bytes (first block k = 3: 8 bytes; from block 15 on 32768 each),
// followed by a 4-byte little-endian link to the next block. The record is 16 bytes of state kept by
// its owner (trivially copyable, stored byte-wise in arena values).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "skarnel/stacker/memory_arena.h"

namespace skarnel::stacker {

// The VInt bytes of `value` (1..5 of them, the high bit set on the last) in the low bytes of a word,
// their count in `n`. Built in a register: bytes stored one by one and read back as a word would
// stall the store.
inline uint64_t vint_word(uint32_t value, size_t& n) {
  uint64_t word = 0;
  n = 0;
  while (value >= 0x80) {
    word |= uint64_t{value & 0x7F} << (8 * n++);
    value >>= 7;
  }
  return word | uint64_t{value | 0x80} << (8 * n++);
}

struct ExpUnrolledLinkedList {
  uint32_t block_num = 2;
  Addr head = Addr::null();
  Addr tail = Addr::null();
  uint16_t remaining_cap = 0;
  // Named so that a list copied into the arena has no undefined bytes: its recorders are compared
  // byte by byte.
  uint16_t unused = 0;

  bool is_empty() const { return head.is_null(); }
  // Appends bytes, opening new blocks in `arena` as needed.
  void extend_from_slice(std::span<const uint8_t> bytes, MemoryArena& arena);
  // Appends the VInt bytes of `value` (1..5 bytes; may straddle two blocks).
  void write_vint_u32(uint32_t value, MemoryArena& arena) {
    size_t n = 0;
    const uint64_t word = vint_word(value, n);
    // Inline once a block has room for a whole word: one store of eight bytes, of which the ones
    // past the value are free capacity that later appends overwrite.
    if (remaining_cap >= 8) [[likely]] {
      std::memcpy(arena.slice_mut(tail, 8).data(), &word, 8);
      tail = tail.offset(static_cast<uint32_t>(n));
      remaining_cap = static_cast<uint16_t>(remaining_cap - n);
      return;
    }
    uint8_t buf[8];
    std::memcpy(buf, &word, 8);
    extend_from_slice(std::span<const uint8_t>(buf, n), arena);
  }
  // Appends every byte written so far, in order, to `out`.
  // REQUIRES: `arena` is the one the list was written to.
  void read_to_end(const MemoryArena& arena, std::vector<uint8_t>& out) const;
};

static_assert(sizeof(ExpUnrolledLinkedList) == 16);

// `ExpUnrolledLinkedList::extend_from_slice` on the list stored at `list` (inside a value record in
// `arena`, byte-wise): 1 to 16 bytes that fit its block go in inline, its tail and capacity read and
// written in place; anything else through a copy of the list.
inline void append_to_stream_at(uint8_t* list, std::span<const uint8_t> bytes, MemoryArena& arena) {
  constexpr size_t kTail = offsetof(ExpUnrolledLinkedList, tail);
  constexpr size_t kCap = offsetof(ExpUnrolledLinkedList, remaining_cap);
  const size_t n = bytes.size();
  uint16_t cap;
  std::memcpy(&cap, list + kCap, 2);
  if (n - 1 < 16 && n <= cap) {
    Addr tail;
    std::memcpy(&tail, list + kTail, 4);
    uint8_t* dst = arena.slice_mut(tail, n).data();
    const uint8_t* src = bytes.data();
    // Two stores that may overlap cover any length of their range.
    if (n >= 8) {
      std::memcpy(dst, src, 8);
      std::memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(dst, src, 4);
      std::memcpy(dst + n - 4, src + n - 4, 4);
    } else {
      dst[0] = src[0];
      dst[n / 2] = src[n / 2];
      dst[n - 1] = src[n - 1];
    }
    tail = tail.offset(static_cast<uint32_t>(n));
    cap = static_cast<uint16_t>(cap - n);
    std::memcpy(list + kTail, &tail, 4);
    std::memcpy(list + kCap, &cap, 2);
    return;
  }
  ExpUnrolledLinkedList copy;
  std::memcpy(&copy, list, sizeof copy);
  copy.extend_from_slice(bytes, arena);
  std::memcpy(list, &copy, sizeof copy);
}

// The same for `n` bytes (1 to 8) held in the low bytes of `word`, when the list's block has room
// for a whole word: one store of eight bytes, of which the ones past the value are free capacity
// that later appends overwrite. False, with nothing written, when it has not.
inline bool append_word_to_stream_at(uint8_t* list, uint64_t word, size_t n, MemoryArena& arena) {
  constexpr size_t kTail = offsetof(ExpUnrolledLinkedList, tail);
  constexpr size_t kCap = offsetof(ExpUnrolledLinkedList, remaining_cap);
  uint16_t cap;
  std::memcpy(&cap, list + kCap, 2);
  if (cap < 8) return false;
  Addr tail;
  std::memcpy(&tail, list + kTail, 4);
  std::memcpy(arena.slice_mut(tail, 8).data(), &word, 8);
  tail = tail.offset(static_cast<uint32_t>(n));
  cap = static_cast<uint16_t>(cap - n);
  std::memcpy(list + kTail, &tail, 4);
  std::memcpy(list + kCap, &cap, 2);
  return true;
}

// Reads a list's bytes where they lie, block by block: a list decoded once need not be copied out
// first. REQUIRES: neither the list nor the arena changes while it reads.
class ExpullReader {
 public:
  ExpullReader(const ExpUnrolledLinkedList& list, const MemoryArena& arena);
  [[gnu::always_inline]] bool at_end() {
    if (p_ == end_) next_block();
    return p_ == end_;
  }
  // One value as `write_vint_u32` wrote it; the list ending inside it, or a sixth byte, stops the
  // program (the arena is our own memory).
  [[gnu::always_inline]] uint32_t read_vint_u32() {
    if (end_ - p_ >= 5) {
      // The whole value lies in this block: no end checks.
      uint32_t value = 0;
      for (int shift = 0; shift < 35; shift += 7) {
        const uint8_t b = *p_++;
        value |= static_cast<uint32_t>(b & 0x7F) << shift;
        if (b & 0x80) return value;
      }
      too_long();
    }
    // Near the block's end (a short list is all end): a value that ends in this block needs
    // nothing of the next.
    uint32_t value = 0;
    const ptrdiff_t left = end_ - p_;
    for (ptrdiff_t i = 0; i < left; ++i) {
      const uint8_t b = p_[i];
      value |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
      if (b & 0x80) {
        p_ += i + 1;
        return value;
      }
    }
    return read_vint_slow();
  }

 private:
  void next_block();
  uint32_t read_vint_slow();
  [[noreturn]] static void too_long();
  const MemoryArena* arena_;
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  Addr next_;              // the block after the current one
  uint32_t next_num_ = 0;  // its number
  uint32_t last_num_ = 0;
  uint32_t last_len_ = 0;  // bytes written to the last block
};

}  // namespace skarnel::stacker
