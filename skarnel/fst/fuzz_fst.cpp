// Fuzz target: open arbitrary bytes as an FST, then look keys up and stream them in full and
// between bounds. A bug is a sanitizer report, a crash, a hang, or a stream whose keys do not
// strictly increase; error returns are expected.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "skarnel/fst/fst.h"

using namespace skarnel::fst;

namespace {

void walk(FstStream& s, std::vector<std::string>* keys) {
  std::string prev;
  bool first = true;
  for (int steps = 0; steps < 20000; ++steps) {
    auto item = s.next();
    if (!item || !*item) return;
    std::string k((*item)->key.begin(), (*item)->key.end());
    if (!first && !(prev < k)) std::abort();
    prev = k;
    first = false;
    if (keys && keys->size() < 64) keys->push_back(k);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = FstReader::open(std::vector<uint8_t>(data, data + size));
  if (!r) return 0;
  std::vector<std::string> keys;
  auto all = r->range().into_stream();
  walk(*all, &keys);
  for (const auto& k : keys) (void)r->get(k);
  (void)r->get(std::string_view(reinterpret_cast<const char*>(data), size < 8 ? size : 8));
  (void)r->empty_key_output();
  if (keys.size() >= 2) {
    auto s = r->range().gt(keys[0]).le(keys.back()).into_stream();
    walk(*s, nullptr);
  }
  return 0;
}
