// Test helper: the system word list, sorted bytewise without duplicates, or empty when missing.
#pragma once

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace skarnel::fst::testing {

inline constexpr const char* kWordsPath = "/usr/share/dict/words";

inline const std::vector<std::string>& dictionary_words() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w;
    std::ifstream in(kWordsPath);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) w.push_back(line);
    std::sort(w.begin(), w.end());  // std::string compares as unsigned bytes
    w.erase(std::unique(w.begin(), w.end()), w.end());
    return w;
  }();
  return words;
}

#define SKIP_WITHOUT_WORDS()                               \
  if (::skarnel::fst::testing::dictionary_words().empty()) \
  GTEST_SKIP() << ::skarnel::fst::testing::kWordsPath      \
               << " is missing (package wamerican); the word-list tests need it"

}  // namespace skarnel::fst::testing
