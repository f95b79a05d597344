// The 8-lane filter of the range scan with AVX2, compiled for AVX2 whatever the build's target;
// called only after cpu_has_avx2() said yes.
#include <immintrin.h>

#include <array>
#include <bit>

#include "skarnel/bitpacker/bitpacker.h"

namespace skarnel::bitpacker::detail {
namespace {

// Row m lists the lane numbers of the set bits of mask m in increasing order.
struct LaneTable {
  alignas(32) std::array<std::array<uint32_t, 8>, 256> rows{};
  constexpr LaneTable() {
    for (uint32_t m = 0; m < 256; ++m) {
      uint32_t k = 0;
      for (uint32_t lane = 0; lane < 8; ++lane) {
        if (m & (1u << lane)) rows[m][k++] = lane;
      }
    }
  }
};
constexpr LaneTable kLanes;

}  // namespace

__attribute__((target("avx2"))) size_t filter_in_place_avx2(uint32_t* vals, size_t n, uint32_t low,
                                                            uint32_t high, uint32_t start) {
  // Unsigned comparison as signed comparison after flipping the top bit of values and bounds.
  const __m256i flip = _mm256_set1_epi32(static_cast<int>(0x8000'0000u));
  const __m256i lo = _mm256_set1_epi32(static_cast<int>(low ^ 0x8000'0000u));
  const __m256i hi = _mm256_set1_epi32(static_cast<int>(high ^ 0x8000'0000u));
  const __m256i eight = _mm256_set1_epi32(8);
  __m256i ids =
      _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(start)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  size_t w = 0;
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    __m256i v = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(vals + k)), flip);
    __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(lo, v), _mm256_cmpgt_epi32(v, hi));
    uint32_t mask = ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(outside))) & 0xFF;
    __m256i perm = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLanes.rows[mask].data()));
    // w <= k, so the 8 stored lanes stay within entries already loaded.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(vals + w), _mm256_permutevar8x32_epi32(ids, perm));
    w += std::popcount(mask);
    ids = _mm256_add_epi32(ids, eight);
  }
  return filter_tail(vals, w, k, n, low, high, start);
}

}  // namespace skarnel::bitpacker::detail
