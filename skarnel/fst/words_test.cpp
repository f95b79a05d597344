// The transducer against std::map over the system word list: every lookup, absent keys, random
// ranges and a union of two halves.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "skarnel/fst/fst.h"
#include "skarnel/fst/test_words.h"

namespace skarnel::fst {
namespace {

using testing::dictionary_words;

// The map and the transducer are filled from the same pairs, so the map gives the expected answer
// for every lookup and range.
struct WordFst {
  std::map<std::string, uint64_t> model;
  FstReader fst;
};

// Index 14 gets the word's hash and index 15 gets plain 15. The hash may differ between standard
// libraries, so tests compare with the model and not with fixed numbers.
uint64_t output_of(const std::string& w, size_t i) {
  // Mixed widths: ordinals for most keys, large values for some, so outputs move between levels.
  return i % 7 == 0 ? std::hash<std::string>{}(w) : i;
}

// Built once, on first use, and shared by the tests that compare with the map. The word list is
// already sorted and free of duplicates, so the items go to the builder in key order.
const WordFst& word_fst() {
  static const WordFst wf = [] {
    WordFst r;
    std::vector<std::pair<std::string, uint64_t>> items;
    const auto& words = dictionary_words();
    for (size_t i = 0; i < words.size(); ++i) {
      items.push_back({words[i], output_of(words[i], i)});
      r.model.emplace(words[i], items.back().second);
    }
    r.fst = *FstReader::open(*build_fst(items));
    return r;
  }();
  return wf;
}

std::vector<std::pair<std::string, uint64_t>> drain_words(FstStream& s) {
  std::vector<std::pair<std::string, uint64_t>> out;
  for (;;) {
    auto item = s.next();
    EXPECT_TRUE(item.has_value());
    if (!item || !*item) break;
    out.push_back({std::string((*item)->key.begin(), (*item)->key.end()), (*item)->output});
  }
  return out;
}

// Each probe is a near miss of a real key, but it may be a key itself: cutting "cats" gives "cat".
// The expected result is therefore looked up in the model. Words are never empty, so the length
// minus one cannot wrap.
TEST(FstWords, EveryKeyAndAbsentNeighbours) {
  SKIP_WITHOUT_WORDS();
  const auto& [model, fst] = word_fst();
  EXPECT_EQ(fst.len(), model.size());
  for (const auto& [k, v] : model) {
    ASSERT_EQ(fst.get(k).value(), v) << k;
    for (std::string probe : {k + "\x01", k + "zz", k.substr(0, k.size() - 1)}) {
      std::optional<uint64_t> want;
      if (auto it = model.find(probe); it != model.end()) want = it->second;
      ASSERT_EQ(fst.get(probe).value(), want) << probe;
    }
  }
  auto all = fst.range().into_stream();
  const auto streamed = drain_words(*all);
  // The map iterates in byte order, so comparing whole lists checks the stream's order as well as
  // its content.
  const std::vector<std::pair<std::string, uint64_t>> want(model.begin(), model.end());
  EXPECT_TRUE(streamed == want);
}

TEST(FstWords, RandomRangesAgreeWithMap) {
  SKIP_WITHOUT_WORDS();
  const auto& [model, fst] = word_fst();
  const auto& words = dictionary_words();
  std::mt19937 rng(12345);
  // Draws a whole word, a prefix of one (possibly empty), a word with a letter added, or a word
  // with its last byte raised, so bounds fall both on keys and between them.
  auto bound = [&]() {
    std::string w = words[rng() % words.size()];
    switch (rng() % 4) {
      case 0:
        return w;
      case 1:
        return w.substr(0, rng() % (w.size() + 1));
      case 2:
        return w + char('a' + rng() % 26);
      default:
        w.back() = char(w.back() + 1);
        return w;
    }
  };
  for (int round = 0; round < 150; ++round) {
    std::string lo = bound(), hi = bound();
    // Every third round keeps the bounds as drawn, so a crossed range can occur. The model loop
    // then stops at its first key, and the stream must be empty too.
    if (round % 3 != 0 && hi < lo) std::swap(lo, hi);
    if (round % 3 == 1 && hi.size() > 2) hi = lo + "~";  // keep most ranges short
    const bool lo_inc = rng() % 2, hi_inc = rng() % 2;
    FstStreamBuilder b = fst.range();
    lo_inc ? b.ge(lo) : b.gt(lo);
    hi_inc ? b.le(hi) : b.lt(hi);
    auto s = b.into_stream();
    const auto got = drain_words(*s);
    std::vector<std::pair<std::string, uint64_t>> want;
    // An inclusive start takes the first key not below the bound; an exclusive one takes the first
    // key above it.
    for (auto it = lo_inc ? model.lower_bound(lo) : model.upper_bound(lo);
         it != model.end() && (hi_inc ? it->first <= hi : it->first < hi); ++it)
      want.push_back(*it);
    ASSERT_EQ(got, want) << (lo_inc ? "[" : "(") << lo << ", " << hi << (hi_inc ? "]" : ")");
  }
}

TEST(FstWords, UnionOfHalves) {
  SKIP_WITHOUT_WORDS();
  const auto& words = dictionary_words();
  std::vector<std::pair<std::string, uint64_t>> even, odd;
  // Despite the names, indices 0, 3, 6 go to one list and 1, 2, 4, 5 to the other.
  for (size_t i = 0; i < words.size(); ++i) (i % 3 ? odd : even).push_back({words[i], i});
  // Some keys in both, with their own outputs.
  for (size_t i = 0; i < odd.size(); i += 5) even.push_back({odd[i].first, 1});
  // The shared keys were appended at the end, out of order, so the list is sorted again before it
  // is built.
  std::sort(even.begin(), even.end());
  FstOpBuilder op;
  op.push(FstReader::open(*build_fst(even))->range().into_stream());
  op.push(FstReader::open(*build_fst(odd))->range().into_stream());
  FstUnion u = op.union_();
  size_t n = 0, both = 0;
  std::string prev;
  for (;; ++n) {
    auto item = u.next();
    ASSERT_TRUE(item.has_value());
    if (!*item) break;
    std::string k((*item)->key.begin(), (*item)->key.end());
    // Keys must rise strictly, so a shared key emitted twice instead of merged fails here.
    ASSERT_TRUE(n == 0 || prev < k);
    prev = k;
    both += (*item)->outputs.size() == 2;
  }
  EXPECT_EQ(n, words.size());
  // Every fifth entry from index 0 is shared, which is the size divided by five, rounded up: 11
  // entries share indices 0, 5 and 10, and (11 + 4) / 5 is 3.
  EXPECT_EQ(both, (odd.size() + 4) / 5);
}

}  // namespace
}  // namespace skarnel::fst
