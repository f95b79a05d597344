/*
 * Splits a query into folded words and scores a name against them. A name holding every word gets
 * the strong score; otherwise, given three visible characters, the words' bytes are looked for in
 * order.
 */
#include "index/search.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "index/fold.h"

namespace tolvenar::index {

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
  if (const uint32_t strong = strong_score(name, q.words)) return strong;
  if (!q.loose) return 0;
  uint32_t score = 0;
  size_t pos = 0;
  for (const auto& w : q.words) {
    uint32_t run = 0;
    for (char b : w) {
      if (pos >= name.size()) return 0;
      size_t f = name.find(b, pos);
      if (f == std::string_view::npos) return 0;
      // A byte right after the previous hit earns more as the run grows: "repdf" in "report.pdf"
      // scores 1+2+3+1+2 = 9.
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
  // The cap stays below 200, the least that one found word adds to a strong score.
  return std::min<uint32_t>(score, 150);
}

}  // namespace tolvenar::index
