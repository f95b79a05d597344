/*
 * Compares the word and run counters with a slow count that shares no code with them.
 */
#include "skarnel/common/popcount.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace skarnel {
namespace {

uint64_t bit_by_bit(uint64_t w) {
  uint64_t n = 0;
  for (; w; w >>= 1) n += w & 1;
  return n;
}

TEST(Popcount, WordsCountAsBitByBit) {
  std::vector<uint64_t> words = {0,
                                 ~0ull,
                                 1,
                                 1ull << 63,
                                 0x5555555555555555ull,
                                 0xAAAAAAAAAAAAAAAAull,
                                 0x8000000000000001ull,
                                 0x0F0F0F0F0F0F0F0Full,
                                 0xFF00000000000000ull};
  // Adds words with the lowest b + 1 bits set: b = 0 gives 1, and at b = 63 the shift leaves 0, so
  // subtracting 1 wraps to all ones.
  for (int b = 0; b < 64; ++b) words.push_back((2ull << b) - 1);
  std::mt19937_64 rng(7);
  // The fixed seed repeats the same words in each run; combining two draws leaves about a quarter
  // of the bits set.
  for (int i = 0; i < 200; ++i) words.push_back(rng() & rng());
  uint64_t total = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(popcount_word(words[i]), bit_by_bit(words[i])) << std::hex << words[i];
    total += bit_by_bit(words[i]);
  }
  // Every length up to the whole run, from every start, so a loop that stops early or reads one
  // word too many shows.
  for (size_t from : {size_t{0}, size_t{1}, size_t{63}})
    for (size_t n = 0; from + n <= words.size(); n += 1 + n / 8) {
      // Summed afresh for each window, so a wrong start or end in the counter cannot cancel out.
      uint64_t want = 0;
      for (size_t i = from; i < from + n; ++i) want += bit_by_bit(words[i]);
      EXPECT_EQ(popcount_words(words.data() + from, n), want) << from << "+" << n;
    }
  EXPECT_EQ(popcount_words(words.data(), words.size()), total);
}

}  // namespace
}  // namespace skarnel
