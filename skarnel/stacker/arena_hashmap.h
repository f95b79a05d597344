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
    static_assert(std::is_trivially_copyable_v<V>);
    if (2 * len_ >= table_.size()) resize();
    key = cut_key(key);
    const uint32_t hash = murmurhash2(key);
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

  Probe probe(std::span<const uint8_t> key, uint32_t hash, const MemoryArena& arena) const;
  Addr insert_entry(size_t bucket, std::span<const uint8_t> key, uint32_t hash, size_t value_size,
                    MemoryArena& arena);

  std::vector<Bucket> table_;
  size_t mask_;
  size_t len_ = 0;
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
