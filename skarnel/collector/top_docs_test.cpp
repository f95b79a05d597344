/*
 * Checks score selection at three levels: the per-segment heap and the merging buffer fed by hand,
 * and whole searches over small indexes built in the test. The hand-fed cases fix how thresholds
 * move and where ties and NaN end up. The searches confirm that the same order holds once
 * segments, deletes and scoring are involved.
 */
#include "skarnel/collector/top_docs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "skarnel/core/test_index.h"
#include "skarnel/query/term_query.h"
#include "skarnel/reader/index_reader.h"

namespace skarnel::collector {
namespace {

constexpr Score kNaN = std::numeric_limits<Score>::quiet_NaN();

// Sorted because the heap's internal order is no part of what the tests promise.
std::vector<DocId> docs_of(const TopScoreHeap& heap) {
  std::vector<DocId> out;
  for (const auto& e : heap.entries()) out.push_back(e.doc);
  std::sort(out.begin(), out.end());
  return out;
}

// The returned threshold stays at its lowest value until the second push fills the heap. Doc 3
// then evicts doc 1, and 0.6 becomes the worst score kept.
TEST(TopScoreHeap, ThresholdsAndKeptDocs) {
  TopScoreHeap heap(2);
  EXPECT_EQ(heap.push(1, 0.5f), kLowestScore);
  EXPECT_EQ(heap.push(2, 0.7f), 0.5f);
  EXPECT_EQ(heap.push(3, 0.6f), 0.6f);
  EXPECT_EQ(docs_of(heap), (std::vector<DocId>{2, 3}));

  // A tie with the threshold does not enter a full heap: the lower doc ids stay.
  TopScoreHeap ties(2);
  ties.push(4, 1.0f);
  ties.push(5, 1.0f);
  EXPECT_EQ(ties.push(6, 1.0f), 1.0f);
  EXPECT_EQ(docs_of(ties), (std::vector<DocId>{4, 5}));
}

TEST(TopScoreHeap, DeletedDocsLeaveHeapAndThresholdAlone) {
  TopScoreHeap heap(1);
  EXPECT_EQ(heap.push_alive(0, 2.0f, false), kLowestScore);
  EXPECT_TRUE(heap.entries().empty());
  EXPECT_EQ(heap.push_alive(1, 1.0f, true), 1.0f);
  // Although 9.0 would win the single place, the deleted doc gets back the 1.0 left by doc 1.
  EXPECT_EQ(heap.push_alive(2, 9.0f, false), 1.0f);
  EXPECT_EQ(docs_of(heap), (std::vector<DocId>{1}));
}

TEST(TopScoreHeap, NaNRanksBelowEveryNumber) {
  // A heap full of NaN hands out a threshold every number beats, and numbers replace the NaNs.
  TopScoreHeap heap(2);
  heap.push(0, kNaN);
  const Score t = heap.push(1, kNaN);
  EXPECT_TRUE(0.0f > t && -1e30f > t);
  // This replaces one of the two NaNs, so the root is still NaN and even -5.0 gets in next. With
  // both places held by numbers, the threshold becomes -5.0.
  heap.push(2, 0.25f);
  EXPECT_EQ(heap.push(3, -5.0f), -5.0f);
  EXPECT_EQ(docs_of(heap), (std::vector<DocId>{2, 3}));
  // A NaN never displaces a number.
  EXPECT_EQ(heap.push(4, kNaN), -5.0f);
  EXPECT_EQ(docs_of(heap), (std::vector<DocId>{2, 3}));
}

// `std::sort` and `std::nth_element` have undefined behavior without a strict weak order, and a
// bare `>` on scores containing NaN is not one. The loops test every pair and triple for
// irreflexivity, asymmetry and transitivity.
TEST(RanksBefore, IsAStrictWeakOrderWithNaN) {
  const std::vector<ScoredAddress> xs = {
      {kNaN, {0, 1}},
      {1.0f, {0, 2}},
      {kNaN, {0, 0}},
      {1.0f, {0, 1}},
      {-std::numeric_limits<Score>::infinity(), {1, 0}},
      {2.0f, {1, 3}},
      {0.0f, {0, 9}},
      {-0.0f, {0, 8}},
  };
  for (const auto& a : xs) {
    EXPECT_FALSE(ranks_before(a, a));
    for (const auto& b : xs) {
      if (ranks_before(a, b)) EXPECT_FALSE(ranks_before(b, a));
      for (const auto& c : xs) {
        if (ranks_before(a, b) && ranks_before(b, c)) EXPECT_TRUE(ranks_before(a, c));
      }
    }
  }
  auto sorted = xs;
  std::sort(sorted.begin(), sorted.end(), ranks_before);
  // 0.0 and -0.0 compare equal, so their addresses decide and {0, 8} precedes {0, 9}. Negative
  // infinity is still a number and ranks ahead of both NaNs, which are themselves ordered by
  // address.
  const std::vector<DocAddress> want = {{1, 3}, {0, 1}, {0, 2}, {0, 8}, {0, 9}, {1, 0}, {0, 0}, {0, 1}};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(sorted[i].address, want[i]) << i;
  EXPECT_TRUE(std::isnan(sorted.back().score));
}

TEST(TopNComputer, MergeCutsAndOrders) {
  struct Case {
    const char* name;
    size_t top_n;
    std::vector<ScoredAddress> pushes;
    std::vector<DocAddress> want;
  };
  // The first case fills the buffer of two without a cut during the pushes, so the final cut
  // compares addresses and the lower segment wins. In the second, pushing 3.0 forces a cut that
  // sets the threshold to 1.0, and the last entry is turned away on score alone. In the third,
  // four entries fit in a buffer of six, leaving the trimming to the end.
  const std::vector<Case> cases = {
      {"tie across segments keeps the lower ordinal", 1, {{1.0f, {1, 0}}, {1.0f, {0, 5}}}, {{0, 5}}},
      {"equal to the threshold after a cut is dropped even with a smaller address",
       1,
       {{1.0f, {1, 1}}, {1.0f, {1, 2}}, {3.0f, {1, 3}}, {1.0f, {0, 0}}},
       {{1, 3}}},
      {"NaN goes last",
       3,
       {{kNaN, {0, 0}}, {0.5f, {0, 1}}, {kNaN, {0, 2}}, {2.0f, {1, 0}}},
       {{1, 0}, {0, 1}, {0, 0}}},
      {"nothing", 4, {}, {}},
  };
  for (const auto& c : cases) {
    TopNComputer top(c.top_n);
    for (const auto& p : c.pushes) top.push(p.score, p.address);
    const auto got = std::move(top).into_sorted_vec();
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].address, c.want[i]) << c.name << " " << i;
  }
}

