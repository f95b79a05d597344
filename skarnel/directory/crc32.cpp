#include "skarnel/directory/crc32.h"

#include <immintrin.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace skarnel::directory {

namespace {

uint32_t crc32_by_table(uint32_t crc, const uint8_t* p, size_t n) {
  // zlib takes 32-bit lengths.
  while (n > 0) {
    const size_t take = std::min<size_t>(n, 1u << 30);
    crc = static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(take)));
    p += take;
    n -= take;
  }
  return crc;
}

// Reflected x^k mod P shifted left by one, for k = 512 ± 32 (four lanes ahead) and 128 ± 32 (one).
constexpr uint64_t kFour[2] = {0x154442bd4, 0x1c6e41596};
constexpr uint64_t kOne[2] = {0x1751997d0, 0x0ccaa009e};

__attribute__((target("sse2,pclmul"))) inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("sse2,pclmul"))) inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Folds the span down to 16 bytes with the same remainder, then lets the table finish those and the
// tail: the inverted start value goes into the first four bytes, so the folded bytes are taken from
// a zero register (crc 0xFFFFFFFF in zlib's terms).
__attribute__((target("sse2,pclmul"))) uint32_t crc32_by_folding(uint32_t crc, const uint8_t* p, size_t n) {
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  n -= 64;
  const __m128i four = _mm_set_epi64x(static_cast<long long>(kFour[1]), static_cast<long long>(kFour[0]));
  while (n >= 64) {
    x0 = _mm_xor_si128(fold(x0, four), load(p));
    x1 = _mm_xor_si128(fold(x1, four), load(p + 16));
    x2 = _mm_xor_si128(fold(x2, four), load(p + 32));
    x3 = _mm_xor_si128(fold(x3, four), load(p + 48));
    p += 64;
    n -= 64;
  }
  const __m128i one = _mm_set_epi64x(static_cast<long long>(kOne[1]), static_cast<long long>(kOne[0]));
  __m128i x = _mm_xor_si128(fold(x0, one), x1);
  x = _mm_xor_si128(fold(x, one), x2);
  x = _mm_xor_si128(fold(x, one), x3);
  while (n >= 16) {
    x = _mm_xor_si128(fold(x, one), load(p));
    p += 16;
    n -= 16;
  }
  uint8_t rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
  return crc32_by_table(crc32_by_table(0xFFFFFFFFu, rest, sizeof rest), p, n);
}

bool can_fold() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}

// Below this the table is as fast and folding's setup does not pay.
constexpr size_t kFoldFrom = 256;

}  // namespace

uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes) {
  static const bool folding = can_fold();
  if (folding && bytes.size() >= kFoldFrom) return crc32_by_folding(crc, bytes.data(), bytes.size());
  return crc32_by_table(crc, bytes.data(), bytes.size());
}

}  // namespace skarnel::directory
