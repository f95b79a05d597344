/*
 * Checks boolean queries in two ways: random trees against a brute-force model, and hand-worked
 * cases on one small index. The random test draws a Node tree, build turns it into a real query,
 * and Model evaluates the same tree for one document at a time, so expected and actual results
 * come from separate code. The weight's results are then collected through for_each,
 * for_each_no_score, count and for_each_pruning and compared. The edge tests share a fixture with
 * one fixed segment and use the clause helpers to write queries briefly.
 */
#include "skarnel/query/boolean_query/boolean_query.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>

#include "skarnel/core/test_corpus.h"
#include "skarnel/indexer/segment_reader.h"
#include "skarnel/query/regex_query/regex_query.h"
#include "skarnel/query/term_query.h"
#include "skarnel/reader/index_reader.h"

namespace skarnel::query {
namespace {

using skarnel::testing::Corpus;
using skarnel::testing::kBody;
using skarnel::testing::TestDoc;
using skarnel::testing::TestIndex;

// The index must be committed before this call. The reader uses manual reload, and both users take
// the searcher only after their last commit.
core::Searcher searcher_of(const TestIndex& t) {
  auto r = reader::reader_builder(t.index()).reload_mode(reader::ReloadMode::Manual).build();
  EXPECT_TRUE(r.has_value());
  return r->searcher();
}

// Frequencies are requested because the tests compare scores as well as documents.
std::unique_ptr<Query> term(const std::string& w) {
  return std::make_unique<TermQuery>(schema::Term::from_field_text(kBody, w),
                                     schema::IndexRecordOption::WithFreqs);
}

// A query matching every document with 1.0, and one whose weight counts the scorers it made.
class AllDocsWeight final : public Weight {
 public:
  // The counter belongs to the test and must outlive the weight; with null nothing is counted.
  explicit AllDocsWeight(int* made = nullptr) : made_(made) {}
  // The boost is ignored, so these scores stay fixed whatever the enclosing query passes down.
  // Counting happens here, not in weight(), so the counter tells whether a scorer was really
  // opened for a segment.
  std::expected<BoxedScorer, EngineError> scorer(const indexer::SegmentReader& r, Score) const override {
    if (made_) ++*made_;
    return std::make_unique<AllScorer>(r.max_doc());
  }
  std::expected<Explanation, EngineError> explain(const indexer::SegmentReader&, DocId) const override {
    return Explanation("all", 1.0f);
  }

 private:
  int* made_;
};
class AllDocsQuery final : public Query {
 public:
  explicit AllDocsQuery(int* made = nullptr) : made_(made) {}
  // The clone gets the same counter pointer, so scorers made through a copy of the query are
  // counted too.
  std::unique_ptr<Query> box_clone() const override { return std::make_unique<AllDocsQuery>(made_); }
  std::string debug_string() const override { return "AllDocs"; }
  std::expected<std::unique_ptr<Weight>, EngineError> weight(const EnableScoring&) const override {
    return std::make_unique<AllDocsWeight>(made_);
  }

