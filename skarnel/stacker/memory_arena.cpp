#include "skarnel/stacker/memory_arena.h"

#include <new>

#include <fmt/format.h>

#include "skarnel/common/panic.h"

namespace skarnel::stacker {

MemoryArena::MemoryArena() { add_page(0); }

Addr MemoryArena::add_page(size_t n) {
  if (n > kPageSize) {
    panic(fmt::format("cannot allocate {} bytes in the memory arena: larger than a page ({} bytes)", n,
                      kPageSize));
  }
  if (pages_.size() >= kMaxPages) panic("assertion failed: page_id < 4096");
  // calloc: the system hands out zero pages lazily, so a fresh page costs nothing until touched.
  auto* p = static_cast<uint8_t*>(std::calloc(kPageSize, 1));
  if (p == nullptr) throw std::bad_alloc();
  pages_.emplace_back(p);
  used_ = n;
  return Addr::make(static_cast<uint32_t>(pages_.size() - 1), 0);
}

Addr MemoryArena::allocate_space(size_t n) {
  if (n <= kPageSize - used_) {
    Addr a = Addr::make(static_cast<uint32_t>(pages_.size() - 1), static_cast<uint32_t>(used_));
    used_ += n;
    return a;
  }
  return add_page(n);
}

void MemoryArena::out_of_bounds(Addr addr, size_t len) const {
  panic(fmt::format("arena access {} of {} bytes outside the {} pages", addr.debug_string(), len,
                    pages_.size()));
}

}  // namespace skarnel::stacker
