// MurmurHash2 (32-bit) with the arena map's seed 0xC13F64AF.
#pragma once

#include <cstdint>
#include <span>

namespace skarnel::stacker {

inline constexpr uint32_t kMurmurSeed = 0xC13F'64AF;

// REQUIRES: key.size() <= 65535 (the map cuts longer keys before hashing).
uint32_t murmurhash2(std::span<const uint8_t> key);

}  // namespace skarnel::stacker