 private:
  int* made_;
};

using Clauses = std::vector<BooleanQuery::Clause>;
// Builds the vector by push_back because a Clause owns a unique_ptr: a braced initializer list has
// const elements, which could only be copied. The comma fold keeps the clauses in argument order.
template <class... T>
Clauses clauses(T&&... c) {
  Clauses v;
  (v.push_back(std::forward<T>(c)), ...);
  return v;
}
BooleanQuery::Clause must(std::unique_ptr<Query> q) { return {Occur::Must, std::move(q)}; }
BooleanQuery::Clause should(std::unique_ptr<Query> q) { return {Occur::Should, std::move(q)}; }
BooleanQuery::Clause must_not(std::unique_ptr<Query> q) { return {Occur::MustNot, std::move(q)}; }

// Collects what the weight reports for one segment, in the order it is reported. Deleted documents
// are not filtered out here.
std::vector<std::pair<DocId, Score>> for_each(const Weight& w, const indexer::SegmentReader& r) {
  std::vector<std::pair<DocId, Score>> out;
  EXPECT_TRUE(w.for_each(r, [&](DocId d, Score s) { out.emplace_back(d, s); }).has_value());
  return out;
}

// Runs the query on segment 0 only, which is enough for the fixture's single segment. With scoring
// false the weight is built without scoring, and the documents should be the same.
std::vector<DocId> docs_of(const Query& q, const core::Searcher& s, bool scoring = true) {
  auto w =
      q.weight(scoring ? EnableScoring::enabled_from_searcher(s) : EnableScoring::disabled_from_searcher(s));
  EXPECT_TRUE(w.has_value());
  std::vector<DocId> out;
  EXPECT_TRUE(
      (*w)->for_each_no_score(s.segment_reader(0),
                              [&](std::span<const DocId> r) { out.insert(out.end(), r.begin(), r.end()); })
          .has_value());
  return out;
}

// ---- a random boolean tree over the corpus words, and its brute-force model ----

struct Node {
  // An empty word marks an inner node, so a node with neither word nor clauses is a boolean query
  // without clauses, not a leaf.
  std::string word;  // a leaf when set
  std::vector<std::pair<Occur, Node>> clauses;
  std::optional<size_t> minimum;  // BooleanQuery::new's rule when absent
};

// Draws a leaf at depth 0 and otherwise one time in three. Plain remainders of mt19937 are used
// instead of the standard distributions, whose results vary between library implementations, so a
// seed gives the same sequence of choices everywhere.
Node random_node(std::mt19937& rng, int depth) {
  const auto& words = skarnel::testing::corpus_words();
  if (depth == 0 || rng() % 3 == 0) return Node{words[rng() % 7], {}, {}};
  Node n;
  // Zero to four clauses, so empty boolean queries are drawn as well.
  const size_t k = rng() % 5;
  for (size_t i = 0; i < k; ++i) {
    const uint32_t r = rng() % 10;
    // Of ten values, five give Should, three Must and two MustNot, which keeps enough trees
    // matching something.
    const Occur o = r < 5 ? Occur::Should : r < 8 ? Occur::Must : Occur::MustNot;
    n.clauses.emplace_back(o, random_node(rng, depth - 1));
  }
  // A third of the inner nodes get an explicit minimum of 0 to 3. It may exceed the number of
  // Should clauses, in which case the node matches nothing.
  if (rng() % 3 == 0) n.minimum = rng() % 4;
  return n;
}

// Without an explicit minimum the one-argument constructor is used, so its default rule is tested
// against the one written out in Model::eval.
std::unique_ptr<Query> build(const Node& n) {
  if (!n.word.empty()) return term(n.word);
  Clauses cs;
  for (const auto& [o, c] : n.clauses) cs.emplace_back(o, build(c));
  if (n.minimum) return std::make_unique<BooleanQuery>(std::move(cs), *n.minimum);
  return std::make_unique<BooleanQuery>(std::move(cs));
}

struct Model {
  const Corpus& corpus;
  size_t seg;

