/*
 * Checks the scorers that merge several document streams, and the functions that choose which of
 * them to build for a given list. Hand-made lists with known documents and scores pin down
 * advance, seek, probes, batch fills and counts, and a seeded random run compares seeking with a
 * map of expected sums. The choice tests look at the kind or concrete type that comes back. The
 * last test compares batch operations of unions, an intersection, an exclusion and an
 * optional-clause scorer with a plain walk, building a new scorer for each operation because
 * reading one uses it up.
 */
#include "skarnel/query/union/union.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "skarnel/query/test_util.h"

namespace skarnel::query {
namespace {

using testing::drain;
using testing::TermFixture;
using testing::vec;

// Zero adds nothing to a sum, so the scores expected below are the plain sums of what the matching
// scorers give.
const CombinerFactory kZero = [] { return 0.0f; };

template <class... T>
std::vector<BoxedScorer> list(T&&... s) {
  // Filled by a fold over push_back, in argument order, because a braced initializer list would
  // have to copy its elements and a box made from a unique_ptr can only be moved.
  std::vector<BoxedScorer> v;
  (v.push_back(std::forward<T>(s)), ...);
  return v;
}

using SumUnion = BufferedUnion<BoxedScorer, Sum>;

TEST(BufferedUnion, DocumentsAndScoresByCombiner) {
  // Only document 5 is in both lists, so its score is 2 + 4 = 6, while 1 and 9 keep the score of
  // their one scorer.
  SumUnion sum(list(vec({1, 5}, {1.0f, 2.0f}), vec({5, 9}, {4.0f, 8.0f})), kZero, 100);
  std::vector<std::pair<DocId, Score>> seen;
  default_for_each(sum, [&](DocId d, Score s) { seen.emplace_back(d, s); });
  EXPECT_EQ(seen, (std::vector<std::pair<DocId, Score>>{{1, 1.0f}, {5, 6.0f}, {9, 8.0f}}));
  // Unscored must ignore the inputs: document 1 would give 1 anyway, but 5 carries a 2 in the
  // first list and still has to read 1.
  BufferedUnion<BoxedScorer, Unscored> flat(list(vec({1, 5}, {1.0f, 2.0f}), vec({5, 9})), kZero, 100);
  for (DocId d = flat.doc(); d != TERMINATED; d = flat.advance()) EXPECT_EQ(flat.score(), 1.0f);
}

TEST(BufferedUnion, WindowsStartAtTheSmallestDocument) {
  // The long gap between the two documents must be crossed by a single advance, without stopping
  // on an id that no scorer holds.
  SumUnion u(list(vec({0, 10000}, {1.0f, 3.0f})), kZero, 20000);
  EXPECT_EQ(u.doc(), 0u);
  EXPECT_EQ(u.advance(), 10000u);
  EXPECT_EQ(u.score(), 3.0f);
  EXPECT_EQ(u.advance(), TERMINATED);
  // With nothing in any scorer the union stands at TERMINATED from the start, before any advance.
  SumUnion empty(list(vec({}), vec({})), kZero, 10);
  EXPECT_EQ(empty.doc(), TERMINATED);
}

TEST(BufferedUnion, SeeksNearAndFar) {
  struct Case {
    DocId target;
    DocId expected;
    Score score;
  };
  // Documents 1..3 and 6000 in one scorer, 2, 3, 4100 and 6000 in the other.
  const Case cases[] = {
      {3, 3, 2.0f}, {4, 4100, 1.0f}, {5000, 6000, 2.0f}, {6000, 6000, 2.0f}, {6001, TERMINATED, 0.0f},
  };
  // Each case gets a new union, so each seek starts from document 1. Target 4 is held by nobody
  // and lands on 4100, which only the second scorer has (1.0); 5000 lands on 6000, which both have
  // (1 + 1 = 2). A score is read only when the union stands on a document.
  for (const auto& c : cases) {
    SumUnion u(list(vec({1, 2, 3, 6000}), vec({2, 3, 4100, 6000})), kZero, 10000);
    EXPECT_EQ(u.seek(c.target), c.expected) << c.target;
    if (c.expected != TERMINATED) {
      EXPECT_EQ(u.score(), c.score) << c.target;
    }
  }
  // A target inside the window that nobody holds lands on the next document of the window, and
  // the accumulators of skipped documents do not leak into later ones.
  SumUnion u(
      list(vec({1, 70, 200, 4200}, {1.0f, 1.0f, 1.0f, 1.0f}), vec({70, 130, 4200}, {2.0f, 2.0f, 2.0f})),
      kZero, 10000);
  // This skips 70, whose sum would be 1 + 2 = 3. Document 130 is in the second list only, so
  // anything other than 2 means that scores of a skipped document were mixed in.
  EXPECT_EQ(u.seek(100), 130u);
  EXPECT_EQ(u.score(), 2.0f);
  EXPECT_EQ(u.seek(131), 200u);
  EXPECT_EQ(u.score(), 1.0f);
  // Document 4200 is in both lists, so the sum is again 1 + 2 = 3, even though the seeks before it
  // passed over documents of each scorer.
  EXPECT_EQ(u.advance(), 4200u);
  EXPECT_EQ(u.score(), 3.0f);
  SumUnion p(list(vec({3, 8})), kZero, 10);
  // A probe that misses leaves the union on document 3; the probe that hits 8 also moves it there.
  EXPECT_EQ(p.seek_probe(TERMINATED), SeekProbe::not_found(TERMINATED));
  EXPECT_EQ(p.doc(), 3u);
  EXPECT_EQ(p.seek_probe(8), SeekProbe::make_found());
  EXPECT_EQ(p.doc(), 8u);
}

TEST(BufferedUnion, FillBufferAndCountMatchAdvance) {
  std::vector<DocId> a, b;
  // Odd multiples of 3 go to one scorer and even ones to the other, so neighbours in the union 0,
  // 3, ..., 297 come from different scorers.
  for (DocId d = 0; d < 100; ++d) (d % 2 ? a : b).push_back(d * 3);
  SumUnion u(list(vec(a), vec(b)), kZero, 1000);
  std::array<DocId, 64> buf;
  // A full buffer leaves the union on the first document not yet handed out, 64 * 3 = 192. The
  // second call returns the other 100 - 64 = 36, and a short count marks the end; a further call
  // returns 0.
  EXPECT_EQ(u.fill_buffer(buf), 64u);
  EXPECT_EQ(buf[63], 63u * 3);
  EXPECT_EQ(u.doc(), 64u * 3);
  EXPECT_EQ(u.fill_buffer(buf), 36u);
  EXPECT_EQ(buf[35], 99u * 3);
  EXPECT_EQ(u.fill_buffer(buf), 0u);
  // 5,000 documents spread over two windows.
  std::vector<DocId> many;
  for (DocId d = 0; d < 5000; ++d) many.push_back(d * 2);
  // The 5000 documents are all even, so document 1 adds one more: 5001. Counting runs the union to
  // its end, which is why advance afterwards gives TERMINATED.
  SumUnion c(list(vec(many), vec({1})), kZero, 10000);
  EXPECT_EQ(c.count_including_deleted(), 5001u);
  EXPECT_EQ(c.advance(), TERMINATED);
}

TEST(BufferedUnion, SizeHintAndCost) {
  // Spread beyond the first window, so both stay in play after it.
  std::vector<DocId> fifty(50);
  for (DocId d = 0; d < 50; ++d) fifty[d] = d * 100;
  // The hint is the 0.64 worked out below times a max_doc of 100. The cost is the sum over both
  // scorers, 50 + 50, with no allowance for their shared documents.
  SumUnion u(list(vec(fifty), vec(fifty)), kZero, 100);
  EXPECT_EQ(u.size_hint(), 64u);  // 1 - 0.6 x 0.6
  EXPECT_EQ(u.cost(), 100u);
  // A max_doc of 0 must give a hint of 0, even though the scorer itself holds 50 documents.
  SumUnion none(list(vec(fifty)), kZero, 0);
  EXPECT_EQ(none.size_hint(), 0u);
}

TEST(BufferedUnion, RandomAgainstASetModel) {
  std::mt19937 rng(3);
  for (int round = 0; round < 40; ++round) {
    // Maps each document to the sum of its scores over all parts; an ordered map, so that
    // lower_bound gives the answer a seek should give.
    std::map<DocId, Score> model;
    std::vector<BoxedScorer> parts;
    const int n = 1 + rng() % 4;
    for (int i = 0; i < n; ++i) {
      std::set<DocId> docs;
      const int count = rng() % 300;
      // The set drops repeated ids and sorts the rest, so each scorer gets strictly ascending
      // documents. A count of 0 is possible and makes an empty scorer.
      for (int k = 0; k < count; ++k) docs.insert(rng() % 20000);
      std::vector<DocId> v(docs.begin(), docs.end());
      std::vector<Score> s;
      for (DocId d : v) {
        // Scores are whole numbers from 1 to 8 and there are at most four parts, so sums stay at
        // or below 32. Floats hold these exactly, and the comparison with EXPECT_EQ does not
        // depend on the order of addition.
        s.push_back(static_cast<Score>(1 + rng() % 8));
        model[d] = s.back() + model[d];
      }
      parts.push_back(vec(v, s));
    }
    SumUnion u(std::move(parts), kZero, 20000);
    auto it = model.begin();
    DocId target = 0;
    // Steps of 0 to 699 mix short moves with long jumps. The first target may lie before the first
    // document, where the seek has to stay put; later targets are past the last answer because of
    // the got + 1. The loop condition matters only for an empty model, as otherwise the break ends
    // the round once TERMINATED was checked.
    while (it != model.end()) {
      target += rng() % 700;
      it = model.lower_bound(target);
      const DocId got = u.seek(target);
      if (it == model.end()) {
        EXPECT_EQ(got, TERMINATED);
        break;
      }
      ASSERT_EQ(got, it->first);
      EXPECT_EQ(u.score(), it->second);
      target = got + 1;
    }
  }
}

TEST(MinMatchUnion, MinimumAndScores) {
  // Scores are distinct powers of two, so a sum shows which scorers took part. Document 1 has one
  // match and is skipped; 2 gives 2 + 8 = 10; 3 gives 4 + 16 + 32 = 52.
  MinMatchUnion<Sum> u(list(vec({1, 2, 3}, {1, 2, 4}), vec({2, 3}, {8, 16}), vec({3}, {32})), 2, 0.0f);
  EXPECT_EQ(u.doc(), 2u);
  EXPECT_EQ(u.score(), 10.0f);
  EXPECT_EQ(u.advance(), 3u);
  EXPECT_EQ(u.score(), 52.0f);
  EXPECT_EQ(u.advance(), TERMINATED);
  MinMatchUnion<Unscored> flat(list(vec({1, 2}), vec({2})), 2, 0.0f);
  EXPECT_EQ(flat.doc(), 2u);
  EXPECT_EQ(flat.score(), 1.0f);
  // Two scorers can never supply three matches, so the union is at its end at once. The size hint
  // still says 1: it is an estimate and must not be read as a count.
  MinMatchUnion<Sum> too_many(list(vec({1}), vec({1})), 3, 0.0f);
  EXPECT_EQ(too_many.doc(), TERMINATED);
  EXPECT_EQ(too_many.size_hint(), 1u);
  // A list of one gives back that scorer itself, not wrapped in a union, even with a minimum of 2.
  auto single = min_match_union<Sum>(list(vec({4})), 2, kZero);
  EXPECT_NE(dynamic_cast<testing::VecScorer*>(single.get()), nullptr);
}

TEST(UnionChoice, ByScorerKinds) {
  TermFixture with({{"a", {1, 2}}, {"b", {2, 3}}}, 10);
  TermFixture without({{"a", {1, 2}}, {"b", {2, 3}}}, 10, schema::IndexRecordOption::Basic);
  struct Case {
    const char* name;
    std::vector<BoxedScorer> scorers;
    CombinedScorer::Kind kind;
    size_t terms;
  };
  // Only terms that carry frequencies stay a list of terms, and even a single one does. Terms
  // without them, or a term next to another kind of scorer, are combined into one boxed scorer and
  // leave the term list empty.
  std::vector<Case> cases;
  cases.push_back({"one all", list(std::make_unique<AllScorer>(4)), CombinedScorer::Kind::Boxed, 0});
  cases.push_back({"one term", list(with.boxed("a")), CombinedScorer::Kind::UnionOfTerms, 1});
  cases.push_back(
      {"two terms", list(with.boxed("a"), with.boxed("b")), CombinedScorer::Kind::UnionOfTerms, 2});
  cases.push_back({"one term without freqs", list(without.boxed("a")), CombinedScorer::Kind::Boxed, 0});
  cases.push_back(
      {"two without freqs", list(without.boxed("a"), without.boxed("b")), CombinedScorer::Kind::Boxed, 0});
  cases.push_back({"mixed", list(with.boxed("a"), vec({5})), CombinedScorer::Kind::Boxed, 0});
  for (auto& c : cases) {
    auto r = scorer_union<Sum>(std::move(c.scorers), kZero, 10);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.terms.size(), c.terms) << c.name;
  }
  auto one = scorer_union<Sum>(list(without.boxed("a")), kZero, 10);
  EXPECT_NE(dynamic_cast<TermScorer*>(one.boxed.get()), nullptr);
  // The exact template type matters here: the union must be over TermScorer itself, which shows
  // that the boxes were opened when the whole list consists of terms.
  auto two = scorer_union<Unscored>(list(without.boxed("a"), without.boxed("b")), kZero, 10);
  EXPECT_NE((dynamic_cast<BufferedUnion<TermScorer, Unscored>*>(two.boxed.get())), nullptr);
  auto mixed = scorer_union<Sum>(list(with.boxed("a"), vec({5})), kZero, 10);
  EXPECT_EQ(drain(*mixed.boxed), (std::vector<DocId>{1, 2, 5}));
}

TEST(UnionChoice, IntoBoxedAndUnionWithAllDocs) {
  TermFixture fx({{"a", {1, 2}}, {"b", {2, 3}}}, 10);
  // A combined scorer may still be a bare list of terms. into_boxed builds the real scorer for it,
  // and the two calls differ only in kind: the same terms give {1, 2, 3} as a union and {2} as an
  // intersection.
  auto u = into_boxed<Sum>(
      CombinedScorer::union_of_terms(unbox_term_scorers(list(fx.boxed("a"), fx.boxed("b")))), kZero, 10);
  EXPECT_EQ(drain(*u), (std::vector<DocId>{1, 2, 3}));
  auto i = into_boxed<Sum>(
      CombinedScorer::intersection_of_terms(unbox_term_scorers(list(fx.boxed("a"), fx.boxed("b")))), kZero,
      10);
  EXPECT_EQ(drain(*i), (std::vector<DocId>{2}));

  // Without scoring, a union with all documents is simply all documents, so the inner scorer is
  // dropped.
  auto unscored = union_with_all_docs<Sum>(CombinedScorer::of(vec({2})), 1, 5, 5, kZero, false);
  EXPECT_NE(dynamic_cast<AllScorer*>(unscored.boxed.get()), nullptr);
  // With scoring the inner scorer has to stay: each document gets 1 from the all-documents part,
  // and document 2 gets 4 + 1 = 5.
  auto scored = union_with_all_docs<Sum>(CombinedScorer::of(vec({2}, {4.0f})), 1, 5, 5, kZero, true);
  std::vector<std::pair<DocId, Score>> seen;
  default_for_each(*scored.boxed, [&](DocId d, Score s) { seen.emplace_back(d, s); });
  EXPECT_EQ(seen,
            (std::vector<std::pair<DocId, Score>>{{0, 1.0f}, {1, 1.0f}, {2, 5.0f}, {3, 1.0f}, {4, 1.0f}}));
  // A second argument of 0 adds no all-documents part, and the scorer comes back unchanged.
  auto kept = union_with_all_docs<Sum>(CombinedScorer::of(vec({2})), 0, 5, 5, kZero, true);
  EXPECT_NE(dynamic_cast<testing::VecScorer*>(kept.boxed.get()), nullptr);
}

TEST(UnionChoiceDeathTest, EmptyListStops) {
  // The statement runs in a child process that must die with this message. The pattern is a
  // regular expression, hence the escaped parentheses.
  EXPECT_DEATH(scorer_union<Sum>({}, kZero, 10), "assertion failed: !scorers.is_empty\\(\\)");
}

}  // namespace
}  // namespace skarnel::query

