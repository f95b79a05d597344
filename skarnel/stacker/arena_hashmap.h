// Open-addressing hash maps whose entries live in a `MemoryArena`.
//
// Entry layout in the arena: u16 key length k (little-endian), k key bytes, then the value record
// (trivially copyable, stored byte-wise; its address is entry + 2 + k). Keys longer than 65535
// bytes are cut to their first 65535 bytes. The table holds (entry `Addr`, hash) pairs, is a power
// of two long and is doubled (at least to 8) before an insertion once half full. Entries never move
// and are never removed, so a value `Addr` stays valid as long as the arena.
//
// `SharedArenaHashMap` takes the arena on every call (several maps may share one);
// `ArenaHashMap` owns its arena. Thread-compatible.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "skarnel/stacker/memory_arena.h"
#include "skarnel/stacker/murmurhash2.h"

namespace skarnel::stacker {

inline constexpr size_t kMaxKeyLen = 65535;

// Tables of 2 MiB and more in their own huge-page mapping (see `map_huge_aligned`), smaller ones
// from the heap.
template <class T>
struct TableAllocator {
  using value_type = T;
  static constexpr size_t kHugeFrom = 2 * kPageSize;
  TableAllocator() = default;
  template <class U>
  TableAllocator(const TableAllocator<U>&) {}
  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kHugeFrom || bytes % kHugeFrom != 0) return std::allocator<T>().allocate(n);
    return reinterpret_cast<T*>(map_huge_aligned(bytes));
  }
  void deallocate(T* p, size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kHugeFrom || bytes % kHugeFrom != 0) return std::allocator<T>().deallocate(p, n);
    unmap_huge_aligned(reinterpret_cast<uint8_t*>(p), bytes);
  }
  friend bool operator==(const TableAllocator&, const TableAllocator&) { return true; }
};

