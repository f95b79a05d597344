// The indexing arena: pages of 1 MiB, at most 4096 of them, addressed by `Addr`
// (page id in the top 12 bits, offset in the low 20). Values at an address are read and written
// byte-wise (no alignment), little-endian; an allocation never crosses a page. Thread-compatible.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace skarnel::stacker {

// Values are stored in host order, which the arena's little-endian layout requires to be little-endian.
static_assert(std::endian::native == std::endian::little);

inline constexpr uint32_t kPageBits = 20;
inline constexpr size_t kPageSize = size_t{1} << kPageBits;  // 1048576
inline constexpr size_t kMaxPages = 4096;

struct Addr {
  uint32_t value = 0xFFFF'FFFF;

  static constexpr Addr null() { return Addr{0xFFFF'FFFF}; }
  static constexpr Addr make(uint32_t page_id, uint32_t local) {
    return Addr{(page_id << kPageBits) | local};
  }
  constexpr bool is_null() const { return value == 0xFFFF'FFFF; }
  constexpr uint32_t page_id() const { return value >> kPageBits; }
  constexpr uint32_t page_local() const { return value & (kPageSize - 1); }
  constexpr Addr offset(uint32_t n) const { return Addr{value + n}; }
  // "Addr(123)"
  std::string debug_string() const { return "Addr(" + std::to_string(value) + ")"; }
  friend constexpr bool operator==(Addr, Addr) = default;
};

// Asks for the cache line at `p`. The compiler drops a `__builtin_prefetch` it finds under a
// condition as dead code, so on x86-64 the instruction is written out.
inline void prefetch_line(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

// A zero-filled anonymous mapping of `bytes` aligned to 2 MiB, which the system may back with huge
// pages; for large structures read at random. Throws std::bad_alloc.
uint8_t* map_huge_aligned(size_t bytes);
void unmap_huge_aligned(uint8_t* p, size_t bytes);

class MemoryArena {
 public:
  // One zeroed page.
  MemoryArena();
  MemoryArena(MemoryArena&&) noexcept = default;
  MemoryArena& operator=(MemoryArena&&) noexcept = default;

  // n fresh bytes on the last page when they fit, else at the start of a new page.
  // REQUIRES: n <= kPageSize; fewer than kMaxPages pages when a new one is needed (else stops).
  Addr allocate_space(size_t n);
  // Appends a zeroed page whose first n bytes are taken; returns their address.
  Addr add_page(size_t n);

  size_t num_pages() const { return pages_.size(); }
  // Whole pages: num_pages() * kPageSize.
  size_t mem_usage() const { return pages_.size() * kPageSize; }

  // REQUIRES (all accessors): [addr, addr + len) lies inside one allocated page.
  std::span<const uint8_t> slice(Addr addr, size_t len) const { return {ptr(addr, len), len}; }
  std::span<uint8_t> slice_mut(Addr addr, size_t len) { return {ptr(addr, len), len}; }

  template <class T>
  T read(Addr addr) const {
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    std::memcpy(&v, ptr(addr, sizeof(T)), sizeof(T));
    return v;
  }
  // Asks for the cache line at `addr`; an address outside the arena is ignored.
  void prefetch(Addr addr) const {
    if (addr.page_id() < pages_.size()) prefetch_line(pages_[addr.page_id()] + addr.page_local());
  }
  template <class T>
  void write_at(Addr addr, const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(ptr(addr, sizeof(T)), &v, sizeof(T));
  }

 private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  struct ChunkDeleter {
    void operator()(uint8_t* p) const;
  };
  // Two pages in one mapping that the system may back with a huge page: the pages of a large arena
  // are read at random, and with small pages nearly every access would also miss the address cache.
  using Chunk = std::unique_ptr<uint8_t, ChunkDeleter>;
  uint8_t* new_page();

  // Behind every access to the arena, so kept inline even in large translation units.
  [[gnu::always_inline]] uint8_t* ptr(Addr addr, size_t len) const {
    if (addr.page_id() >= pages_.size() || addr.page_local() + len > kPageSize) [[unlikely]] {
      out_of_bounds(addr, len);
    }
    return pages_[addr.page_id()] + addr.page_local();
  }
  [[noreturn]] void out_of_bounds(Addr addr, size_t len) const;

  std::unique_ptr<uint8_t, FreeDeleter> first_page_;  // small arenas never map a chunk
  std::vector<Chunk> chunks_;
  uint8_t* spare_ = nullptr;  // the unused second page of the last chunk
  std::vector<uint8_t*> pages_;  // into first_page_ and chunks_
  size_t used_ = 0;  // bytes handed out of the last page
};

}  // namespace skarnel::stacker
