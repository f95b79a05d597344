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

// The leftmost occurrence of `w` (not empty) in `name`, or npos.
size_t find_word(std::string_view name, std::string_view w);
bool ascii_alnum(char c);

// 0: no hit; >= 200: every word occurs; 1..150: in-order character match only.
uint32_t score_name(std::string_view folded, const QueryWords& q);

}  // namespace tolvenar::index
