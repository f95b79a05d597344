// Bug: a sanitizer report or crash while extracting the footer of any bytes, an accepted footer
// whose body and trailer do not add up to the input, or a footer whose JSON does not print back to
// a record that extracts to the same values; error returns are expected.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "skarnel/directory/footer.h"

using namespace skarnel;
using namespace skarnel::directory;

namespace {
void require(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  auto r = Footer::extract(FileSlice(SlabRef::from_vector(bytes)));
  if (!r) return 0;
  const Footer& footer = r->first;
  require(r->second.len() <= size - 8);
  (void)footer.is_compatible();
  // Printed again behind the same body, the record extracts to itself.
  const std::string json = footer.to_json();
  std::vector<uint8_t> again(bytes.begin(), bytes.begin() + r->second.len());
  again.insert(again.end(), json.begin(), json.end());
  for (uint32_t v : {uint32_t(json.size()), kFooterMagic})
    for (int i = 0; i < 4; ++i) again.push_back(uint8_t(v >> (8 * i)));
  auto back = Footer::extract(FileSlice(SlabRef::from_vector(again)));
  require(back && back->first.version == footer.version && back->first.crc == footer.crc &&
          back->second.len() == r->second.len());
  return 0;
}
