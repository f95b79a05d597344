// A bug: any sanitizer report or an abort while reading arbitrary bytes as "stamps.json"; a text
// that is not a stamps object is an expected "none". Stamps that read must write back to a text
// that reads to the same stamps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fulltext/fulltext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvenar::fulltext;
  auto stamps = read_stamps(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!stamps) return 0;
  auto again = read_stamps(write_stamps(*stamps));
  if (!again || again->size() != stamps->size()) std::abort();
  for (const auto& [key, s] : *stamps) {
    auto it = again->find(key);
    if (it == again->end() || it->second.s != s.s || it->second.m != s.m || it->second.o != s.o ||
        it->second.unit_page != s.unit_page)
      std::abort();
  }
  return 0;
}
