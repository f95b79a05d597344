/*
 * Checks that regex queries match whole terms, score by boost alone and refuse bad patterns with a
 * readable error. Patterns run through the full path from from_pattern to the scorer, and the last
 * test compares the result with a filter over the corpus words.
 */
#include "skarnel/query/regex_query/regex_query.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "skarnel/core/test_corpus.h"
#include "skarnel/indexer/segment_reader.h"
#include "skarnel/reader/index_reader.h"

namespace skarnel::query {
namespace {

using skarnel::testing::kBody;
using skarnel::testing::TestIndex;

core::Searcher searcher_of(const TestIndex& t) {
  auto r = reader::reader_builder(t.index()).reload_mode(reader::ReloadMode::Manual).build();
  EXPECT_TRUE(r.has_value());
  return r->searcher();
}

// Drains segment 0 into id and score pairs. The weight is built with scoring enabled, so the
// constant scores seen by the tests hold even when BM25 statistics are available.
std::vector<std::pair<DocId, Score>> matches(const std::string& pattern, const core::Searcher& s,
                                             Score boost = 1.0f) {
  auto q = RegexQuery::from_pattern(pattern, kBody);
  EXPECT_TRUE(q.has_value()) << pattern;
  auto w = q->weight(EnableScoring::enabled_from_searcher(s));
  auto sc = (*w)->scorer(s.segment_reader(0), boost);
  std::vector<std::pair<DocId, Score>> out;
  for (DocId d = (*sc)->doc(); d != TERMINATED; d = (*sc)->advance()) out.emplace_back(d, (*sc)->score());
  return out;
}

TEST(RegexQuery, WholeTermsMatch) {
  TestIndex t;
  t.add_segment({{"ab"}, {"abc"}, {"abcd"}, {"xyz"}, {"abc abcd"}});
  t.commit();
  const auto s = searcher_of(t);
  using M = std::vector<std::pair<DocId, Score>>;
  EXPECT_EQ(matches("abc.*", s), (M{{1, 1.0f}, {2, 1.0f}, {4, 1.0f}}));  // doc 4 once
  // "bc" occurs inside "abc" and "abcd", but the expression has to describe a term from its first
  // character, so nothing matches.
  EXPECT_EQ(matches("bc.*", s), M{});
  EXPECT_EQ(matches("abc.*", s, 2.5f), (M{{1, 2.5f}, {2, 2.5f}, {4, 2.5f}}));
  // A valid pattern that no term fits is an empty result, not an error.
  auto none = RegexQuery::from_pattern("q+", kBody);
  EXPECT_EQ(none->count(s).value(), 0u);
  auto w = RegexQuery::from_pattern("abc.*", kBody)->weight(EnableScoring::disabled_from_searcher(s));
  auto e = (*w)->explain(s.segment_reader(0), 2);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->description, "AutomatonScorer");
  EXPECT_EQ(e->value, 1.0f);
  EXPECT_EQ((*w)->explain(s.segment_reader(0), 0).error().message, "Document does not exist");
  EXPECT_EQ((*w)->count(s.segment_reader(0)).value(), 3u);
}

TEST(RegexQuery, RefusedPatterns) {
  struct Case {
    const char* pattern;
    const char* prefix;
  };
  // The second case checks only the fixed prefix, leaving the rest of the compiler's message free
  // to change.
  const Case cases[] = {
      {"a+?", "RegexQueryError: Lazy reptition operators such as '+?' are not allowed."},
      {"[ab", "RegexQueryError: "},
  };
  for (const auto& c : cases) {
    auto q = RegexQuery::from_pattern(c.pattern, kBody);
    ASSERT_FALSE(q.has_value()) << c.pattern;
    EXPECT_EQ(q.error().kind, EngineError::Kind::InvalidArgument);
    EXPECT_EQ(q.error().message.rfind(c.prefix, 0), 0u) << q.error().message;
  }
}

TEST(RegexQuery, TextCloneAndTerms) {
  auto q = *RegexQuery::from_pattern("ab.*", kBody);
  EXPECT_EQ(q.debug_string(), "RegexQuery { regex: Regex(\"ab.*\"), field: Field(0) }");
  EXPECT_EQ(q.box_clone()->debug_string(), q.debug_string());
  // A regex names no exact terms, so the visitor must not be called at all.
  int seen = 0;
  q.query_terms([&](const schema::Term&, bool) { ++seen; });
  EXPECT_EQ(seen, 0);
}

TEST(RegexQuery, EqualsAFilterOverTheTermList) {
  const auto corpus = skarnel::testing::Corpus::random(12, 1, 300, 6);
  TestIndex t;
  corpus.write(t);
  const auto s = searcher_of(t);
  // The patterns cover open ends, classes, alternation and optional parts: "z?eta", for example,
  // accepts both "eta" and "zeta".
  const char* patterns[] = {"a.*", ".*ta", "[a-e].*a", "e(ta|ps)", "z?eta", "(alpha|mu)", ".*", "la.*"};
  for (const char* p : patterns) {
    auto regex = *fst::Regex::with_size_limit(fst::kRegexQuerySizeLimit, p);
    std::vector<DocId> expected;
    for (size_t d = 0; d < corpus.segments[0].size(); ++d) {
      for (const auto& w : corpus.segments[0][d]) {
        // The reference uses the same compiled regex on each word directly, so this test checks
        // the dictionary walk and the gathering of documents, not the regex syntax itself.
        if (regex->matches(w)) {
          expected.push_back(static_cast<DocId>(d));
          break;
        }
      }
    }
    std::vector<DocId> got;
    for (const auto& [d, _] : matches(p, s)) got.push_back(d);
    EXPECT_EQ(got, expected) << p;
  }
}

}  // namespace
}  // namespace skarnel::query
