// Fuzz target: open arbitrary bytes as an FST, then look keys up and stream them in full and
// between bounds. A bug is a sanitizer report, a crash, a hang, or a stream whose keys do not
// strictly increase; error returns are expected.
#include <cstdint>
#include <vector>

#include "skarnel/fst/fst.h"
#include "skarnel/fst/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace skarnel::fst;
  auto r = FstReader::open(std::vector<uint8_t>(data, data + size));
  if (!r) return 0;
  fuzzing::exercise(*r, std::string_view(reinterpret_cast<const char*>(data), size < 8 ? size : 8));
  return 0;
}
