// Bug: a sanitizer report or crash while opening any bytes as a composite file body, or an
// opened file whose sections do not lie inside the body; error returns are expected.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "skarnel/directory/composite_file.h"

using namespace skarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  auto f = directory::CompositeFile::open(FileSlice(SlabRef::from_vector(bytes)));
  if (!f) return 0;
  for (uint32_t field = 0; field < 8; ++field) {
    for (uint64_t idx = 0; idx < 2; ++idx) {
      auto s = f->open_read_with_idx(field, idx);
      if (!s) continue;
      if (s->end() > size) std::abort();
      auto b = s->read_bytes();
      if (!b || b->len() != s->len()) std::abort();
    }
  }
  return 0;
}
