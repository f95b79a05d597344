// Fuzz target: arbitrary bytes opened as a key-only table and as a range-value table, then
// streamed in full, looked up and streamed between bounds. A bug is a sanitizer report, a crash or
// a hang; error returns are expected.
#include <cstdint>
#include <vector>

#include "skarnel/sstable/exercise_table.h"

using namespace skarnel;
using namespace skarnel::sstable;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const SlabRef bytes = SlabRef::from_vector(std::vector<uint8_t>(data, data + size));
  exercise_table<SSTableNoValueReader>(bytes);
  exercise_table<SSTableRangeValueReader>(bytes);
  return 0;
}