TEST(TopNComputerDeathTest, LimitZeroStops) {
  // The death test runs the call in a child process, so the abort does not end the test program,
  // and it matches the message on stderr.
  EXPECT_DEATH(TopDocs::with_limit(0), "Limit must be greater than 0");
}

using testing::kBody;
using testing::TestIndex;

// Each test commits before it builds this reader.
reader::IndexReader manual_reader(const TestIndex& t) {
  auto r = reader::reader_builder(t.index()).reload_mode(reader::ReloadMode::Manual).build();
  EXPECT_TRUE(r.has_value()) << r.error().display();
  return std::move(*r);
}

query::TermQuery term(std::string_view text) {
  return query::TermQuery(schema::Term::from_field_text(kBody, text), schema::IndexRecordOption::WithFreqs);
}

TEST(TopDocs, SameScoresKeepTheSmallestAddresses) {
  TestIndex t;
  // Equal-length documents: every hit of "x" scores the same.
  t.add_segment({{"x a"}, {"x b"}, {"y c"}, {"x d"}});
  t.add_segment({{"x e"}, {"x f"}});
  t.commit();
  auto searcher = manual_reader(t).searcher();
  // Segment 0 offers docs 0, 1 and 3, and segment 1 offers two more. The five entries tie on
  // score, so the addresses alone pick the three from segment 0.
  auto top = searcher.search(term("x"), TopDocs::with_limit(3));
  ASSERT_TRUE(top.has_value()) << top.error().display();
  ASSERT_EQ(top->size(), 3u);
  EXPECT_EQ((*top)[0].address, (DocAddress{0, 0}));
  EXPECT_EQ((*top)[1].address, (DocAddress{0, 1}));
  EXPECT_EQ((*top)[2].address, (DocAddress{0, 3}));
  EXPECT_EQ((*top)[0].score, (*top)[2].score);

  // With limit 1 each segment keeps its own doc 0, and the merge has to choose between them by
  // segment ordinal.
  auto one = searcher.search(term("x"), TopDocs::with_limit(1));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ((*one)[0].address, (DocAddress{0, 0}));
}

TEST(TopDocs, DeletedDocsNeverAppearAndCountsSkipThem) {
  TestIndex t;
  // Doc 0 would score highest (the term three times in a short body).
  t.add_segment({{"z z z"}, {"z q q q q q"}, {"z r r r r r r"}, {"q"}}, {0});
  t.commit();
  auto searcher = manual_reader(t).searcher();
  // A limit above the number of matches means the heap never fills, so a missing doc 0 is due to
  // its deletion and not to a lost comparison.
  auto top = searcher.search(term("z"), TopDocs::with_limit(10));
  ASSERT_TRUE(top.has_value());
  ASSERT_EQ(top->size(), 2u);
  EXPECT_EQ((*top)[0].address, (DocAddress{0, 1}));
  EXPECT_EQ((*top)[1].address, (DocAddress{0, 2}));
  // The collector and the query's own `count` are both asked, so the two ways of counting must
  // agree on skipping the deleted doc.
  EXPECT_EQ(searcher.search(term("z"), Count()).value(), 2u);
  EXPECT_EQ(term("z").count(searcher).value(), 2u);
}

TEST(TopDocs, NoMatchesAndNoSegmentsGiveEmptyLists) {
  // An index with no segments leaves the merge without any lists, whereas the second index below
  // has a segment that matches nothing.
  TestIndex empty;
  empty.commit();
  auto s0 = manual_reader(empty).searcher();
  EXPECT_TRUE(s0.search(term("x"), TopDocs::with_limit(5)).value().empty());
  EXPECT_EQ(s0.search(term("x"), Count()).value(), 0u);

  TestIndex t;
  t.add_segment({{"a"}, {"b"}});
  t.commit();
  EXPECT_TRUE(manual_reader(t).searcher().search(term("nothing"), TopDocs::with_limit(5)).value().empty());
}

}  // namespace
}  // namespace skarnel::collector
