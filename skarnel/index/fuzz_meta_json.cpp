// Bug: a sanitizer report or crash while loading any bytes as "meta.json", or an accepted file
// whose saved form does not load back to the same saved form; error returns are expected.
#include <cstdint>
#include <cstdlib>

#include "skarnel/directory/ram_directory.h"
#include "skarnel/index/index_meta.h"

using namespace skarnel;
using namespace skarnel::index;

namespace {
void require(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  directory::RamDirectory ram;
  require(ram.atomic_write("meta.json", {data, size}).has_value());
  SegmentMetaInventory inventory;
  auto meta = load_metas(ram, inventory);
  if (!meta) return 0;
  auto text = meta->serialize();
  require(text.has_value());
  require(save_metas(*meta, ram).has_value());
  auto again = load_metas(ram, inventory);
  require(again.has_value());
  require(again->serialize() == text);
  return 0;
}
