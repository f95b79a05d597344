/*
 * Tests for intersect_scorers and for the scorers that combine others: Intersection, Exclusion and
 * RequiredPlusOptional. Most cases build small vector scorers with known docs and scores, combine
 * them, and compare the documents, scores, probes or counts with values worked out by hand. Two
 * tests use pseudo-random lists instead and check against std::set_intersection or against scores
 * summed from separate term scorers. Scorers are consumed as they are walked or counted, so a
 * check that needs a fresh cursor builds its scorer again.
 */
#include "skarnel/query/intersection/intersection.h"

#include <gtest/gtest.h>

#include <random>

#include "skarnel/query/bitset/bitset.h"
#include "skarnel/query/test_util.h"

namespace skarnel::query {
namespace {

using testing::drain;
using testing::TermFixture;
using testing::vec;
using testing::VecScorer;

// BoxedScorer is a move-only unique_ptr and a braced vector initialiser would copy its elements,
// so the fold pushes each argument by move, in the order given.
template <class... T>
std::vector<BoxedScorer> list(T&&... s) {
  std::vector<BoxedScorer> v;
  (v.push_back(std::forward<T>(s)), ...);
  return v;
}

// No parts give an EmptyScorer, and a single part comes back as the very same object with no
// wrapper. Parts that share no document are already replaced by an EmptyScorer when the
// intersection is built.
TEST(IntersectScorers, EmptyOneAndDisjoint) {
  auto empty = intersect_scorers({}, 10);
  EXPECT_NE(dynamic_cast<EmptyScorer*>(empty.get()), nullptr);
  BoxedScorer one = vec({1, 2});
  Scorer* raw = one.get();
  EXPECT_EQ(intersect_scorers(list(std::move(one)), 10).get(), raw);
  auto disjoint = intersect_scorers(list(vec({1, 3}), vec({2, 4})), 10);
  EXPECT_NE(dynamic_cast<EmptyScorer*>(disjoint.get()), nullptr);
}

TEST(IntersectScorers, OrdersByCostStably) {
  // Costs 30, 10, 20: left is the cost-10 scorer, right the cost-20 one.
  auto a = std::make_unique<VecScorer>(std::vector<DocId>{5}, std::vector<Score>{1.0f}, 30);
  auto b = std::make_unique<VecScorer>(std::vector<DocId>{5}, std::vector<Score>{2.0f}, 10);
  auto c = std::make_unique<VecScorer>(std::vector<DocId>{5}, std::vector<Score>{4.0f}, 20);
  auto s = intersect_scorers(list(std::move(a), std::move(b), std::move(c)), 100);
  // The intersection reports the cost of its cheapest part, 10, whatever position that part had in
  // the list.
  EXPECT_EQ(s->cost(), 10u);
  EXPECT_EQ(s->score(), (2.0f + 4.0f) + 1.0f);
  // Equal costs keep the given order.
  auto x = std::make_unique<VecScorer>(std::vector<DocId>{5}, std::vector<Score>{1.0f}, 7);
  auto y = std::make_unique<VecScorer>(std::vector<DocId>{5}, std::vector<Score>{2.0f}, 7);
  // Moving the unique_ptr leaves the scorer at the same address, so the raw pointer stays usable
  // while t owns it.
  auto* xp = x.get();
  auto t = intersect_scorers(list(std::move(x), std::move(y)), 100);
  xp->advance();  // left is x: the intersection's document follows it
  EXPECT_EQ(t->doc(), TERMINATED);
}

// Only 5 and 7 are in all three lists. On 5 the parts score 4, 64 and 0.25, and the expected sum
// starts the remaining parts from -0.0f, which leaves any addend unchanged, its sign included.
TEST(Intersection, ThreeWayDocumentsAndScore) {
  auto s = intersect_scorers(list(vec({1, 3, 5, 7}, {1, 2, 4, 8}), vec({3, 4, 5, 7}, {16, 32, 64, 128}),
                                  vec({5, 7, 9}, {0.25f, 0.5f, 0.75f})),
                             100);
  EXPECT_EQ(s->doc(), 5u);
  // Costs 4, 4, 3: the third scorer leads; others holds the first.
  EXPECT_EQ(s->score(), (0.25f + 4.0f) + (-0.0f + 64.0f));
  EXPECT_EQ(s->advance(), 7u);
  EXPECT_EQ(s->advance(), TERMINATED);
  EXPECT_EQ(s->doc(), TERMINATED);
}

// A probe that misses returns a lower bound rather than a match, and the scorer must still accept
// a later seek to that bound. Seeking to the current document again must not move past it.
TEST(Intersection, ProbesStopAtTheFirstMiss) {
  auto s = intersect_scorers(list(vec({1, 4, 8, 9}), vec({1, 4, 8, 9}), vec({1, 2, 3, 4, 5, 9})), 100);
  EXPECT_EQ(s->doc(), 1u);
  // 8: left and right contain it, the other (the cost-6 scorer) does not.
  EXPECT_EQ(s->seek_probe(8), SeekProbe::not_found(9));
  EXPECT_EQ(s->seek(9), 9u);
  EXPECT_EQ(s->seek(9), 9u);
  EXPECT_EQ(s->seek_probe(TERMINATED), SeekProbe::not_found(TERMINATED));
  // Right exhausted: advance ends the intersection.
  auto t = intersect_scorers(list(vec({2, 3}), vec({2})), 100);
  EXPECT_EQ(t->advance(), TERMINATED);
  EXPECT_EQ(t->doc(), TERMINATED);
}

// The hint starts from one size and scales it by each further part's share of the segment and by a
// correction factor. For 100 and 50 in 1000 docs that is 100 x 0.05 x 1.2 = 6; for 10 and 900 it
// would be 10.8, so the cap gives 10.
TEST(Intersection, SizeHints) {
  struct Case {
    std::vector<uint32_t> sizes;
    uint32_t num_docs;
    uint32_t expected;
  };
  const Case cases[] = {
      {{100, 50}, 1000, 6},      // 100 x 0.05 x 1.2
      {{1000, 500}, 10000, 60},  // 1000 x 0.05 x 1.2
      {{100, 50, 10}, 1000, 0},  // 6 x 0.01 x 1.1 rounds to 0
      {{100, 50}, 0, 0},         // empty segment
      {{10, 900}, 1000, 10},     // capped by the smallest size
  };
  for (const auto& c : cases) {
    std::vector<BoxedScorer> parts;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      std::vector<DocId> docs(c.sizes[i]);
      // Each list is 0 to size - 1, so all parts share doc 0 and the result is never the
      // EmptyScorer used for disjoint parts.
      for (uint32_t d = 0; d < c.sizes[i]; ++d) docs[d] = d;
      // Costs keep the listed order so the listed first size leads.
      parts.push_back(std::make_unique<VecScorer>(docs, std::vector<Score>{}, i));
    }
    auto s = intersect_scorers(std::move(parts), c.num_docs);
    EXPECT_EQ(s->size_hint(), c.expected) << c.sizes[0] << " " << c.num_docs;
  }
}

// Keeps each doc below max with a chance of about n / max, giving roughly n docs that are
// ascending and unique, as std::set_intersection and the scorers need. The standard fixes the
// output of mt19937, so a seed gives the same lists everywhere.
std::vector<DocId> random_docs(std::mt19937& rng, uint32_t n, uint32_t max) {
  std::vector<DocId> docs;
  for (uint32_t d = 0; d < max; ++d) {
    if (rng() % max < n) docs.push_back(d);
  }
  return docs;
}

TEST(Intersection, DenseAndSparseCountsAgree) {
  std::mt19937 rng(5);
  struct Case {
    uint32_t per_scorer, num_docs, parts;
  };
  // The cases run from dense to nearly disjoint: about 360 shared docs are expected for 600 of
  // 1000 twice, 9 for 600 of 5000 three times, and 0.0001 for 10 of a million twice.
  for (const Case c : {Case{600, 1000, 2}, Case{600, 5000, 3}, Case{10, 1000000, 2}, Case{2000, 3000, 4}}) {
    std::vector<std::vector<DocId>> sets;
    for (uint32_t i = 0; i < c.parts; ++i) sets.push_back(random_docs(rng, c.per_scorer, c.num_docs));
    std::vector<DocId> expected = sets[0];
    for (size_t i = 1; i < sets.size(); ++i) {
      std::vector<DocId> next;
      std::set_intersection(expected.begin(), expected.end(), sets[i].begin(), sets[i].end(),
                            std::back_inserter(next));
      expected = next;
    }
    // Builds new scorers on each call because walking or counting uses them up. The segment size
    // is a parameter so that the same lists can be counted under another size.
    auto make = [&](uint32_t num_docs) {
      std::vector<BoxedScorer> parts;
      for (const auto& s : sets) parts.push_back(vec(s));
      return intersect_scorers(std::move(parts), num_docs);
    };
    auto walked = make(c.num_docs);
    EXPECT_EQ(drain(*walked), expected);
    // The same cursors counted densely and (with a huge segment size) sparsely.
    EXPECT_EQ(make(c.num_docs)->count_including_deleted(), expected.size());
    EXPECT_EQ(make(UINT32_MAX)->count_including_deleted(), expected.size());
    auto counted = make(c.num_docs);
    counted->count_including_deleted();
    EXPECT_EQ(counted->doc(), TERMINATED);
  }
}

// Three term scorers must select the Intersection<TermScorer> instance, while one vector scorer
// among them forces the boxed one.
TEST(Intersection, TermInstanceMatchesTheBoxedOne) {
  std::mt19937 rng(9);
  std::vector<std::pair<std::string, std::vector<DocId>>> terms = {{"a", random_docs(rng, 900, 3000)},
                                                                   {"b", random_docs(rng, 1200, 3000)},
                                                                   {"c", random_docs(rng, 2000, 3000)}};
  TermFixture fx(terms, 3000);
  auto term = intersect_scorers(list(fx.boxed("a"), fx.boxed("b"), fx.boxed("c")), 3000);
  ASSERT_NE(dynamic_cast<Intersection<TermScorer>*>(term.get()), nullptr);
  auto boxed = intersect_scorers(list(fx.boxed("a"), fx.boxed("b"), vec(terms[2].second)), 3000);
  std::vector<std::pair<DocId, Score>> x, y;
  default_for_each(*term, [&](DocId d, Score s) { x.emplace_back(d, s); });
  // The boxed run ends in a plain vector scorer, so it supplies only the documents. Scores are
  // rebuilt from separate term cursors; this one is reused because the documents ascend.
  auto fresh = fx.term("c");
  for (DocId d = boxed->doc(); d != TERMINATED; d = boxed->advance()) {
    fresh.seek(d);
    auto a = fx.term("a");
    a.seek(d);
    auto b = fx.term("b");
    b.seek(d);
    // Float addition is not associative, so the grouping has to match the intersection's for the
    // exact comparison below.
    y.emplace_back(d, (a.score() + b.score()) + (-0.0f + fresh.score()));
  }
  EXPECT_EQ(x, y);
  auto mixed = intersect_scorers(list(fx.boxed("a"), vec(terms[1].second)), 3000);
  EXPECT_NE(dynamic_cast<Intersection<BoxedScorer>*>(mixed.get()), nullptr);
}

// Covers the excluded side as one boxed scorer, a list, an empty list and an unboxed term scorer.
// The constructor must already step off an excluded first doc, so {1, 2, 3} without 1 stands on 2
// before any advance.
TEST(Exclusion, Instances) {
  Exclusion<BoxedScorer> by_one(vec({1, 2, 3, 4}), vec({2, 3}));
  EXPECT_EQ(drain(by_one), (std::vector<DocId>{1, 4}));
  std::vector<BoxedScorer> two;
  two.push_back(vec({2}));
  two.push_back(vec({4}));
  Exclusion<std::vector<BoxedScorer>> by_list(vec({1, 2, 3, 4}), std::move(two));
  EXPECT_EQ(drain(by_list), (std::vector<DocId>{1, 3}));
  Exclusion<std::vector<BoxedScorer>> by_none(vec({1, 2}), {});
  EXPECT_EQ(drain(by_none), (std::vector<DocId>{1, 2}));
  Exclusion<BoxedScorer> first_excluded(vec({1, 2, 3}), vec({1}));
  EXPECT_EQ(first_excluded.doc(), 2u);
  TermFixture fx({{"x", {2, 3, 9}}}, 20);
  Exclusion<TermScorer> by_term(vec({1, 2, 3, 4, 9, 10}), fx.term("x"));
  EXPECT_EQ(drain(by_term), (std::vector<DocId>{1, 4, 10}));
}

TEST(Exclusion, SeekAndProbe) {
  Exclusion<BoxedScorer> e(vec({1, 2, 3, 4, 8}, {1, 2, 3, 4, 8}), vec({2, 3, 8}));
  // Both 2 and 3 are excluded, so the probe passes them and stops on 4, whose score is then
  // readable.
  EXPECT_EQ(e.seek_probe(2), SeekProbe::not_found(4));
  EXPECT_EQ(e.score(), 4.0f);
  EXPECT_EQ(e.seek_probe(4), SeekProbe::make_found());
  // The only later doc, 8, is excluded too, which ends the set.
  EXPECT_EQ(e.seek(5), TERMINATED);
  // An excluded part whose probe misses far ahead is not probed below its bound again.
  Exclusion<BoxedScorer> f(vec({1, 2, 3, 50}), intersect_scorers(list(vec({3, 40, 50}), vec({3, 50})), 100));
  EXPECT_EQ(drain(f), (std::vector<DocId>{1, 2}));
}

// The optional side adds to the score but never adds documents: 3 is absent from the result. On 1
// only the required score counts; on 2 the sum is 2 + 10 = 12, and asking twice must not add it
// twice.
TEST(RequiredPlusOptional, DocumentsOfRequiredScoresAdded) {
  RequiredPlusOptional r(vec({1, 2}, {1.0f, 2.0f}), vec({2, 3}, {10.0f, 30.0f}));
  EXPECT_EQ(r.doc(), 1u);
  EXPECT_EQ(r.score(), 1.0f);
  EXPECT_EQ(r.advance(), 2u);
  EXPECT_EQ(r.score(), 12.0f);
  EXPECT_EQ(r.score(), 12.0f);
  EXPECT_EQ(r.advance(), TERMINATED);
  RequiredPlusOptional c(vec({1, 2, 5}), vec({2, 3}));
  EXPECT_EQ(c.count_including_deleted(), 3u);
}

}  // namespace
}  // namespace skarnel::query