// Keys are mostly a few bytes: word compares instead of a library call, the last word overlapping
// the one before (a loop over the bytes left would branch on each key's length).
[[gnu::always_inline]] inline bool keys_equal(const uint8_t* a, const uint8_t* b, size_t n) {
  const auto word = [](const uint8_t* p, size_t bytes) {
    uint64_t w = 0;
    std::memcpy(&w, p, bytes);
    return w;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (word(a + i, 8) != word(b + i, 8)) return false;
    return word(a + n - 8, 8) == word(b + n - 8, 8);
  }
  if (n >= 4) return word(a, 4) == word(b, 4) && word(a + n - 4, 4) == word(b + n - 4, 4);
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

class SharedArenaHashMap {
 public:
  // 4 empty buckets.
  SharedArenaHashMap();
  // The largest power of two not above n buckets. REQUIRES: n > 0 (else stops).
  static SharedArenaHashMap with_capacity(size_t n);

  // Finds or inserts `key` and stores `update(present)` as its value, present being the stored
  // value or none for a new key; returns the stored value. `update` may allocate in any arena.
  template <class V, class F>
  V mutate_or_create(std::span<const uint8_t> key, MemoryArena& arena, F&& update) {
    key = cut_key(key);
    return mutate_or_create_hashed<V>(key, murmurhash2(key), arena, std::forward<F>(update));
  }
  // The same with the key's hash already known. REQUIRES: `key` is cut, `hash` is its murmurhash2.
  template <class V, class F>
  V mutate_or_create_hashed(std::span<const uint8_t> key, uint32_t hash, MemoryArena& arena, F&& update) {
    static_assert(std::is_trivially_copyable_v<V>);
    if (2 * len_ >= table_.size()) resize();
    Probe p = probe(key, hash, arena);
    if (p.found) {
      Addr value_addr = p.entry.offset(static_cast<uint32_t>(2 + key.size()));
      V value = std::forward<F>(update)(std::optional<V>(arena.read<V>(value_addr)));
      arena.write_at<V>(value_addr, value);
      return value;
    }
    V value = std::forward<F>(update)(std::optional<V>());
    Addr value_addr = insert_entry(p.bucket, key, hash, sizeof(V), arena);
    arena.write_at<V>(value_addr, value);
    return value;
  }

  // Address of the key's value, or null. REQUIRES: `key` is cut, `hash` is its murmurhash2.
  [[gnu::always_inline]] Addr find_hashed(std::span<const uint8_t> key, uint32_t hash,
                                          const MemoryArena& arena) const {
    const Probe p = probe(key, hash, arena);
    return p.found ? p.entry.offset(static_cast<uint32_t>(2 + key.size())) : Addr::null();
  }

  // Hints for a caller that knows the hashes of the keys it will look up next: the table and the
  // arena are far larger than the caches, so a lookup waits on memory twice (the bucket, then the
  // entry) unless both were asked for a few keys ahead. Neither changes the map.
  void prefetch_bucket(uint32_t hash) const { prefetch_line(&table_[(size_t{hash} + 1) & mask_]); }
  // Best after `prefetch_bucket` of the same hash has had time to arrive. An entry of
  // `entry_tail` bytes after its length (key and value) may end on the next cache line, which is
  // asked for as well.
  void prefetch_entry(uint32_t hash, size_t entry_tail, const MemoryArena& arena) const {
    const Bucket& b = table_[(size_t{hash} + 1) & mask_];
    if (b.is_empty() || b.hash != hash) return;
    arena.prefetch(Addr{b.addr});
    arena.prefetch(Addr{b.addr}.offset(static_cast<uint32_t>(1 + entry_tail)));
  }
  // The value of the entry in the hash's first bucket when its key is `key_len` bytes long, keys
  // not compared (so possibly another key's value), or null; best after `prefetch_entry`.
  Addr guess_value_addr(uint32_t hash, size_t key_len, const MemoryArena& arena) const {
    const Bucket& b = table_[(size_t{hash} + 1) & mask_];
    if (b.is_empty() || b.hash != hash) return Addr::null();
    const Addr entry{b.addr};
    if (arena.read<uint16_t>(entry) != key_len) return Addr::null();
    return entry.offset(static_cast<uint32_t>(2 + key_len));
  }

  // Address of the key's value, or none.
  std::optional<Addr> get_value_addr(std::span<const uint8_t> key, const MemoryArena& arena) const;
  template <class V>
  std::optional<V> get(std::span<const uint8_t> key, const MemoryArena& arena) const {
    auto addr = get_value_addr(key, arena);
    if (!addr) return std::nullopt;
    return arena.read<V>(*addr);
  }

  // Doubles the table (at least 8 buckets); entries keep their arena addresses.
  void resize();

  size_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  // Number of buckets.
  size_t capacity() const { return table_.size(); }
  // The table's bytes (8 per bucket).
  size_t mem_usage() const { return table_.size() * sizeof(Bucket); }

  struct Entry {
    std::span<const uint8_t> key;  // valid as long as the arena
    Addr value_addr;
  };
  // Entries in table order (empty buckets skipped); the order carries no meaning.
  // REQUIRES: the map and the arena are not changed while iterating.
  class Iter {
   public:
    std::optional<Entry> next();

   private:
    friend class SharedArenaHashMap;
    Iter(const SharedArenaHashMap* map, const MemoryArena* arena) : map_(map), arena_(arena) {}
    const SharedArenaHashMap* map_;
    const MemoryArena* arena_;
    size_t bucket_ = 0;
  };
  Iter iter(const MemoryArena& arena) const { return Iter(this, &arena); }

  // From now on the map lists its new entries as it makes them (4 bytes each, outside the table's
  // count): a walk over them in that order reads the arena forward instead of at random and skips
  // the empty buckets. Only for a map that lists from its first entry on.
  void keep_insertion_order() { keep_order_ = true; }
  // Entry addresses in insertion order; empty unless `keep_insertion_order` was called.
  std::span<const uint32_t> insertion_order() const { return order_; }
  // The entry at an address of `insertion_order`.
  static Entry entry_at(uint32_t entry, const MemoryArena& arena) {
    const Addr a{entry};
    const uint16_t k = arena.read<uint16_t>(a);
    return Entry{arena.slice(a.offset(2), k), a.offset(static_cast<uint32_t>(2 + k))};
  }

  static std::span<const uint8_t> cut_key(std::span<const uint8_t> key) {
    return key.size() > kMaxKeyLen ? key.first(kMaxKeyLen) : key;
  }

 private:
  struct Bucket {
    uint32_t addr = 0xFFFF'FFFF;  // entry address; all ones when empty
    uint32_t hash = 0;
    bool is_empty() const { return addr == 0xFFFF'FFFF; }
  };
  struct Probe {
    size_t bucket;  // the key's bucket, the empty bucket where it belongs, or size() when full
    bool found;
    Addr entry;
  };
  explicit SharedArenaHashMap(size_t buckets);

  // Inline, even in large translation units: it runs once per indexed token.
  [[gnu::always_inline]] Probe probe(std::span<const uint8_t> key, uint32_t hash, const MemoryArena& arena) const {
    size_t b = (size_t{hash} + 1) & mask_;
    // One pass at most: a full table without the key (possible only for lookups, as insertions
    // grow the table first) must end the search, not loop.
    for (size_t visited = 0; visited < table_.size(); ++visited) {
      const Bucket& bucket = table_[b];
      if (bucket.is_empty()) return {b, false, Addr::null()};
      if (bucket.hash == hash) {
        Addr entry{bucket.addr};
        uint16_t k = arena.read<uint16_t>(entry);
        if (k == key.size() && keys_equal(arena.slice(entry.offset(2), k).data(), key.data(), k))
          return {b, true, entry};
      }
      b = (b + 1) & mask_;
    }
    return {table_.size(), false, Addr::null()};
  }
  Addr insert_entry(size_t bucket, std::span<const uint8_t> key, uint32_t hash, size_t value_size,
                    MemoryArena& arena);

  std::vector<Bucket, TableAllocator<Bucket>> table_;
  size_t mask_;
  size_t len_ = 0;
  bool keep_order_ = false;
  std::vector<uint32_t> order_;
};

class ArenaHashMap {
 public:
  ArenaHashMap() = default;
  // The largest power of two not above n buckets. REQUIRES: n > 0 (else stops).
  static ArenaHashMap with_capacity(size_t n) { return ArenaHashMap(SharedArenaHashMap::with_capacity(n)); }

  template <class V, class F>
  V mutate_or_create(std::span<const uint8_t> key, F&& update) {
    return map_.mutate_or_create<V>(key, arena_, std::forward<F>(update));
  }
  template <class V>
  std::optional<V> get(std::span<const uint8_t> key) const {
    return map_.get<V>(key, arena_);
  }
  std::optional<Addr> get_value_addr(std::span<const uint8_t> key) const {
    return map_.get_value_addr(key, arena_);
  }
  template <class V>
  V read(Addr value_addr) const {
    return arena_.read<V>(value_addr);
  }

  size_t len() const { return map_.len(); }
  bool is_empty() const { return map_.is_empty(); }
  size_t capacity() const { return map_.capacity(); }
  // Table bytes plus the arena's whole pages.
  size_t mem_usage() const { return map_.mem_usage() + arena_.mem_usage(); }
  SharedArenaHashMap::Iter iter() const { return map_.iter(arena_); }
  const MemoryArena& arena() const { return arena_; }

 private:
  explicit ArenaHashMap(SharedArenaHashMap map) : map_(std::move(map)) {}
  SharedArenaHashMap map_;
  MemoryArena arena_;
};

// Keys as text, for callers holding strings.
inline std::span<const uint8_t> key_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace skarnel::stacker
