/*
 * Checks term queries from three sides: the weights built for scoring on and off, the scorers
 * those weights hand out per segment, and the errors for fields that cannot be searched. Each test
 * writes a small index, takes a searcher over it, and wraps that searcher in an EnableScoring
 * value that decides which kind of weight comes back. Expected values come from the reference
 * formula of the random corpus or from documents small enough to work out by hand. Deleted
 * documents appear in several tests because counts leave them out while scorers and explain still
 * see them.
 */
#include "skarnel/query/term_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skarnel/collector/top_docs.h"
#include "skarnel/core/test_corpus.h"
#include "skarnel/query/range_query/range_query.h"
#include "skarnel/reader/index_reader.h"

namespace skarnel::query {
namespace {

using schema::IndexRecordOption;
using testing::body_term;
using testing::kBody;
using testing::kPrice;
using testing::kTitle;
using testing::TestIndex;

// Walks every word through every segment and compares documents and scores with the corpus's own
// BM25. Equality is exact, so a change that merely reorders the float operations of the scorer can
// fail here.
TEST(TermQuery, Bm25ScoresAreBitEqualToTheFormula) {
  TestIndex t;
  const auto corpus = testing::Corpus::random(7, 3, 150, 60);
  corpus.write(t);
  const auto searcher = testing::manual_searcher(t);
  for (const auto& w : testing::corpus_words()) {
    auto weight = body_term(w).specialized_weight(EnableScoring::enabled_from_searcher(searcher));
    ASSERT_TRUE(weight.has_value());
    for (uint32_t seg = 0; seg < corpus.segments.size(); ++seg) {
      std::vector<std::pair<DocId, Score>> got;
      ASSERT_TRUE(
          weight->for_each(searcher.segment_reader(seg), [&](DocId d, Score s) { got.emplace_back(d, s); }));
      // i follows the reported matches while d runs over all documents of the segment. This checks
      // order and completeness together: a skipped, repeated or misplaced document makes the two
      // disagree at the next match.
      size_t i = 0;
      for (uint32_t d = 0; d < corpus.segments[seg].size(); ++d) {
        const float want = corpus.bm25(w, seg, d);
        // A reference score of zero stands for a document without the word, which must not appear
        // in got.
        if (want == 0.0f) continue;
        ASSERT_LT(i, got.size()) << w;
        EXPECT_EQ(got[i].first, d) << w;
        EXPECT_EQ(got[i].second, want) << w << " seg " << seg << " doc " << d;  // bit-equal
        ++i;
      }
      // Catches surplus matches left after the last expected document, which the loop itself would
      // not notice.
      EXPECT_EQ(i, got.size()) << w;
    }
  }
}

// Uses one three-document segment to pin which scorer variant a weight chooses and how count,
// explain and the for_each loops behave on each. The term "a" is in all three documents, "b" only
// in document 0, and "zzz" in none.
TEST(TermQuery, ScorerVariantsAndTheirLoops) {
  TestIndex t;
  // The second argument deletes document 1, so the segment holds three documents of which two are
  // alive.
  t.add_segment({{"a b"}, {"a"}, {"a c"}}, {1});
  t.commit();
  const auto searcher = testing::manual_searcher(t);
  const auto& reader = searcher.segment_reader(0);
  const auto off = EnableScoring::disabled_from_searcher(searcher);
  const auto on = EnableScoring::enabled_from_searcher(searcher);

  // Absent term: empty scorer, no callbacks, every explain fails.
  auto absent = body_term("zzz").specialized_weight(on);
  ASSERT_TRUE(absent.has_value());
  // An absent term still yields a usable weight. The absence shows up as a variant of the scorer,
  // not as an error.
  EXPECT_TRUE(std::holds_alternative<EmptyScorer>(absent->specialized_scorer(reader, 1.0f).value()));
  EXPECT_EQ(absent->count(reader).value(), 0u);
  int calls = 0;
  ASSERT_TRUE(absent->for_each_no_score(reader, [&](std::span<const DocId>) { ++calls; }));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(absent->explain(reader, 0).error().display(),
            "An invalid argument was passed: 'Document #(0) does not match'");

  // Without scoring a term in every doc (deleted ones included) is an all-docs scorer.
  auto all = body_term("a").specialized_weight(off);
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(std::holds_alternative<AllScorer>(all->specialized_scorer(reader, 1.0f).value()));
  EXPECT_EQ(all->count(reader).value(), 2u);  // alive only
  // The all-docs shortcut has no scores to prune by, so this loop must report an error instead of
  // running without a threshold.
  auto pruning = all->for_each_pruning(collector::kLowestScore, reader, [](DocId, Score s) { return s; });
  ASSERT_FALSE(pruning.has_value());
  EXPECT_EQ(pruning.error().display(),
            "An invalid argument was passed: 'for each pruning should only be called if scoring is enabled'");
  EXPECT_EQ(all->explain(reader, 2).value().description, "AllQuery");
  // The segment's documents are 0 to 2, so 3 is out of range even for a scorer that matches
  // everything.
  EXPECT_FALSE(all->explain(reader, 3).has_value());

  // With scoring the same term gives postings; explain tells the BM25 parts.
  auto scored = body_term("a").specialized_weight(on);
  ASSERT_TRUE(scored.has_value());
  EXPECT_TRUE(std::holds_alternative<postings::TermScorer>(scored->specialized_scorer(reader, 1.0f).value()));
  auto e = scored->explain(reader, 2);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->description, "TermQuery, product of...");
  ASSERT_TRUE(e->context.has_value());
  EXPECT_EQ(e->context->at(0), "Term=Term(field=0, type=Str, \"a\")");
  EXPECT_EQ(scored->explain(reader, 1).has_value(), true);  // deleted docs still explain
  // "b" occurs only in document 0, so explaining document 2 is an error, not an explanation with
  // score zero.
  EXPECT_FALSE(body_term("b").specialized_weight(on)->explain(reader, 2).has_value());
  // Through the query: the weight with scoring, on the address's segment.
  auto via_query = body_term("a").explain(searcher, {0, 2});
  ASSERT_TRUE(via_query.has_value());
  // Both routes must give the same value: the weight asked directly with segment-local document 2,
  // and the query asked with the address of segment 0, document 2.
  EXPECT_EQ(via_query->value, e->value);
  EXPECT_EQ(body_term("a").count(searcher).value(), 2u);

