// Scoring of one folded name against the query words of the name search.
// Thread-safe: pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::index {

struct QueryWords {
  std::vector<std::string> words;  // folded
  bool loose = false;              // at least 3 non-space characters
};

QueryWords prepare_query(std::string_view query);

inline bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The leftmost occurrence of `w` (not empty) in `name`, or npos. Names are short: a plain loop
// beats the library's calls, and it is inlined where names are scored by the thousand.
inline size_t find_word(std::string_view name, std::string_view w) {
  if (w.size() > name.size()) return std::string_view::npos;
  const char first = w[0];
  const char* s = name.data();
  const size_t last = name.size() - w.size();
  for (size_t i = 0; i <= last; ++i) {
    if (s[i] != first) continue;
    size_t k = 1;
    while (k < w.size() && s[i + k] == w[k]) ++k;
    if (k == w.size()) return i;
  }
  return std::string_view::npos;
}

// The score of a name holding every word (at least 200 per word), else 0.
inline uint32_t strong_score(std::string_view name, const std::vector<std::string>& words) {
  uint32_t sum = 0;
  for (const auto& w : words) {
    const size_t at = find_word(name, w);
    if (at == std::string_view::npos) return 0;
    if (at == 0)
      sum += name.size() == w.size() ? 1000 : 600;
    else
      sum += ascii_alnum(name[at - 1]) ? 200 : 400;
  }
  return sum + (name.size() <= 100 ? static_cast<uint32_t>(100 - name.size()) : 0);
}

// 0: no hit; >= 200: every word occurs; 1..150: in-order character match only.
uint32_t score_name(std::string_view folded, const QueryWords& q);

}  // namespace tolvenar::index
