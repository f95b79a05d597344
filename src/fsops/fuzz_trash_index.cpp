// Bug: a sanitizer report or crash while reading any bytes as "trash-index.json", or a valid index
// that does not read back to the same map after writing, or a salvage of a valid index that
// misses an entry; error returns are expected.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fsops/trash_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvenar::fsops;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const TrashMap salvaged = salvage_trash_index(input);
  auto map = parse_trash_index(input);
  if (!map) return 0;
  if (salvaged.size() != map->size()) std::abort();
  auto text = serialize_trash_index(*map);
  if (!text) return 0;  // a text that is not UTF-8
  auto again = parse_trash_index(*text);
  if (!again || again->size() != map->size()) std::abort();
  for (const auto& [id, e] : *map) {
    auto it = again->find(id);
    if (it == again->end() || it->second.path != e.path || it->second.members != e.members ||
        it->second.at != e.at)
      std::abort();
  }
  return 0;
}
