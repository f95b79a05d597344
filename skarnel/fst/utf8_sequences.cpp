// Split of a scalar-value range into UTF-8 byte-range sequences: first by encoded length, then at
// the boundaries of continuation bytes, until every byte position of the range varies on its own.
#include "skarnel/fst/regex_syntax.h"
#include "skarnel/common/utf8.h"

namespace skarnel::fst::regex_syntax {
namespace {

constexpr uint32_t kMaxOfLength[] = {0x7F, 0x7FF, 0xFFFF};

}  // namespace

void utf8_sequences(uint32_t lo, uint32_t hi, std::vector<Utf8Sequence>& out) {
  if (hi > 0x10FFFF) hi = 0x10FFFF;
  std::vector<std::pair<uint32_t, uint32_t>> todo;
  todo.push_back({lo, hi});
  while (!todo.empty()) {
    auto [s, e] = todo.back();
    todo.pop_back();
    for (;;) {
      if (s > e) break;
      if (s < 0xD800 && e > 0xDFFF) {
        todo.push_back({0xE000, e});
        e = 0xD7FF;
        continue;
      }
      if (s >= 0xD800 && s <= 0xDFFF) s = 0xE000;
      if (e >= 0xD800 && e <= 0xDFFF) e = 0xD7FF;
      if (s > e) break;
      bool split = false;
      for (uint32_t max : kMaxOfLength) {
        if (s <= max && max < e) {
          todo.push_back({max + 1, e});
          e = max;
          split = true;
          break;
        }
      }
      if (split) continue;
      for (int i = 1; i < 4 && !split; ++i) {
        const uint32_t m = (1u << (6 * i)) - 1;
        if ((s & ~m) != (e & ~m)) {
          if ((s & m) != 0) {
            todo.push_back({(s | m) + 1, e});
            e = s | m;
            split = true;
          } else if ((e & m) != m) {
            todo.push_back({e & ~m, e});
            e = (e & ~m) - 1;
            split = true;
          }
        }
      }
      if (split) continue;
      Utf8Sequence seq;
      uint8_t a[4], b[4];
      seq.len = utf8::encode(s, a);
      utf8::encode(e, b);
      for (uint8_t k = 0; k < seq.len; ++k) seq.ranges[k] = {a[k], b[k]};
      out.push_back(seq);
      break;
    }
  }
}

}  // namespace skarnel::fst::regex_syntax
