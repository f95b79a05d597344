/*
 * Checks the pruning procedures against scores worked out the slow way from the test corpus. The
 * single-term test goes through the searcher and demands the same addresses and scores in the same
 * order. The union and the intersection are called directly on the term scorers of segment 0, with
 * a top-k heap feeding the threshold back through the callback. The remaining tests fix the edges:
 * thresholds equal to a bound or to a score, exhausted scorers, and too few scorers.
 */
#include "skarnel/query/block_wand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "skarnel/collector/top_docs.h"
#include "skarnel/core/test_corpus.h"
#include "skarnel/query/term_query.h"
#include "skarnel/reader/index_reader.h"

namespace skarnel::query {
namespace {

using collector::ScoredAddress;
using collector::TopDocs;
using schema::IndexRecordOption;
using testing::Corpus;
using testing::kBody;
using testing::TestIndex;

// The reader is built with manual reload, so the test has to commit its documents before calling
// this.
core::Searcher searcher_of(const TestIndex& t) {
  auto r = reader::reader_builder(t.index()).reload_mode(reader::ReloadMode::Manual).build();
  EXPECT_TRUE(r.has_value()) << r.error().display();
  return r->searcher();
}

// Asks for frequencies, which the expected BM25 scores depend on.
TermQuery body_term(std::string_view text) {
  return TermQuery(schema::Term::from_field_text(kBody, text), IndexRecordOption::WithFreqs);
}

// Long postings (several 128-doc blocks per term) so that whole blocks are skipped.
Corpus big_corpus(uint32_t seed) { return Corpus::random(seed, 2, 700, 40); }

// Runs the whole path from query to collector over all segments. The limits reach from a single
// hit, where pruning bites hardest, to 2000, where the expected count is capped by the number of
// matches.
TEST(BlockWand, SingleTermTopKEqualsExhaustiveScoring) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    TestIndex t;
    const auto corpus = big_corpus(seed);
    corpus.write(t);
    const auto searcher = searcher_of(t);
    for (const auto& w : testing::corpus_words()) {
      std::vector<ScoredAddress> all;
      // A score of zero is how the corpus helper shows that the word is absent from the document.
      for (uint32_t s = 0; s < corpus.segments.size(); ++s)
        for (uint32_t d = 0; d < corpus.segments[s].size(); ++d)
          if (float score = corpus.bm25(w, s, d); score != 0.0f) all.push_back({score, {s, d}});
      // Ties have to be ordered the way the collector orders them, or the address comparison below
      // would fail on equal scores.
      std::sort(all.begin(), all.end(), collector::ranks_before);
      for (size_t k : {1u, 7u, 50u, 2000u}) {
        auto top = searcher.search(body_term(w), TopDocs::with_limit(k));
        ASSERT_TRUE(top.has_value());
        const size_t n = std::min(k, all.size());
        ASSERT_EQ(top->size(), n) << w << " k=" << k;
        for (size_t i = 0; i < n; ++i) {
          EXPECT_EQ((*top)[i].address, all[i].address) << seed << " " << w << " k=" << k << " #" << i;
          // Compared exactly: one term gives one product, with no order of addition that could
          // change the last bits.
          EXPECT_EQ((*top)[i].score, all[i].score);
        }
      }
    }
  }
}

// Builds one scorer per word over segment 0, unboosted. A word whose specialized scorer is of
// another type is left out, so the result can be shorter than the word list and callers that need
// two must check.
std::vector<postings::TermScorer> term_scorers(const core::Searcher& searcher,
                                               const std::vector<std::string>& words) {
  std::vector<postings::TermScorer> out;
  for (const auto& w : words) {
    auto weight = body_term(w).specialized_weight(EnableScoring::enabled_from_searcher(searcher)).value();
    auto v = weight.specialized_scorer(searcher.segment_reader(0), 1.0f).value();
    if (auto* s = std::get_if<postings::TermScorer>(&v)) out.push_back(std::move(*s));
  }
  return out;
}

