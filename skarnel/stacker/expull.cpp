#include "skarnel/stacker/expull.h"

#include <algorithm>

#include <fmt/format.h>

#include "skarnel/common/panic.h"

namespace skarnel::stacker {
namespace {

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

void ExpUnrolledLinkedList::read_to_end(const MemoryArena& arena, std::vector<uint8_t>& out) const {
  if (head.is_null()) return;
  uint32_t last = block_size(block_num);
  if (remaining_cap > last) {
    panic(fmt::format(
        "ExpUnrolledLinkedList metadata corruption detected: remaining_cap ({}) > block_size ({}). This "
        "indicates a serious bug, please report! (block_num={}, head={}, tail={})",
        remaining_cap, last, block_num, head.debug_string(), tail.debug_string()));
  }
  Addr at = head;
  for (uint32_t k = 3; k < block_num; ++k) {
    uint32_t size = block_size(k);
    auto bytes = arena.slice(at, size);
    out.insert(out.end(), bytes.begin(), bytes.end());
    at = Addr{arena.read<uint32_t>(at.offset(size))};
  }
  auto bytes = arena.slice(at, last - remaining_cap);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace skarnel::stacker
