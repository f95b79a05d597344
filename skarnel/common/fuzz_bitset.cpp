// Bug: a sanitizer report or crash while opening any bytes as a stored bitset and using the set
// (iteration, membership, counts, intersections), or members at or above the max value, or a count
// that disagrees with the iteration; a refused open is expected.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "skarnel/common/bitset.h"

using namespace skarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> ranked(data, size);
  while (RankedBitmapWord::read_from(ranked)) {
  }
  auto set = ReadOnlyBitSet::open(SlabRef::from_vector(std::vector<uint8_t>(data, data + size)));
  if (!set) return 0;
  uint64_t count = 0;
  for (uint32_t v : *set) {
    if (v >= set->max_value() || !set->contains(v)) std::abort();
    ++count;
  }
  if (count != set->len()) std::abort();
  ReadOnlyBitSet both = ReadOnlyBitSet::intersect(*set, *set);
  if (both.len() != count) std::abort();
  BitSet full = BitSet::with_max_value_and_full(set->max_value());
  full.intersect_update(*set);
  if (full.len() != count) std::abort();
  if (set->max_value() > 0) (void)full.first_non_empty_bucket(0);
  return 0;
}
