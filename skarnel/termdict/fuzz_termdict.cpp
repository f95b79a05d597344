// Bug: a sanitizer report or crash while opening any bytes as a term dictionary section and then
// looking keys up and streaming every term; error returns are expected (a damaged FST may answer
// lookups inconsistently, which only a checksum can catch).
#include <cstdint>
#include <vector>

#include "skarnel/termdict/termdict.h"

using namespace skarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  auto d = termdict::TermDictionary::open(FileSlice(SlabRef::from_vector(bytes)));
  if (!d) return 0;
  for (size_t n = 0; n < 4 && n <= size; ++n) (void)d->get(std::span<const uint8_t>(data, n));
  auto s = d->stream();
  for (int i = 0; i < 100000; ++i) {
    auto more = s.advance();
    if (!more || !*more) break;
    (void)d->get(s.key());
  }
  return 0;
}
