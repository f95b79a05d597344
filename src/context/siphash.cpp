/*
 * Computes a 128-bit keyed hash with SipHash, the numbers of rounds being left to the caller.
 * siphash128 mixes the key into four words, absorbs the data in 8-byte blocks through
 * State::round, and draws two 64-bit halves from the final state.
 */
#include "context/siphash.h"

#include <cstring>

namespace tolvenar::context {
namespace {

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

// Takes the lowest byte first whatever the machine's own order. n must not exceed 8, or the shift
// would reach 64.
uint64_t load_le(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

}  // namespace

Hash128 siphash128(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1, std::string_view data) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  s.v1 ^= 0xee;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  size_t full = n & ~size_t(7);
  for (size_t i = 0; i < full; i += 8) {
    uint64_t m = load_le(p + i, 8);
    s.v3 ^= m;
    for (int r = 0; r < c_rounds; ++r) s.round();
    s.v0 ^= m;
  }
  // One closing block is always absorbed, even for empty data. With 15 bytes the tail is 7 long
  // and the top byte is 0x0F; a tail never reaches that byte.
  uint64_t last = (uint64_t(n) << 56) | load_le(p + full, n - full);
  s.v3 ^= last;
  for (int r = 0; r < c_rounds; ++r) s.round();
  s.v0 ^= last;

  s.v2 ^= 0xee;
  for (int r = 0; r < d_rounds; ++r) s.round();
  uint64_t h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  // Another constant and further rounds set the second half apart from the first.
  s.v1 ^= 0xdd;
  for (int r = 0; r < d_rounds; ++r) s.round();
  uint64_t h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return {h1, h2};
}

}  // namespace tolvenar::context
