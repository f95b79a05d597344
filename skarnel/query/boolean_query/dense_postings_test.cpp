// Boolean queries over terms that fill whole postings blocks (runs of consecutive documents, term
// frequency 1), whose blocks pack to zero bytes: the fixed cases and random trees against the
// brute-force model.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "skarnel/collector/top_docs.h"
#include "skarnel/core/test_corpus.h"
#include "skarnel/query/boolean_query/boolean_query.h"
#include "skarnel/query/boolean_query/test_boolean_model.h"
#include "skarnel/query/regex_query/regex_query.h"
#include "skarnel/query/term_query.h"

namespace skarnel::query {
namespace {

using collector::ScoredAddress;
using collector::TopDocs;
using skarnel::testing::Corpus;
using skarnel::testing::kBody;
using skarnel::testing::TestIndex;
using testing::ModelOccur;
using testing::ModelTree;

// Turns a model tree into a real query, works out that tree's hits by brute force, and checks that
// the engine returns the same documents, scores and count. to_query and model_hits both walk one
// ModelTree, and expect_like_model compares their results. The searcher must read an index written
// from the same Corpus the model scans, because hits are matched by segment and document number.
// Fixed trees and seeded random trees take this path. The regex case builds its query by hand and
// states its hits directly, since a model leaf can only be a word.
std::unique_ptr<Query> to_query(const ModelTree& t) {
  if (t.is_leaf()) {
    return std::make_unique<TermQuery>(schema::Term::from_field_text(kBody, t.word),
                                       schema::IndexRecordOption::WithFreqs);
  }
  std::vector<BooleanQuery::Clause> clauses;
  for (const auto& [occur, c] : t.clauses) {
    const Occur o = occur == ModelOccur::Must     ? Occur::Must
                    : occur == ModelOccur::Should ? Occur::Should
                                                  : Occur::MustNot;
    clauses.emplace_back(o, to_query(c));
  }
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

// The model's hits of a tree, best first.
std::vector<ScoredAddress> model_hits(const ModelTree& t, const Corpus& corpus) {
  std::vector<ScoredAddress> out;
  for (uint32_t s = 0; s < corpus.segments.size(); ++s) {
    for (uint32_t d = 0; d < corpus.segments[s].size(); ++d) {
      const auto& words = corpus.segments[s][d];
      // The set answers only whether a word is present, so a repeated word counts once for
      // matching.
      const testing::DocWords set(words.begin(), words.end());
      // model_score requires a matching document, so this test has to come first.
      if (!testing::model_matches(t, set)) continue;
      const double score =
          testing::model_score(t, set, [&](const std::string& w) { return corpus.bm25(w, s, d); });
      out.push_back({static_cast<Score>(score), {s, d}});
    }
  }
  // Sorts with the collector's own comparison, so that position i here can be compared with
  // position i of the engine's list.
  std::sort(out.begin(), out.end(), collector::ranks_before);
  return out;
}

// One generator runs through all segments, so the scattered words differ between them while the
// position-based runs of "a", "b" and "c" repeat. The same seed gives the same corpus.
Corpus dense_corpus(uint32_t seed, size_t segments, uint32_t docs_per_segment) {
  std::mt19937 rng(seed);
  Corpus c;
  for (size_t s = 0; s < segments; ++s) c.segments.push_back(testing::dense_run_docs(rng, docs_per_segment));
  return c;
}

// Every hit and the top 10 match the model; the count does too.
void expect_like_model(const core::Searcher& searcher, const Query& q, const ModelTree& t,
                       const Corpus& corpus, const std::string& what) {
  const auto want = model_hits(t, corpus);
  auto count = q.count(searcher);
  ASSERT_TRUE(count.has_value()) << what << ": " << count.error().display();
  EXPECT_EQ(*count, want.size()) << what;
  // The second limit is one above the hit count, so nothing is cut off and a surplus hit would
  // show up in the size check. With 4 hits the limits are 10 and 5, and both return the full list.
  for (size_t k : {size_t{10}, want.size() + 1}) {
    auto got = searcher.search(q, TopDocs::with_limit(k));
    ASSERT_TRUE(got.has_value()) << what << ": " << got.error().display();
    const size_t n = std::min(k, want.size());
    ASSERT_EQ(got->size(), n) << what << " top " << k;
    // Equal model scores may rank either way after float rounding: compare the scores in order and
    // the set of documents of the full list.
    for (size_t i = 0; i < n; ++i) {
      // The tolerance is absolute up to a score of 1 and relative above it: 1e-4 for a score of
      // 0.5, 5e-4 for a score of 5.
      ASSERT_NEAR((*got)[i].score, want[i].score, 1e-4 * std::max(1.0f, want[i].score))
          << what << " top " << k << " #" << i;
    }
    // Only a full list has a fixed set of documents. A top 10 may be cut inside a group of equal
    // scores, where either document is a valid tenth hit.
    if (k > want.size()) {
      auto key = [](const ScoredAddress& a) { return std::pair(a.address.segment_ord, a.address.doc_id); };
      std::vector<std::pair<uint32_t, uint32_t>> a, b;
      for (const auto& h : *got) a.push_back(key(h));
      for (const auto& h : want) b.push_back(key(h));
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b) << what;
    }
  }
}

ModelTree leaf(const std::string& w) { return ModelTree{w, {}}; }
// Needs at least one clause, because a tree with an empty clause list is taken for a leaf.
ModelTree node(std::vector<std::pair<ModelOccur, ModelTree>> clauses) {
  return ModelTree{"", std::move(clauses)};
}

TEST(DensePostings, MustNotAndShouldOverAFullTerm) {
  // 300 docs all with "a", every third also with "b".
  Corpus corpus;
  auto& seg = corpus.segments.emplace_back();
  for (uint32_t i = 0; i < 300; ++i)
    seg.push_back(i % 3 == 0 ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"a"});
  TestIndex t;
  corpus.write(t);
  const auto searcher = skarnel::testing::manual_searcher(t);
  // "b" is in 100 documents (0, 3, ... 297), each of which also has "a". The four trees therefore
  // match 0, 100, 100 and 300 documents; in the second, "a" changes only the scores.
  const ModelTree cases[] = {
      node({{ModelOccur::Must, leaf("b")}, {ModelOccur::MustNot, leaf("a")}}),
      node({{ModelOccur::Must, leaf("b")}, {ModelOccur::Should, leaf("a")}}),
      node({{ModelOccur::Must, leaf("a")}, {ModelOccur::Must, leaf("b")}}),
      node({{ModelOccur::Should, leaf("a")}, {ModelOccur::Should, leaf("b")}}),
  };
  // The temporary query lives until the call returns, which is as long as the helper uses it.
  for (const auto& c : cases)
    expect_like_model(searcher, *to_query(c), c, corpus, testing::model_json(c, "body"));
}

TEST(DensePostings, IntersectionWithAUnionOfATermAndARegex) {
  // "alpha" in all 10,000 docs; "beta" in two; "zzz" beside the first. The union's window seek
  // moves "alpha" from one zero-byte block into another.
  Corpus corpus;
  auto& seg = corpus.segments.emplace_back();
  for (uint32_t i = 0; i < 10'000; ++i) {
    auto& d = seg.emplace_back(std::vector<std::string>{"alpha"});
    if (i == 3000 || i == 8961) d.push_back("beta");
    if (i == 3000) d.push_back("zzz");
  }
  TestIndex t;
  corpus.write(t);
  const auto searcher = skarnel::testing::manual_searcher(t);
  // Built from the inside out: "beta" is required together with a union of "alpha" and the regex.
  // The union matches all documents, so "beta" alone decides the two hits and the union only adds
  // to their scores.
  std::vector<BooleanQuery::Clause> inner;
  inner.emplace_back(Occur::Should, to_query(leaf("alpha")));
  inner.emplace_back(Occur::Should, std::make_unique<RegexQuery>(*RegexQuery::from_pattern("zz.*", kBody)));
  std::vector<BooleanQuery::Clause> outer;
  outer.emplace_back(Occur::Must, to_query(leaf("beta")));
  outer.emplace_back(Occur::Must, std::make_unique<BooleanQuery>(std::move(inner)));
  const BooleanQuery q(std::move(outer));
  auto top = searcher.search(q, TopDocs::with_limit(10));
  ASSERT_TRUE(top.has_value()) << top.error().display();
  ASSERT_EQ(top->size(), 2u);
  // The shorter doc 8961 ranks first. Both carry "alpha"'s score; the regex adds 1.0 to doc 3000.
  EXPECT_EQ((*top)[0].address.doc_id, 8961u);
  EXPECT_EQ((*top)[1].address.doc_id, 3000u);
  EXPECT_NEAR((*top)[0].score, corpus.bm25("beta", 0, 8961) + corpus.bm25("alpha", 0, 8961), 1e-4);
  EXPECT_NEAR((*top)[1].score, corpus.bm25("beta", 0, 3000) + corpus.bm25("alpha", 0, 3000) + 1.0f, 1e-4);
  auto count = q.count(searcher);
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 2u);
}

TEST(DensePostings, RandomTreesAgreeWithTheModel) {
  for (uint32_t seed : {7u, 8u}) {
    // With 1500 documents per segment, "b" fills documents 100 to 449 and 750 to 1311, and "e" is
    // in all of the first 214.
    const Corpus corpus = dense_corpus(seed, 2, 1500);
    TestIndex t;
    corpus.write(t);
    const auto searcher = skarnel::testing::manual_searcher(t);
    // Trees come from their own fixed seed, so a failing tree turns up again on the next run, and
    // its JSON is in the failure message.
    std::mt19937 rng(seed * 101);
    for (int i = 0; i < 200; ++i) {
      // Boolean nodes nest at most three deep with one to four clauses each. A node may hold only
      // MustNot clauses, which matches nothing in the model, and the engine has to agree.
      const ModelTree tree = testing::random_tree(rng, testing::dense_run_words(), 3);
      expect_like_model(searcher, *to_query(tree), tree, corpus, testing::model_json(tree, "body"));
      // A failed ASSERT inside the helper leaves only the helper, so the loop has to stop itself
      // here.
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace skarnel::query