  // Whether the doc matches, its score summed in clause order, and whether that order is the
  // only one (at most two scored parts per node, where float addition commutes).
  struct Eval {
    bool match = false;
    float score = 0.0f;
    bool exact = true;
  };
  // Evaluates the tree recursively for one document. Returning an empty Eval means no match, and a
  // clause that rules the document out ends the node at once.
  Eval eval(const Node& n, size_t doc) const {
    if (!n.word.empty()) {
      const float s = corpus.bm25(n.word, seg, doc);
      // A word matches exactly when its BM25 score is positive, so the score doubles as the match
      // test.
      return {s > 0.0f, s, true};
    }
    size_t num_should = 0;
    for (const auto& [o, _] : n.clauses) num_should += o == Occur::Should;
    // Repeats the constructor's default: two Should clauses give 1, one Must and one Should give
    // 0, no clauses give 0.
    size_t minimum = n.minimum ? *n.minimum : (!n.clauses.empty() && num_should == n.clauses.size() ? 1 : 0);
    if (num_should < minimum) return {};
    const bool moved = num_should == minimum;  // the Should clauses join the Must clauses
    // With two Should clauses and a minimum of 2 both are required, so they are counted in musts
    // and matched_should stays 0. Leaving the minimum at 2 would make the last check below reject
    // every such document.
    if (moved) minimum = 0;
    Eval out;
    size_t musts = 0, matched_should = 0, positive = 0;
    float must_sum = 0.0f, should_sum = 0.0f;
    bool exact = true;
    for (const auto& [o, c] : n.clauses) {
      const Eval e = eval(c, doc);
      // Taken before the MustNot test, so an inexact excluded clause also marks the node inexact.
      // That only loosens the comparison; it cannot cause a false failure.
      exact &= e.exact;
      if (o == Occur::MustNot) {
        if (e.match) return {};
        continue;
      }
      ++positive;
      if (o == Occur::Must || moved) {
        ++musts;
        if (!e.match) return {};
        must_sum += e.score;
      } else if (e.match) {
        ++matched_should;
        should_sum += e.score;
      }
    }
    // Without a required clause at least one Should has to match, even when the minimum is 0. This
    // also makes empty nodes and nodes with only MustNot clauses match nothing.
    if (musts == 0 && matched_should < std::max<size_t>(minimum, 1)) return {};
    if (musts > 0 && matched_should < minimum) return {};
    out.match = true;
    out.score = musts == 0 ? should_sum : matched_should == 0 ? must_sum : must_sum + should_sum;
    // With three scored parts, (a + b) + c and a + (b + c) can round differently, and the scorers
    // may add in another order than this loop. With two parts the sum is the same either way.
    out.exact = exact && positive <= 2;
    return out;
  }
};

// The tolerance is absolute for small scores and relative above 1: 0.00001 at a score of 0.5, but
// 0.0002 at a score of 20.
bool close(float a, float b) { return std::fabs(a - b) <= 1e-5f * std::max(1.0f, std::fabs(b)); }

// The k best of (doc, score) pairs by score, then doc.
std::vector<std::pair<DocId, Score>> top(std::vector<std::pair<DocId, Score>> all, size_t k) {
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (all.size() > k) all.resize(k);
  return all;
}

// Keeps the k best documents while feeding the rising threshold back to the weight, as a top-k
// collector would. k must be at least 1, since worst() needs a non-empty heap when a document is
// replaced.
std::vector<std::pair<DocId, Score>> pruned_top(const Weight& w, const indexer::SegmentReader& r, size_t k) {
  std::vector<std::pair<DocId, Score>> heap;
  // The worst entry has the lowest score and, among equals, the highest document. This is the
  // reverse of the order in top(), so ties are dropped from the end that top() would cut.
  auto worst = [&] {
    return std::min_element(heap.begin(), heap.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second < b.second : a.first > b.first;
    });
  };
  EXPECT_TRUE(w.for_each_pruning(-std::numeric_limits<float>::max(), r, [&](DocId d, Score s) {
                 // The newcomer replaces the worst entry without a comparison. That relies on
                 // for_each_pruning reporting only documents that beat the threshold returned
                 // last.
                 if (heap.size() == k) heap.erase(worst());
                 heap.emplace_back(d, s);
                 // Until k documents are held the lowest float is returned, so nothing may be
                 // pruned yet. From then on a document has to beat the current k-th best.
                 return heap.size() == k ? worst()->second : -std::numeric_limits<float>::max();
               }).has_value());
  return top(heap, k);
}

TEST(BooleanDifferential, RandomTreesAgreeWithBruteForce) {
  const Corpus corpus = Corpus::random(41, 2, 400, 12);
  TestIndex t;
  for (size_t s = 0; s < corpus.segments.size(); ++s) {
    std::vector<TestDoc> docs;
    for (const auto& words : corpus.segments[s]) {
      std::string body;
      for (const auto& w : words) body += (body.empty() ? "" : " ") + w;
      docs.push_back({body, ""});
    }
    // The second segment has deleted documents.
    t.add_segment(docs, s == 1 ? std::vector<uint32_t>{0, 3, 7, 100, 101, 399} : std::vector<uint32_t>{});
  }
  t.commit();
  const auto searcher = searcher_of(t);
  std::mt19937 rng(7);
  int exact_trees = 0;
  for (int round = 0; round < 150; ++round) {
    const Node node = random_node(rng, 3);
    const auto query = build(node);
    auto weight = query->weight(EnableScoring::enabled_from_searcher(searcher));
    ASSERT_TRUE(weight.has_value());
    // The same query with scoring off has to find the same documents, though it may combine its
    // clauses differently.
    auto unscored = query->weight(EnableScoring::disabled_from_searcher(searcher));
    ASSERT_TRUE(unscored.has_value());
    for (size_t seg = 0; seg < corpus.segments.size(); ++seg) {
      const auto& reader = searcher.segment_reader(static_cast<uint32_t>(seg));
      const Model model{corpus, seg};
      std::vector<std::pair<DocId, Score>> expected;
      bool exact = true;
      // Documents are added in corpus order, so the position in the corpus segment is also the
      // document id in the index segment.
      for (size_t d = 0; d < corpus.segments[seg].size(); ++d) {
        const auto e = model.eval(node, d);
        if (!e.match) continue;
        // One inexact match puts the whole segment under the tolerance check. Documents that do
        // not match have no influence.
        exact &= e.exact;
        expected.emplace_back(static_cast<DocId>(d), e.score);
      }
      // Counts pairs of tree and segment, so one tree can add more than one. A segment without
      // matches counts as exact.
      exact_trees += exact;
      const auto got = for_each(**weight, reader);
      // The model knows nothing of deletions, so for_each has to report deleted documents too.
      ASSERT_EQ(got.size(), expected.size()) << query->debug_string();
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].first, expected[i].first) << query->debug_string();
        if (exact) {
          ASSERT_EQ(got[i].second, expected[i].second) << query->debug_string() << " doc " << got[i].first;
        } else {
          ASSERT_TRUE(close(got[i].second, expected[i].second)) << query->debug_string();
        }
      }
      // count: the alive ones.
      size_t alive = 0;
      // count leaves deleted documents out, unlike for_each. A missing bitset means that the
      // segment has no deletions.
      for (const auto& [d, _] : got) alive += !reader.alive_bitset() || reader.alive_bitset()->contains(d);
      EXPECT_EQ((*weight)->count(reader).value(), alive) << query->debug_string();
      EXPECT_EQ((*unscored)->count(reader).value(), alive) << query->debug_string();
      // for_each_no_score, scored and unscored weights alike.
      for (const auto* w : {&**weight, &**unscored}) {
        std::vector<DocId> runs;
        ASSERT_TRUE(w->for_each_no_score(reader, [&](std::span<const DocId> r) {
                       // Documents arrive in runs of at most 64, and the runs joined together must
                       // give the same sequence as for_each.
                       EXPECT_LE(r.size(), 64u);
                       runs.insert(runs.end(), r.begin(), r.end());
                     }).has_value());
        ASSERT_EQ(runs.size(), got.size()) << query->debug_string();
        for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i], got[i].first);
      }
      // Top 10 by pruning against the exhaustive order.
      const auto best = top(got, 10);
      const auto pruned = pruned_top(**weight, reader, 10);
      ASSERT_EQ(pruned.size(), best.size()) << query->debug_string();
      for (size_t i = 0; i < best.size(); ++i) {
        if (exact) {
          ASSERT_EQ(pruned[i], best[i]) << query->debug_string() << " rank " << i;
        } else {
          // Only the scores are compared here: when two scores differ by rounding alone, their
          // documents may swap ranks.
          ASSERT_TRUE(close(pruned[i].second, best[i].second)) << query->debug_string() << " rank " << i;
        }
      }
    }
  }
  // Guards the test itself: if the generator changed so that few trees were exact, most
  // comparisons would quietly fall back to the tolerance.
  EXPECT_GT(exact_trees, 100);  // most trees are checked bit for bit
}

