/*
 * Counts set bits over a run of words through one of two loops, picked by what the processor
 * supports.
 */
#include "skarnel/common/popcount.h"

namespace skarnel {

namespace {

// The attribute allows the instruction in this function alone; it may run only after the processor
// check in choose.
__attribute__((target("popcnt"))) uint64_t count_by_instruction(const uint64_t* words, size_t n) {
  uint64_t count = 0;
  for (size_t i = 0; i < n; ++i) count += static_cast<uint64_t>(__builtin_popcountll(words[i]));
  return count;
}

uint64_t count_by_arithmetic(const uint64_t* words, size_t n) {
  uint64_t count = 0;
  for (size_t i = 0; i < n; ++i) count += popcount_word(words[i]);
  return count;
}

using Counter = uint64_t (*)(const uint64_t*, size_t);

Counter choose() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("popcnt") ? count_by_instruction : count_by_arithmetic;
}

}  // namespace

uint64_t popcount_words(const uint64_t* words, size_t n) {
  // Initialised once, even when several threads make the first call together.
  static const Counter counter = choose();
  return counter(words, n);
}

}  // namespace skarnel
