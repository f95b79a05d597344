#include "index/search.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "index/fold.h"

namespace tolvenar::index {

bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Names are short: a plain loop beats the library's calls.
size_t find_word(std::string_view name, std::string_view w) {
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

QueryWords prepare_query(std::string_view query) {
  QueryWords q;
  std::string folded = fold_for_search(query);
  const auto* s = reinterpret_cast<const uint8_t*>(folded.data());
  const auto n = static_cast<int32_t>(folded.size());
  int32_t pos = 0;
  size_t visible = 0;
  std::string cur;
  while (pos < n) {
    int32_t start = pos;
    UChar32 c;
    U8_NEXT(s, pos, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      if (!cur.empty()) q.words.push_back(std::move(cur));
      cur.clear();
      continue;
    }
    ++visible;
    cur.append(folded, start, pos - start);
  }
  if (!cur.empty()) q.words.push_back(std::move(cur));
  q.loose = visible >= 3;
  return q;
}

uint32_t score_name(std::string_view name, const QueryWords& q) {
  uint32_t sum = 0;
  bool all = true;
  for (const auto& w : q.words) {
    size_t at = find_word(name, w);
    if (at == std::string_view::npos) {
      all = false;
      break;
    }
    if (at == 0)
      sum += name.size() == w.size() ? 1000 : 600;
    else
      sum += ascii_alnum(name[at - 1]) ? 200 : 400;
  }
  if (all) return sum + (name.size() <= 100 ? static_cast<uint32_t>(100 - name.size()) : 0);
  if (!q.loose) return 0;
  uint32_t score = 0;
  size_t pos = 0;
  for (const auto& w : q.words) {
    uint32_t run = 0;
    for (char b : w) {
      if (pos >= name.size()) return 0;
      size_t f = name.find(b, pos);
      if (f == std::string_view::npos) return 0;
      if (f == pos && pos != 0) {
        score += run + 2;
        ++run;
        ++pos;
      } else {
        score += 1;
        run = 0;
        pos = f + 1;
      }
    }
  }
  return std::min<uint32_t>(score, 150);
}

}  // namespace tolvenar::index