// ---- edge cases ----

class BooleanEdges : public ::testing::Test {
 protected:
  // Everything goes into one segment, so the listed numbers are the document ids that the tests
  // below expect.
  void SetUp() override {
    // 0: a b   1: a   2: b c   3: c   4: d   5: a b c   6: x2 x5 x9 y77   7: x5 y78   8: x9 x12
    t_.add_segment(
        {{"a b"}, {"a"}, {"b c"}, {"c"}, {"d"}, {"a b c"}, {"x2 x5 x9 y77"}, {"x5 y78"}, {"x9 x12"}});
    t_.commit();
  }
  core::Searcher searcher() const { return searcher_of(t_); }
  TestIndex t_;
};

TEST_F(BooleanEdges, MinimumRulesOfNew) {
  EXPECT_EQ(BooleanQuery(clauses(should(term("a")), should(term("b")))).minimum_number_should_match(), 1u);
  // A single Must clause is enough to make the Should clause optional.
  EXPECT_EQ(BooleanQuery(clauses(must(term("a")), should(term("b")))).minimum_number_should_match(), 0u);
  EXPECT_EQ(BooleanQuery(Clauses{}).minimum_number_should_match(), 0u);
}

// Each case is run with scoring, without scoring and through count, since these can take different
// paths through the weight.
TEST_F(BooleanEdges, DocumentsByClauseShape) {
  const auto s = searcher();
  struct Case {
    const char* name;
    std::unique_ptr<Query> q;
    std::vector<DocId> docs;
  };
  std::vector<Case> cases;
  cases.push_back({"no clauses", std::make_unique<BooleanQuery>(Clauses{}), {}});
  // A MustNot clause only removes documents that another clause has found, so on its own it yields
  // nothing rather than the complement.
  cases.push_back({"only must-not", std::make_unique<BooleanQuery>(clauses(must_not(term("a")))), {}});
  cases.push_back({"two must-nots",
                   std::make_unique<BooleanQuery>(clauses(must_not(term("a")), must_not(term("b")))),
                   {}});
  // The minimum cannot be reached with two Should clauses, so even the documents matching the Must
  // clause are lost.
  cases.push_back(
      {"minimum 3 of 2",
       std::make_unique<BooleanQuery>(clauses(must(term("c")), should(term("a")), should(term("b"))), 3),
       {}});
  // a is in 0, 1 and 5, b in 0, 2 and 5. The minimum equals the number of Should clauses, so this
  // acts as an intersection.
  cases.push_back({"minimum 2 of 2",
                   std::make_unique<BooleanQuery>(clauses(should(term("a")), should(term("b"))), 2),
                   {0, 5}});
  cases.push_back(
      {"minimum 2 of 3",
       std::make_unique<BooleanQuery>(clauses(should(term("a")), should(term("b")), should(term("c"))), 2),
       {0, 2, 5}});
  // a or c gives 0, 1, 2, 3 and 5, and b removes 0, 2 and 5. Document 4 stays out: a minimum of 0
  // still needs one Should match when there is no Must clause.
  cases.push_back(
      {"minimum 0 with must-not",
       std::make_unique<BooleanQuery>(clauses(should(term("a")), should(term("c")), must_not(term("b"))), 0),
       {1, 3}});
  cases.push_back({"all documents should, minimum 1 of 3",
                   std::make_unique<BooleanQuery>(clauses(should(std::make_unique<AllDocsQuery>()),
                                                          should(term("a")), should(term("b")))),
                   {0, 1, 2, 3, 4, 5, 6, 7, 8}});
  cases.push_back(
      {"all documents must-not",
       std::make_unique<BooleanQuery>(clauses(must(term("a")), must_not(std::make_unique<AllDocsQuery>()))),
       {}});
  cases.push_back(
      {"all documents must",
       std::make_unique<BooleanQuery>(clauses(must(std::make_unique<AllDocsQuery>()), must_not(term("c")))),
       {0, 1, 4, 6, 7, 8}});
  // The Should clauses are optional next to a Must, so they may change scores but not the set of
  // documents.
  cases.push_back({"all documents must with should",
                   std::make_unique<BooleanQuery>(
                       clauses(must(std::make_unique<AllDocsQuery>()), should(term("d")), should(term("c")))),
                   {0, 1, 2, 3, 4, 5, 6, 7, 8}});
  // The optional Should clause cannot make up for a required term that occurs nowhere.
  cases.push_back(
      {"absent must", std::make_unique<BooleanQuery>(clauses(must(term("zz")), should(term("a")))), {}});
  cases.push_back({"absent should dropped",
                   std::make_unique<BooleanQuery>(clauses(should(term("zz")), should(term("d")))),
                   {4}});
  // The absent term excludes nothing, while c still removes 5 from 0, 1 and 5.
  cases.push_back(
      {"absent must-not dropped",
       std::make_unique<BooleanQuery>(clauses(must(term("a")), must_not(term("zz")), must_not(term("c")))),
       {0, 1}});
  cases.push_back(
      {"aligned musts", std::make_unique<BooleanQuery>(clauses(must(term("x2")), must(term("x5")))), {6}});
  // a gives 0, 1 and 5. Of b, c and x5, document 0 has one, document 1 none and document 5 two, so
  // only 5 reaches the minimum.
  cases.push_back({"must and should required",
                   std::make_unique<BooleanQuery>(
                       clauses(must(term("a")), should(term("b")), should(term("c")), should(term("x5"))), 2),
                   {5}});
  // c gives 2, 3 and 5; the inner query matches 0, 1, 4 and 5 and so removes 5.
  cases.push_back({"exclusion by a union",
                   std::make_unique<BooleanQuery>(
                       clauses(must(term("c")), must_not(std::make_unique<BooleanQuery>(
                                                    clauses(should(term("a")), should(term("d"))))))),
                   {2, 3}});
  for (auto& c : cases) {
    EXPECT_EQ(docs_of(*c.q, s), c.docs) << c.name;
    EXPECT_EQ(docs_of(*c.q, s, false), c.docs) << c.name << " (scoring off)";
    EXPECT_EQ(c.q->count(s).value(), c.docs.size()) << c.name;
  }
}

