/*
 * Entries are appended to the caller's arena, while the table keeps just their addresses and
 * hashes and resolves collisions by linear probing. Insertion fills the bucket that a preceding
 * probe found, so the table must not change in between. Growing and iterating work on the table
 * and leave the entries where they are.
 */
#include "skarnel/stacker/arena_hashmap.h"

#include <algorithm>
#include <bit>

#include "skarnel/common/panic.h"

namespace skarnel::stacker {

SharedArenaHashMap::SharedArenaHashMap() : SharedArenaHashMap(4) {}

SharedArenaHashMap::SharedArenaHashMap(size_t buckets) : table_(buckets), mask_(buckets - 1) {}

SharedArenaHashMap SharedArenaHashMap::with_capacity(size_t n) {
  if (n == 0) panic("assertion failed: n > 0");
  // The mask works only for a power of two, so 100 gives 64 buckets.
  return SharedArenaHashMap(std::bit_floor(n));
}

Addr SharedArenaHashMap::insert_entry(size_t bucket, std::span<const uint8_t> key, uint32_t hash,
                                      size_t value_size, MemoryArena& arena) {
  Addr entry = arena.allocate_space(2 + key.size() + value_size);
  // The length fits 16 bits because callers pass a key already cut to 65535 bytes.
  arena.write_at<uint16_t>(entry, static_cast<uint16_t>(key.size()));
  auto dst = arena.slice_mut(entry.offset(2), key.size());
  std::copy(key.begin(), key.end(), dst.begin());
  table_[bucket] = Bucket{entry.value, hash};
  ++len_;
  if (keep_order_) order_.push_back(entry.value);
  // The value bytes are still unwritten here; the caller stores the value at this address.
  return entry.offset(static_cast<uint32_t>(2 + key.size()));
}

std::optional<Addr> SharedArenaHashMap::get_value_addr(std::span<const uint8_t> key,
                                                       const MemoryArena& arena) const {
  // Cutting comes before hashing, as on insertion, or an overlong key would never be found.
  key = cut_key(key);
  const Addr value = find_hashed(key, murmurhash2(key), arena);
  if (value.is_null()) return std::nullopt;
  return value;
}

void SharedArenaHashMap::resize() {
  size_t new_len = std::max<size_t>(table_.size() * 2, 8);
  std::vector<Bucket, TableAllocator<Bucket>> fresh(new_len);
  size_t new_mask = new_len - 1;
  for (const Bucket& old : table_) {
    if (old.is_empty()) continue;
    // The start must match the one in probe. Hash 3 moves from bucket 0 of 4 to bucket 4 of 8. The
    // stored hash spares reading keys, and no comparison is needed since they are distinct.
    size_t b = (size_t{old.hash} + 1) & new_mask;
    while (!fresh[b].is_empty()) b = (b + 1) & new_mask;
    fresh[b] = old;
  }
  table_ = std::move(fresh);
  mask_ = new_mask;
}

std::optional<SharedArenaHashMap::Entry> SharedArenaHashMap::Iter::next() {
  while (bucket_ < map_->table_.size()) {
    // The entries lie in insertion order, not in table order: each is asked for a little ahead.
    if (bucket_ + 16 < map_->table_.size()) {
      const Bucket& ahead = map_->table_[bucket_ + 16];
      if (!ahead.is_empty()) arena_->prefetch(Addr{ahead.addr});
    }
    const Bucket& b = map_->table_[bucket_++];
    if (b.is_empty()) continue;
    Addr entry{b.addr};
    uint16_t k = arena_->read<uint16_t>(entry);
    return Entry{arena_->slice(entry.offset(2), k), entry.offset(static_cast<uint32_t>(2 + k))};
  }
  return std::nullopt;
}

}  // namespace skarnel::stacker
