/*
 * Hands out arena bytes by advancing a counter within the last page, and opens a zeroed page when
 * a request does not fit. The first page comes from calloc, later ones in pairs from one mapping
 * whose second half waits in `spare_`. A page id is a position in `pages_`, which only grows, so
 * addresses stay valid as pages are added.
 */
#include "skarnel/stacker/memory_arena.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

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
  pages_.push_back(new_page());
  used_ = n;
  return Addr::make(static_cast<uint32_t>(pages_.size() - 1), 0);
}

namespace {
constexpr size_t kChunkSize = 2 * kPageSize;
}  // namespace

uint8_t* map_huge_aligned(size_t bytes) {
  constexpr size_t kHuge = 2 * kPageSize;
  // Twice the size, cut down to an aligned run; anonymous mappings are zero.
  void* raw = ::mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto* base = static_cast<uint8_t*>(raw);
  // For a 2 MiB chunk 4 MiB are mapped; if the base lies 1 MiB past a boundary, 1 MiB is cut off
  // the front and 1 MiB off the back.
  const uintptr_t misalign = reinterpret_cast<uintptr_t>(base) % kHuge;
  uint8_t* start = misalign ? base + (kHuge - misalign) : base;
  if (start > base) ::munmap(base, static_cast<size_t>(start - base));
  uint8_t* end = base + bytes + kHuge;
  if (start + bytes < end) ::munmap(start + bytes, static_cast<size_t>(end - (start + bytes)));
  (void)::madvise(start, bytes, MADV_HUGEPAGE);
  return start;
}

// `bytes` must be the size given to `map_huge_aligned`: only that much is still mapped.
void unmap_huge_aligned(uint8_t* p, size_t bytes) { ::munmap(p, bytes); }

void MemoryArena::ChunkDeleter::operator()(uint8_t* p) const { unmap_huge_aligned(p, kChunkSize); }

uint8_t* MemoryArena::new_page() {
  if (pages_.empty()) {
    // calloc: the system hands out zero pages lazily, so a fresh page costs nothing until touched.
    first_page_.reset(static_cast<uint8_t*>(std::calloc(kPageSize, 1)));
    if (!first_page_) throw std::bad_alloc();
    return first_page_.get();
  }
  if (spare_) return std::exchange(spare_, nullptr);
  uint8_t* chunk = map_huge_aligned(kChunkSize);
  chunks_.emplace_back(chunk);
  spare_ = chunk + kPageSize;
  return chunk;
}

Addr MemoryArena::allocate_space(size_t n) {
  // `used_` never passes kPageSize, so this subtraction cannot wrap, while `used_ + n` could for a
  // huge n.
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