TEST_F(BooleanEdges, MustWithoutCommonDocumentOpensNothingElse) {
  const auto s = searcher();
  int made = 0;
  // x2 is only in 6 and x12 only in 8, so both terms exist but never meet. The Should and MustNot
  // clauses share one counter, which must stay 0: the empty intersection is found before their
  // scorers are opened.
  BooleanQuery q(clauses(must(term("x2")), must(term("x12")), should(std::make_unique<AllDocsQuery>(&made)),
                         must_not(std::make_unique<AllDocsQuery>(&made))));
  EXPECT_EQ(docs_of(q, s), std::vector<DocId>{});
  EXPECT_EQ(made, 0);
  // Must clauses over {6, 7} and {6, 8}: aligned on 6 before the others are made.
  BooleanQuery aligned(clauses(must(term("x5")), must(term("x9"))));
  auto w = aligned.weight(EnableScoring::enabled_from_searcher(s));
  // complex_scorer is called directly because it exposes the chosen kind and the term scorers,
  // which scorer() returns only as a boxed Scorer. The cast holds because the weight was made by a
  // BooleanQuery.
  auto c = static_cast<BooleanWeight&>(**w).complex_scorer<Sum>(s.segment_reader(0), 1.0f);
  ASSERT_EQ(c->kind, CombinedScorer::Kind::IntersectionOfTerms);
  EXPECT_EQ(c->terms[0].doc(), 6u);
  EXPECT_EQ(c->terms[1].doc(), 6u);
}