struct Hit {
  DocId doc;
  Score score;
};

// Runs a procedure into a top-k heap and checks the callback contract on the way.
std::vector<Hit> collect_top(size_t k, const std::function<void(const PruningCallback&)>& run) {
  collector::TopScoreHeap heap(k);
  // Must equal the threshold passed to the procedure under test, since the first callback is
  // checked against it.
  Score threshold = collector::kLowestScore;
  DocId last = 0;
  // Document 0 is a valid first hit, and comparing it with the initial last of 0 would fail, so
  // the order check starts with the second hit.
  bool any = false;
  run([&](DocId d, Score s) {
    EXPECT_GT(s, threshold);
    if (any) EXPECT_GT(d, last);
    any = true;
    last = d;
    // The heap's answer serves twice: the procedure prunes by it, and the next callback must beat
    // it.
    threshold = heap.push(d, s);
    return threshold;
  });
  std::vector<Hit> out;
  for (const auto& e : heap.entries()) out.push_back({e.doc, e.score});
  // Sorted by score alone, so hits with equal scores come in no particular order.
  std::sort(out.begin(), out.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
  return out;
}

// The k best sums over one segment, all terms required or any.
std::vector<Score> exhaustive(const Corpus& c, const std::vector<std::string>& words, bool all_required,
                              size_t k) {
  std::vector<Score> out;
  for (size_t d = 0; d < c.segments[0].size(); ++d) {
    Score sum = 0.0f;
    size_t present = 0;
    for (const auto& w : words) {
      const float s = c.bm25(w, 0, d);
      // Presence is counted apart from the sum, because the sum alone cannot tell whether all the
      // words were there.
      if (s != 0.0f) ++present;
      sum += s;
    }
    if (present == words.size() || (!all_required && present > 0)) out.push_back(sum);
  }
  // Sorting through reverse iterators puts the highest sums first, so the resize keeps the k best.
  std::sort(out.rbegin(), out.rend());
  if (out.size() > k) out.resize(k);
  return out;
}

// Sums are taken in the procedure's own term order, so they may differ from ours in the last bits.
void expect_same_top(const Corpus& c, const std::vector<std::string>& words, bool all_required,
                     const std::vector<Hit>& got, size_t k) {
  const auto want = exhaustive(c, words, all_required, k);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    // Only the score at each rank is compared with the expected list, because near-equal sums may
    // swap documents between the two ways of adding.
    EXPECT_NEAR(got[i].score, want[i], 1e-4f * std::abs(want[i])) << i;
    Score own = 0.0f;
    // Recomputes the score from the reported document itself, which catches a right score attached
    // to a wrong document.
    for (const auto& w : words) own += c.bm25(w, 0, got[i].doc);
    EXPECT_NEAR(got[i].score, own, 1e-4f * std::abs(own));
  }
}

// Both procedures run on the same words and limits, so their results are held against one corpus.
// Scorers are built afresh for each run because a run uses them up.
TEST(BlockWand, UnionAndIntersectionTopKEqualExhaustiveScoring) {
  const std::vector<std::vector<std::string>> queries = {
      {"alpha", "beta"}, {"gamma", "zeta", "theta"}, {"alpha", "kappa"}, {"beta", "delta", "eps", "eta"}};
  for (uint32_t seed : {11u, 12u}) {
    TestIndex t;
    const auto corpus = big_corpus(seed);
    corpus.write(t);
    const auto searcher = searcher_of(t);
    for (const auto& words : queries) {
      for (size_t k : {1u, 10u, 300u}) {
        SCOPED_TRACE(words[0] + " k=" + std::to_string(k));
        auto u = collect_top(k, [&](const PruningCallback& cb) {
          block_wand_union(term_scorers(searcher, words), collector::kLowestScore, cb);
        });
        expect_same_top(corpus, words, false, u, k);
        auto scorers = term_scorers(searcher, words);
        // The intersection aborts on fewer than two scorers, so such a word list is tested as a
        // union only.
        if (scorers.size() < 2) continue;
        auto x = collect_top(k, [&](const PruningCallback& cb) {
          block_wand_intersection(std::move(scorers), collector::kLowestScore, cb);
        });
        expect_same_top(corpus, words, true, x, k);
      }
    }
  }
}

