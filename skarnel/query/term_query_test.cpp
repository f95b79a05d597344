#include "skarnel/query/term_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skarnel/collector/top_docs.h"
#include "skarnel/core/test_corpus.h"
#include "skarnel/reader/index_reader.h"

namespace skarnel::query {
namespace {

using schema::IndexRecordOption;
using testing::kBody;
using testing::kPrice;
using testing::kTitle;
using testing::TestIndex;

core::Searcher searcher_of(const TestIndex& t) {
  auto r = reader::reader_builder(t.index()).reload_mode(reader::ReloadMode::Manual).build();
  EXPECT_TRUE(r.has_value()) << r.error().display();
  return r->searcher();
}

TermQuery body_term(std::string_view text) {
  return TermQuery(schema::Term::from_field_text(kBody, text), IndexRecordOption::WithFreqs);
}

TEST(TermQuery, Bm25ScoresAreBitEqualToTheFormula) {
  TestIndex t;
  const auto corpus = testing::Corpus::random(7, 3, 150, 60);
  corpus.write(t);
  const auto searcher = searcher_of(t);
  for (const auto& w : testing::corpus_words()) {
    auto weight = body_term(w).specialized_weight(EnableScoring::enabled_from_searcher(searcher));
    ASSERT_TRUE(weight.has_value());
    for (uint32_t seg = 0; seg < corpus.segments.size(); ++seg) {
      std::vector<std::pair<DocId, Score>> got;
      ASSERT_TRUE(
          weight->for_each(searcher.segment_reader(seg), [&](DocId d, Score s) { got.emplace_back(d, s); }));
      size_t i = 0;
      for (uint32_t d = 0; d < corpus.segments[seg].size(); ++d) {
        const float want = corpus.bm25(w, seg, d);
        if (want == 0.0f) continue;
        ASSERT_LT(i, got.size()) << w;
        EXPECT_EQ(got[i].first, d) << w;
        EXPECT_EQ(got[i].second, want) << w << " seg " << seg << " doc " << d;  // bit-equal
        ++i;
      }
      EXPECT_EQ(i, got.size()) << w;
    }
  }
}

TEST(TermQuery, ScorerVariantsAndTheirLoops) {
  TestIndex t;
  t.add_segment({{"a b"}, {"a"}, {"a c"}}, {1});
  t.commit();
  const auto searcher = searcher_of(t);
  const auto& reader = searcher.segment_reader(0);
  const auto off = EnableScoring::disabled_from_searcher(searcher);
  const auto on = EnableScoring::enabled_from_searcher(searcher);

  // Absent term: empty scorer, no callbacks, every explain fails.
  auto absent = body_term("zzz").specialized_weight(on);
  ASSERT_TRUE(absent.has_value());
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
  auto pruning = all->for_each_pruning(collector::kLowestScore, reader, [](DocId, Score s) { return s; });
  ASSERT_FALSE(pruning.has_value());
  EXPECT_EQ(pruning.error().display(),
            "An invalid argument was passed: 'for each pruning should only be called if scoring is enabled'");
  EXPECT_EQ(all->explain(reader, 2).value().description, "AllQuery");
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
  EXPECT_FALSE(body_term("b").specialized_weight(on)->explain(reader, 2).has_value());

  // Runs of 64: three docs give one short run.
  std::vector<size_t> runs;
  ASSERT_TRUE(body_term("a").specialized_weight(on)->for_each_no_score(
      reader, [&](std::span<const DocId> r) { runs.push_back(r.size()); }));
  EXPECT_EQ(runs, (std::vector<size_t>{3}));
}

TEST(TermQuery, BoostNormsAndFieldErrors) {
  TestIndex t;
  t.add_segment({{"a", "t"}, {"a b c d e f g h", "t u v w x y z"}});
  t.commit();
  const auto searcher = searcher_of(t);
  const auto& reader = searcher.segment_reader(0);
  const auto on = EnableScoring::enabled_from_searcher(searcher);
  auto w = body_term("a").specialized_weight(on).value();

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
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(doubled[i], 2.0f * plain[i]);
  EXPECT_EQ(w.similarity().boost_by(1.0f).weight(), w.similarity().weight());

  // A field without norms gives every doc length 1: both titles score alike.
  auto title = TermQuery(schema::Term::from_field_text(kTitle, "t"), IndexRecordOption::WithFreqs);
  const auto title_scores = scores(title.specialized_weight(on).value(), 1.0f);
  ASSERT_EQ(title_scores.size(), 2u);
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
    EXPECT_FALSE(positions);
    EXPECT_EQ(term, schema::Term::from_field_text(kBody, "a"));
    ++visited;
  });
  EXPECT_EQ(visited, 1);
}

}  // namespace
}  // namespace skarnel::query