TEST_F(BooleanEdges, ScoresOfSingleClausesAndAllDocumentUnions) {
  const auto s = searcher();
  const auto& r = s.segment_reader(0);
  // Here and below the query is a temporary that is gone after this statement, so a weight must
  // not refer back to the query that made it.
  auto single = BooleanQuery(clauses(should(term("a")))).weight(EnableScoring::enabled_from_searcher(s));
  auto direct = term("a")->weight(EnableScoring::enabled_from_searcher(s));
  auto sc = (*single)->scorer(r, 1.0f);
  // A lone clause has to come back as its own scorer, without a union wrapped around it.
  EXPECT_NE(dynamic_cast<postings::TermScorer*>(sc->get()), nullptr);
  EXPECT_EQ(for_each(**single, r), for_each(**direct, r));

  auto with_all =
      BooleanQuery(clauses(should(std::make_unique<AllDocsQuery>()), should(term("a")), should(term("d"))))
          .weight(EnableScoring::enabled_from_searcher(s));
  const auto got = for_each(**with_all, r);
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[2].second, 1.0f);  // neither a nor d
  auto a_alone = for_each(**direct, r);
  // Document 1 is the second match of a, hence index 1 in both lists. Its score is the constant
  // 1.0 plus the term score.
  EXPECT_EQ(got[1].second, 1.0f + a_alone[1].second);
}

// Unions and intersections of plain terms must keep their term scorers visible, as block-max WAND
// works on those. One regex clause among them is enough to make the result a boxed scorer.
TEST_F(BooleanEdges, PruningPathByClauseKinds) {
  const auto s = searcher();
  const auto& r = s.segment_reader(0);
  auto kind = [&](const Query& q) {
    auto w = q.weight(EnableScoring::enabled_from_searcher(s));
    return static_cast<BooleanWeight&>(**w).complex_scorer<Sum>(r, 1.0f)->kind;
  };
  EXPECT_EQ(kind(BooleanQuery(clauses(should(term("a")), should(term("b"))))),
            CombinedScorer::Kind::UnionOfTerms);
  EXPECT_EQ(
      kind(BooleanQuery(clauses(
          should(term("a")), should(std::make_unique<RegexQuery>(*RegexQuery::from_pattern("b.*", kBody)))))),
      CombinedScorer::Kind::Boxed);
  EXPECT_EQ(kind(BooleanQuery(clauses(must(term("a")), must(term("b"))))),
            CombinedScorer::Kind::IntersectionOfTerms);
}