  // Runs of 64: three docs give one short run.
  std::vector<size_t> runs;
  ASSERT_TRUE(body_term("a").specialized_weight(on)->for_each_no_score(
      reader, [&](std::span<const DocId> r) { runs.push_back(r.size()); }));
  // The run holds 3 documents although count gives 2, because this loop passes deleted documents
  // on. A caller that wants live documents has to filter them itself.
  EXPECT_EQ(runs, (std::vector<size_t>{3}));
}

// Covers how boost and document length enter the score, then the error for a field without an
// inverted index and the query's text and term listing.
TEST(TermQuery, BoostNormsAndFieldErrors) {
  TestIndex t;
  // The bodies have 1 and 8 tokens and the titles 1 and 7, so length can make a difference in both
  // fields while each searched term occurs once per document.
  t.add_segment({{"a", "t"}, {"a b c d e f g h", "t u v w x y z"}});
  t.commit();
  const auto searcher = testing::manual_searcher(t);
  const auto& reader = searcher.segment_reader(0);
  const auto on = EnableScoring::enabled_from_searcher(searcher);
  auto w = body_term("a").specialized_weight(on).value();

  // Collects the scores of all matches in document order. std::get throws if the scorer is another
  // variant, so this also requires postings for "a", a term that every document contains.
  auto scores = [&](const TermWeight& weight, Score boost) {
    std::vector<Score> out;
    auto v = weight.specialized_scorer(reader, boost).value();
    auto& s = std::get<postings::TermScorer>(v);
    for (DocId d = s.doc(); d != TERMINATED; d = s.advance()) out.push_back(s.score());
    return out;
  };
  const auto plain = scores(w, 1.0f);
  const auto doubled = scores(w, 2.0f);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_GT(plain[0], plain[1]);  // the shorter body scores higher
  // Exact comparison is sound here because doubling a binary float changes only its exponent. A
  // boost such as 3 could round differently depending on where it is multiplied in.
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(doubled[i], 2.0f * plain[i]);
  EXPECT_EQ(w.similarity().boost_by(1.0f).weight(), w.similarity().weight());

  // A field without norms gives every doc length 1: both titles score alike.
  auto title = TermQuery(schema::Term::from_field_text(kTitle, "t"), IndexRecordOption::WithFreqs);
  const auto title_scores = scores(title.specialized_weight(on).value(), 1.0f);
  ASSERT_EQ(title_scores.size(), 2u);
  // With lengths 1 and 7, norms would have separated these two scores as they did for the body
  // field.
  EXPECT_EQ(title_scores[0], title_scores[1]);

  // A field that is only a fast field has no inverted index.
  auto price = TermQuery(schema::Term::from_field_u64(kPrice, 1), IndexRecordOption::Basic);
  auto err = price.weight(on);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().kind, EngineError::Kind::SchemaError);
  EXPECT_NE(err.error().display().find("Field \"price\" is not indexed."), std::string::npos);

