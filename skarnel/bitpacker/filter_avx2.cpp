// The AVX2 forms of the range scan's steps (8-lane filter, 32-value block unpacker), compiled for
// AVX2 whatever the build's target; called only after cpu_has_avx2() said yes.
#include <immintrin.h>

#include <array>
#include <bit>
#include <cstring>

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

__attribute__((target("avx2"))) void unpack_block32_avx2(const uint8_t* block, size_t available,
                                                         uint32_t num_bits, uint32_t* out) {
  if (num_bits > 25) {
    // A value plus its shift no longer fits a 32-bit lane; 64-bit gathers measured slower than the
    // scalar loads, so wide blocks take the scalar unpacker.
    unpack_block32(block, available, num_bits, out);
    return;
  }
  const size_t block_len = 4 * size_t{num_bits};
  // Lane loads reach up to 3 bytes past the block's last value start: use a zero-padded copy near
  // the data's end, as the scalar unpacker does.
  alignas(32) uint8_t padded[4 * 32 + 8];
  if (available < block_len + 8) {
    std::memset(padded, 0, sizeof padded);
    if (block_len > 0) std::memcpy(padded, block, block_len);
    block = padded;
  }
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i width = _mm256_set1_epi32(static_cast<int>(num_bits));
  const __m256i seven = _mm256_set1_epi32(7);
  const __m256i mask = _mm256_set1_epi32(static_cast<int>((uint64_t{1} << num_bits) - 1));
  for (int g = 0; g < 4; ++g) {
    __m256i bits = _mm256_mullo_epi32(_mm256_add_epi32(lanes, _mm256_set1_epi32(8 * g)), width);
    __m256i v = _mm256_i32gather_epi32(reinterpret_cast<const int*>(block), _mm256_srli_epi32(bits, 3), 1);
    v = _mm256_and_si256(_mm256_srlv_epi32(v, _mm256_and_si256(bits, seven)), mask);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * g), v);
  }
}

}  // namespace skarnel::bitpacker::detail
