// MurmurHash2 (32-bit) with the arena map's seed 0xC13F64AF.
#pragma once

#include <cstdint>
#include <span>

namespace skarnel::stacker {

inline constexpr uint32_t kMurmurSeed = 0xC13F'64AF;

// REQUIRES: key.size() <= 65535 (the map cuts longer keys before hashing).
// Inline: it runs once per indexed token.
[[gnu::always_inline]] inline uint32_t murmurhash2(std::span<const uint8_t> key) {
  constexpr uint32_t m = 0x5BD1'E995;
  const size_t len = key.size();
  uint32_t h = kMurmurSeed ^ static_cast<uint32_t>(len);
  const uint8_t* p = key.data();
  size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    uint32_t w =
        uint32_t{p[i]} | uint32_t{p[i + 1]} << 8 | uint32_t{p[i + 2]} << 16 | uint32_t{p[i + 3]} << 24;
    w *= m;
    w ^= w >> 24;
    w *= m;
    h *= m;
    h ^= w;
  }
  switch (len - i) {
    case 3:
      h ^= uint32_t{p[i + 2]} << 16;
      [[fallthrough]];
    case 2:
      h ^= uint32_t{p[i + 1]} << 8;
      [[fallthrough]];
    case 1:
      h ^= p[i];
      h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

}  // namespace skarnel::stacker
