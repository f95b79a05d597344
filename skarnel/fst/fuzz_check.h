// What both FST fuzz targets do with a reader that opened: stream every key (they must strictly
// increase), look the keys up again, stream between bounds. Fuzz targets only.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "skarnel/fst/fst.h"

namespace skarnel::fst::fuzzing {

inline void walk(FstStream& s, std::vector<std::string>* keys) {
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

inline void exercise(const FstReader& r, std::string_view probe) {
  std::vector<std::string> keys;
  auto all = r.range().into_stream();
  walk(*all, &keys);
  for (const auto& k : keys) (void)r.get(k);
  (void)r.get(probe);
  (void)r.empty_key_output();
  if (keys.size() >= 2) {
    auto s = r.range().gt(keys[0]).le(keys.back()).into_stream();
    walk(*s, nullptr);
  }
}

}  // namespace skarnel::fst::fuzzing
