// SipHash with a configurable number of compression and finalisation rounds, 128-bit output.
// The asset table uses SipHash-1-3; 2-4 is kept for the published test vectors.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolvenar::context {

struct Hash128 {
  uint64_t h1;  // word of the first finalisation (first eight output bytes, little-endian)
  uint64_t h2;  // word of the second finalisation
};

Hash128 siphash128(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1, std::string_view data);

inline Hash128 siphash13_128(uint64_t k0, uint64_t k1, std::string_view data) {
  return siphash128(1, 3, k0, k1, data);
}

}  // namespace tolvenar::context