TEST(BlockWand, ThresholdEdges) {
  TestIndex t;
  const auto corpus = big_corpus(5);
  corpus.write(t);
  const auto searcher = searcher_of(t);
  // Counts callbacks. Returning the score just seen as the new threshold means that each further
  // call needs a strictly higher score.
  auto calls = [&](const std::function<void(const PruningCallback&)>& run) {
    int n = 0;
    run([&](DocId, Score s) {
      ++n;
      return s;
    });
    return n;
  };
  auto scorers = term_scorers(searcher, {"alpha", "beta"});
  // Read before the scorers are moved into the union below.
  const Score bound = scorers[0].max_score() + scorers[1].max_score();
  // At the sum of the upper bounds nothing can be reported.
  EXPECT_EQ(calls([&](const PruningCallback& cb) { block_wand_union(std::move(scorers), bound, cb); }), 0);
  EXPECT_EQ(calls([&](const PruningCallback& cb) {
              block_wand_intersection(term_scorers(searcher, {"alpha", "beta"}), bound, cb);
            }),
            0);
  // All scorers exhausted: nothing; one live scorer: exactly the single-term procedure.
  auto exhausted = term_scorers(searcher, {"alpha", "beta"});
  // Seeking to TERMINATED puts a scorer past its last document, as if it had been read to the end.
  for (auto& s : exhausted) s.seek(TERMINATED);
  EXPECT_EQ(calls([&](const PruningCallback& cb) { block_wand_union(std::move(exhausted), -1.0f, cb); }), 0);
  auto one_live = term_scorers(searcher, {"alpha", "beta"});
  one_live[1].seek(TERMINATED);
  auto single = term_scorers(searcher, {"alpha"});
  // The threshold of -1 lies below any BM25 score, so the first match of the live term is reported
  // in both runs.
  const int via_union =
      calls([&](const PruningCallback& cb) { block_wand_union(std::move(one_live), -1.0f, cb); });
  const int direct =
      calls([&](const PruningCallback& cb) { block_wand_single_scorer(single[0], -1.0f, cb); });
  EXPECT_EQ(via_union, direct);
  // Guards the equality above against passing with zero calls on both sides.
  EXPECT_GT(direct, 0);
  // A doc whose score equals the threshold is not reported: with the threshold pinned at the best
  // score, the best doc itself never comes back.
  auto best = collect_top(1, [&](const PruningCallback& cb) {
    auto s = term_scorers(searcher, {"gamma"});
    block_wand_single_scorer(s[0], collector::kLowestScore, cb);
  });
  ASSERT_EQ(best.size(), 1u);
  // A fresh scorer is needed, as the one used to find the best score has already moved on.
  auto again = term_scorers(searcher, {"gamma"});
  // The inner callback always returns the best score, so the threshold cannot drift. A single call
  // would mean that an equal score had been let through.
  EXPECT_EQ(calls([&](const PruningCallback& cb) {
              block_wand_single_scorer(again[0], best[0].score, [&](DocId d, Score s) {
                cb(d, s);
                return best[0].score;
              });
            }),
            0);
}

// One document with one word gives a single scorer. The count is checked before any threshold
// test, so the 0.0 has no influence. The parentheses are escaped because the expected message is a
// regular expression.
TEST(BlockWandDeathTest, IntersectionNeedsTwoScorers) {
  TestIndex t;
  t.add_segment({{"a"}});
  t.commit();
  const auto searcher = searcher_of(t);
  EXPECT_DEATH(block_wand_intersection(term_scorers(searcher, {"a"}), 0.0f, [](DocId, Score s) { return s; }),
               "assertion failed: scorers.len\\(\\) >= 2");
}

}  // namespace
}  // namespace skarnel::query