  EXPECT_EQ(body_term("a").debug_string(), "TermQuery(Term(field=0, type=Str, \"a\"))");
  int visited = 0;
  body_term("a").query_terms([&](const schema::Term& term, bool positions) {
    // A single term needs no positions, so the visitor must be told false, and it must be called
    // exactly once.
    EXPECT_FALSE(positions);
    EXPECT_EQ(term, schema::Term::from_field_text(kBody, "a"));
    ++visited;
  });
  EXPECT_EQ(visited, 1);
}

// With scoring off, a field that has only a column is still searchable by term. The weight is then
// a range weight over that column, and its matches must agree with the searcher's count.
TEST(TermQuery, FastOnlyFieldWithoutScoringMatchesItsColumn) {
  TestIndex t;
  t.add_segment({{"a"}, {"b"}, {"c"}});  // prices 0, 1, 2
  t.add_segment({{"a"}, {"b"}}, {0});    // prices 0 (deleted), 1
  t.commit();
  const auto searcher = testing::manual_searcher(t);
  const auto off = EnableScoring::disabled_from_searcher(searcher);
  struct Case {
    uint64_t price;
    std::vector<DocAddress> docs;
  };
  // Price 1 is on document 1 of both segments, so it gives two addresses. Price 0 is also on both,
  // but its document in segment 1 is deleted, so only {0, 0} remains. Price 7 matches nothing and
  // must give an empty result, not an error.
  const std::vector<Case> cases = {{0, {{0, 0}}}, {1, {{0, 1}, {1, 1}}}, {2, {{0, 2}}}, {7, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.price);
    const TermQuery q(schema::Term::from_field_u64(kPrice, c.price), IndexRecordOption::WithFreqs);
    auto w = q.weight(off);
    ASSERT_TRUE(w.has_value()) << w.error().display();
    EXPECT_NE(dynamic_cast<const FastFieldRangeWeight*>(w->get()), nullptr);
    std::vector<DocAddress> found;
    for (uint32_t ord = 0; ord < searcher.segment_readers().size(); ++ord) {
      const auto& reader = searcher.segment_reader(ord);
      auto s = (*w)->scorer(reader, 1.0f);
      ASSERT_TRUE(s.has_value());
      // The expected lists name live documents only, so the scorer's output goes through the alive
      // check before it is compared.
      for (DocId d = (*s)->doc(); d != TERMINATED; d = (*s)->advance())
        if (reader.is_alive(d)) found.push_back({ord, d});
    }
    EXPECT_EQ(found, c.docs);
    auto n = searcher.search(q, collector::Count{});
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, c.docs.size());
  }
}

// Pins the two ways in which a term query has nothing to read: a column alone does not serve a
// scoring query, and a field that is only stored serves no query. Both fail when the weight is
// built, before any segment is opened.
TEST(TermQuery, FieldWithoutIndexOrUsableColumnIsNotIndexed) {
  TestIndex t;
  t.add_segment({{"a"}});
  t.commit();
  const auto searcher = testing::manual_searcher(t);
  // This schema has no index behind it. Its only field has number 0, which is how the second case
  // refers to it.
  schema::SchemaBuilder b;
  b.add_field(schema::FieldEntry::new_u64(
      "plain", {.indexed = false, .fieldnorms = false, .fast = false, .stored = true}));
  const auto stored_only = std::move(b).build();
  struct Case {
    const char* name;
    EnableScoring scoring;
    schema::Term term;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"fast, scoring on", EnableScoring::enabled_from_searcher(searcher),
       schema::Term::from_field_u64(kPrice, 1), "Field \"price\" is not indexed."},
      {"neither indexed nor fast", EnableScoring::disabled_from_schema(stored_only),
       schema::Term::from_field_u64(schema::Field{0}, 1), "Field \"plain\" is not indexed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = TermQuery(c.term, IndexRecordOption::Basic).weight(c.scoring);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().kind, EngineError::Kind::SchemaError);
    // Searches for the message as a substring, so wording around it may change without breaking
    // the test.
    EXPECT_NE(w.error().display().find(c.text), std::string::npos) << w.error().display();
  }
}

}  // namespace
}  // namespace skarnel::query
