// The vector forms of the block packer: the four lanes of a block are the four 32-bit slots of one
// 128-bit register, so value group j (values 4j..4j+3) is one load. Compiled for SSSE3 whatever
// the build's target; called only after cpu_has_ssse3() said yes.
#include <tmmintrin.h>

#include "skarnel/bitpacker/block_packer.h"

namespace skarnel::bitpacker::detail {

__attribute__((target("ssse3"))) void pack_ssse3(const uint32_t* in, uint8_t* out, uint32_t b) {
  if (b == 0) return;
  const __m128i mask = _mm_set1_epi32(b == 32 ? -1 : static_cast<int>((uint32_t{1} << b) - 1));
  __m128i acc = _mm_setzero_si128();
  uint32_t used = 0;
  for (uint32_t j = 0; j < 32; ++j) {
    const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * j)), mask);
    acc = _mm_or_si128(acc, _mm_sll_epi32(v, _mm_cvtsi32_si128(static_cast<int>(used))));
    used += b;
    if (used >= 32) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), acc);
      out += 16;
      used -= 32;
      // The bits of v that did not fit start the next word (none when it ended exactly).
      acc = used == 0 ? _mm_setzero_si128() : _mm_srl_epi32(v, _mm_cvtsi32_si128(static_cast<int>(b - used)));
    }
  }
}

__attribute__((target("ssse3"))) void unpack_ssse3(const uint8_t* in, uint32_t* out, uint32_t b) {
  if (b == 0) {
    const __m128i z = _mm_setzero_si128();
    for (uint32_t j = 0; j < 32; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), z);
    return;
  }
  const __m128i mask = _mm_set1_epi32(b == 32 ? -1 : static_cast<int>((uint32_t{1} << b) - 1));
  __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  in += 16;
  uint32_t shift = 0;  // bits of cur already consumed
  for (uint32_t j = 0; j < 32; ++j) {
    __m128i v = _mm_srl_epi32(cur, _mm_cvtsi32_si128(static_cast<int>(shift)));
    shift += b;
    if (shift >= 32 && j != 31) {
      cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      in += 16;
      shift -= 32;
      if (shift > 0) v = _mm_or_si128(v, _mm_sll_epi32(cur, _mm_cvtsi32_si128(static_cast<int>(b - shift))));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), _mm_and_si128(v, mask));
  }
}

__attribute__((target("ssse3"))) void deltas_ssse3(uint32_t initial, bool minus_one, const uint32_t* in,
                                                   uint32_t* out) {
  const __m128i sub = _mm_set1_epi32(minus_one ? 1 : 0);
  __m128i prev = _mm_set1_epi32(static_cast<int>(initial));
  for (uint32_t j = 0; j < 32; ++j) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * j));
    // [prev3, cur0, cur1, cur2]: each value's predecessor in input order.
    const __m128i before = _mm_alignr_epi8(cur, prev, 12);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), _mm_sub_epi32(_mm_sub_epi32(cur, before), sub));
    prev = cur;
  }
}

__attribute__((target("ssse3"))) void prefix_sums_ssse3(uint32_t initial, bool plus_one, const uint32_t* in,
                                                        uint32_t* out) {
  const __m128i add = _mm_set1_epi32(plus_one ? 1 : 0);
  __m128i carry = _mm_set1_epi32(static_cast<int>(initial));
  for (uint32_t j = 0; j < 32; ++j) {
    __m128i v = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * j)), add);
    v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi32(v, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), v);
    carry = _mm_shuffle_epi32(v, 0xFF);
  }
}

}  // namespace skarnel::bitpacker::detail