TEST_F(BooleanEdges, Explanations) {
  const auto s = searcher();
  const auto& r = s.segment_reader(0);
  BooleanQuery q(clauses(should(term("a")), should(term("c"))));
  auto w = q.weight(EnableScoring::enabled_from_searcher(s));
  auto e = (*w)->explain(r, 1);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->description, "BooleanClause. sum of ...");
  ASSERT_TRUE(e->details.has_value());
  // Document 1 holds a but not c, and only the matching clause appears in the details.
  EXPECT_EQ(e->details->size(), 1u);
  auto off = q.weight(EnableScoring::disabled_from_searcher(s));
  auto e2 = (*off)->explain(r, 1);
  EXPECT_EQ(e2->description, "BooleanQuery with no scoring");
  // With scoring off a matching document is explained with the constant 1.0.
  EXPECT_EQ(e2->value, 1.0f);
  auto none = BooleanQuery(Clauses{}).weight(EnableScoring::enabled_from_searcher(s));
  // Explaining a document that does not match is an error, not an explanation with score 0.
  EXPECT_EQ((*none)->explain(r, 4).error().message, "Document #(4) does not match");
}

TEST_F(BooleanEdges, ContentSearchShape) {
  const auto s = searcher();
  const auto& r = s.segment_reader(0);
  // A longer word matches as a whole term or as a prefix, a one-character word only as a whole
  // term. The word goes into the pattern unchanged, so it must not contain regex operators.
  auto word = [](const std::string& w) -> std::unique_ptr<Query> {
    if (w.size() == 1) return std::make_unique<BooleanQuery>(clauses(should(term(w))));
    return std::make_unique<BooleanQuery>(clauses(
        should(term(w)), should(std::make_unique<RegexQuery>(*RegexQuery::from_pattern(w + ".*", kBody)))));
  };
  // "x5" occurs as a term; "y7" only as a prefix, so it scores 1.0 where a term begins with it.
  BooleanQuery outer(clauses(must(word("x5")), must(word("y7"))));
  auto w = outer.weight(EnableScoring::enabled_from_searcher(s));
  const auto got = for_each(**w, r);
  auto x5 = for_each(**term("x5")->weight(EnableScoring::enabled_from_searcher(s)), r);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, 6u);
  // For document 6 the first word gives its term score plus 1.0 for the prefix, and the second
  // gives 1.0 through y77. The brackets follow the nesting of the queries, so that the float sums
  // can be compared exactly.
  EXPECT_EQ(got[0].second, (x5[0].second + 1.0f) + 1.0f);
  const auto best = pruned_top(**w, r, 1);
  ASSERT_EQ(best.size(), 1u);
  // One-character word: the inner weight returns the term scorer itself.
  auto inner = word("a")->weight(EnableScoring::enabled_from_searcher(s));
  EXPECT_NE(dynamic_cast<postings::TermScorer*>((*inner)->scorer(r, 1.0f)->get()), nullptr);
}

TEST(BooleanQueryText, DebugCloneAndTerms) {
  BooleanQuery q(clauses(must(term("a")), must_not(term("b"))));
  const std::string text = q.debug_string();
  // Searching backwards from position 0 can only match at the very start, so this checks a prefix.
  EXPECT_EQ(text.rfind("BooleanQuery { subqueries: [(Must, TermQuery(", 0), 0u) << text;
  EXPECT_NE(text.find("(MustNot, TermQuery("), std::string::npos) << text;
  EXPECT_NE(text.find("], minimum_number_should_match: 0 }"), std::string::npos) << text;
  EXPECT_EQ(q.box_clone()->debug_string(), text);
  std::vector<std::string> seen;
  q.query_terms([&](const schema::Term& t, bool) { seen.push_back(*t.debug_string()); });
  EXPECT_EQ(seen.size(), 2u);  // must-not terms included
}

}  // namespace
}  // namespace skarnel::query
