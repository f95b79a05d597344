// A bug: any sanitizer report (out-of-range read, overflow, leak) or an abort while reading
// arbitrary bytes as "file-index.bin"; error answers are expected. A file that reads must also
// write back to bytes that read to the same trees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "index/index_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = tolvenar::index::read_index_file(bytes);
  if (!parsed) return 0;
  std::vector<std::pair<std::string, const tolvenar::index::RootTree*>> trees;
  for (const auto& [key, tree] : *parsed) trees.emplace_back(key, &tree);
  auto again = tolvenar::index::read_index_file(tolvenar::index::encode_index(trees));
  if (!again || again->size() != parsed->size()) std::abort();
  for (size_t i = 0; i < parsed->size(); ++i)
    if ((*again)[i].second.nodes.size() != (*parsed)[i].second.nodes.size()) std::abort();
  return 0;
}
