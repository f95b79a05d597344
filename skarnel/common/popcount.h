// Counting set bits without raising the build's processor baseline, where a plain std::popcount
// becomes a library call: runs of words through the processor's own count when it has one
// (chosen once, at first use), single words branch-free inline. Thread-safe: stateless.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skarnel {

// The set bits of one word, in a few arithmetic steps.
inline uint32_t popcount_word(uint64_t x) {
#ifdef __POPCNT__
  return static_cast<uint32_t>(__builtin_popcountll(x));
#else
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<uint32_t>((x * 0x0101010101010101ull) >> 56);
#endif
}

// The set bits of words[0, n).
uint64_t popcount_words(const uint64_t* words, size_t n);

}  // namespace skarnel