namespace skarnel::query {
namespace {

// Every combining scorer's batch operations agree with walking it by advance.
TEST(CombiningScorers, BatchOperationsAgreeWithAdvance) {
  std::mt19937 rng(21);
  // Draws until n distinct ids are found, so n must not exceed max or the loop would never end;
  // the largest request here is 6000 out of 12000.
  auto random_set = [&](uint32_t n, uint32_t max) {
    std::set<DocId> s;
    while (s.size() < n) s.insert(rng() % max);
    return std::vector<DocId>(s.begin(), s.end());
  };
  const uint32_t max_doc = 12000;
  std::vector<std::vector<DocId>> sets;
  for (uint32_t n : {3000u, 2500u, 400u, 64u, 6000u}) sets.push_back(random_set(n, max_doc));
  using Make = std::function<BoxedScorer()>;
  // Factories rather than scorers, since each check below needs one that still stands at its first
  // document.
  const std::vector<std::pair<const char*, Make>> kinds = {
      {"buffered union",
       [&] {
         return BoxedScorer(
             std::make_unique<SumUnion>(list(vec(sets[0]), vec(sets[2]), vec(sets[3])), kZero, max_doc));
       }},
      {"unscored union",
       [&] {
         return BoxedScorer(std::make_unique<BufferedUnion<BoxedScorer, Unscored>>(
             list(vec(sets[1]), vec(sets[3])), kZero, max_doc));
       }},
      {"min-match union",
       [&] {
         return BoxedScorer(
             std::make_unique<MinMatchUnion<Sum>>(list(vec(sets[0]), vec(sets[1]), vec(sets[4])), 2, 0.0f));
       }},
      {"dense intersection",
       [&] { return intersect_scorers(list(vec(sets[0]), vec(sets[4]), vec(sets[1])), max_doc); }},
      {"exclusion",
       [&] { return BoxedScorer(std::make_unique<Exclusion<BoxedScorer>>(vec(sets[4]), vec(sets[0]))); }},
      {"required plus optional",
       [&] { return BoxedScorer(std::make_unique<RequiredPlusOptional>(vec(sets[1]), vec(sets[2]))); }},
  };
  // 12000 / 8 + 1 = 1501 bytes give 12008 bits, enough for each id below max_doc.
  std::vector<uint8_t> alive_bytes(max_doc / 8 + 1);
  for (auto& b : alive_bytes) b = static_cast<uint8_t>(rng());
  const AliveBitSet alive{alive_bytes};
  for (const auto& [name, make] : kinds) {
    auto walked = make();
    const auto expected = drain(*walked);
    // An empty walk would let the comparisons below pass without testing anything.
    ASSERT_FALSE(expected.empty()) << name;
    auto buffered = make();
    std::vector<DocId> runs;
    default_for_each_no_score(*buffered,
                              [&](std::span<const DocId> r) { runs.insert(runs.end(), r.begin(), r.end()); });
    EXPECT_EQ(runs, expected) << name;
    auto windowed = make();
    std::vector<DocId> bits;
    // Bit i % 64 of word i / 64 stands for document start + i, so start + 70 is bit 6 of word 1.
    // The words are zeroed for each window, and windows are visited in ascending order, which
    // leaves the collected ids sorted like the walk.
    for (DocId start = 0; start < max_doc; start += kBitsetWindow) {
      std::array<uint64_t, 16> words{};
      windowed->fill_bitset_block(start, words);
      for (DocId i = 0; i < kBitsetWindow; ++i) {
        if ((words[i / 64] >> (i % 64)) & 1) bits.push_back(start + i);
      }
    }
    EXPECT_EQ(bits, expected) << name;
    size_t alive_count = 0;
    for (DocId d : expected) alive_count += alive.is_alive(d);
    EXPECT_EQ(make()->count(alive), alive_count) << name;
    EXPECT_EQ(make()->count_including_deleted(), expected.size()) << name;
    // A probe at TERMINATED answers its lower bound and moves nothing.
    auto probed = make();
    const DocId first = probed->doc();
    EXPECT_EQ(probed->seek_probe(TERMINATED), SeekProbe::not_found(TERMINATED)) << name;
    EXPECT_EQ(probed->doc(), first) << name;
    // Seeking to every 97th document lands where the walk says.
    auto sought = make();
    // Where documents are more than 97 apart, a target can lie at or before the current document;
    // the seek must then stay. Once the end is reached, later seeks must keep answering
    // TERMINATED.
    for (DocId t = 0; t < max_doc; t += 97) {
      const auto next = std::lower_bound(expected.begin(), expected.end(), t);
      ASSERT_EQ(sought->seek(t), next == expected.end() ? TERMINATED : *next) << name << " " << t;
    }
  }
}

}  // namespace
}  // namespace skarnel::query
