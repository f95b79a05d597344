/*
 * Checks a `Searcher` over small RAM indexes: its corpus statistics, lookup of stored documents by
 * address, errors raised during a search, and equal results from a pool and from a single thread.
 * `TestIndex` writes and commits the segments first, because a searcher sees only what was
 * committed when it was built.
 */
#include "skarnel/core/searcher.h"

#include <gtest/gtest.h>

#include "skarnel/collector/top_docs.h"
#include "skarnel/core/test_corpus.h"
#include "skarnel/core/test_index.h"
#include "skarnel/query/term_query.h"
#include "skarnel/reader/index_reader.h"

namespace skarnel::core {
namespace {

using testing::kBody;
using testing::TestIndex;

TEST(Searcher, CorpusStatistics) {
  TestIndex two;
  two.add_segment({{"a b c"}, {"a"}}, {0});
  two.add_segment({{"b b"}});
  two.commit();
  TestIndex none;
  none.commit();
  struct Case {
    const char* name;
    const TestIndex* index;
    uint64_t tokens, docs, freq_a, freq_b, freq_missing;
  };
  // For the first case, tokens are 3 + 1 + 2 = 6 and documents 2 + 1 = 3. "a" is in both documents
  // of the first segment, the deleted one included, giving 2. "b" is in one document of each
  // segment, also 2, as "b b" counts once.
  for (const auto& c :
       {Case{"two segments, one delete", &two, 6, 3, 2, 2, 0}, Case{"no segments", &none, 0, 0, 0, 0, 0}}) {
    const auto s = testing::manual_searcher(*c.index);
    EXPECT_EQ(s.total_num_tokens(kBody).value(), c.tokens) << c.name;
    EXPECT_EQ(s.total_num_docs().value(), c.docs) << c.name;  // deleted docs count
    EXPECT_EQ(s.doc_freq(schema::Term::from_field_text(kBody, "a")).value(), c.freq_a) << c.name;
    EXPECT_EQ(s.doc_freq(schema::Term::from_field_text(kBody, "b")).value(), c.freq_b) << c.name;
    EXPECT_EQ(s.doc_freq(schema::Term::from_field_text(kBody, "zz")).value(), c.freq_missing) << c.name;
  }
}

TEST(Searcher, DocLookupByAddress) {
  TestIndex t;
  t.add_segment({{"first doc"}});
  t.add_segment({{"second"}, {"third doc"}});
  t.commit();
  const auto s = testing::manual_searcher(t);
  // Segment 1, document 1: both numbers start at 0, and document ids start again in each segment.
  auto d = s.doc({1, 1});
  ASSERT_TRUE(d.has_value()) << d.error().display();
  auto v = d->get_first(kBody);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(d->resolve_value(*v).as_str(), "third doc");
  auto values = s.doc_values({1, 1});
  ASSERT_TRUE(values.has_value()) << values.error().display();
  ASSERT_EQ(values->size(), d->len());
  // `add_segment` adds the body before the price, so the body is the first of the two stored
  // entries.
  EXPECT_EQ(values->front().first, kBody.id);
  EXPECT_EQ(values->front().second, schema::OwnedValue(std::string("third doc")));
  // An address of another searcher is an error, not a read past the list.
  auto bad = s.doc({2, 0});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, EngineError::Kind::InvalidArgument);
  // Both lookups resolve the address through `store_of`, hence the identical message.
  EXPECT_EQ(s.doc_values({2, 0}).error().display(), bad.error().display());
}

TEST(Searcher, SearchErrorsEndTheSearch) {
  TestIndex t;
  t.add_segment({{"a"}});
  t.commit();
  const auto s = testing::manual_searcher(t);
  // The document does hold price 0, but the field is not indexed. The search has to say so with an
  // error, since an empty result would look like a term without matches.
  query::TermQuery price(schema::Term::from_field_u64(testing::kPrice, 0), schema::IndexRecordOption::Basic);
  auto r = s.search(price, collector::TopDocs::with_limit(3));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, EngineError::Kind::SchemaError);
}

TEST(Searcher, PoolExecutorOfTheIndexGivesTheSameTopDocs) {
  TestIndex t;
  testing::Corpus::random(11, 5, 60, 12).write(t);
  EXPECT_EQ(t.index().search_executor(), nullptr);  // an opened index has none
  const auto single = testing::manual_searcher(t);
  EXPECT_TRUE(single.executor().is_single_thread());

  auto pool = Executor::multi_thread(3, "skarnel-search-");
  ASSERT_TRUE(pool.has_value());
  // A copy, so the executor set on it does not reach the index inside `t`, and `single` stays
  // single-threaded.
  index::Index pooled = t.index();
  pooled.set_search_executor(std::make_shared<const Executor>(std::move(*pool)));
  const index::Index copy = pooled;
  EXPECT_EQ(copy.search_executor(), pooled.search_executor());
  // Building through a reader shows that the executor travels from the index, through its copy,
  // into `Searcher::create`.
  auto r = reader::reader_builder(copy).reload_mode(reader::ReloadMode::Manual).build();
  ASSERT_TRUE(r.has_value());
  const auto parallel = r->searcher();
  ASSERT_FALSE(parallel.executor().is_single_thread());

  for (const auto& w : testing::corpus_words()) {
    // The corpus has 5 x 60 = 300 documents, so 400 asks for more than can match, while 1 and 10
    // make the merge choose between segments.
    for (size_t k : {1u, 10u, 400u}) {
      auto a = single.search(testing::body_term(w), collector::TopDocs::with_limit(k));
      auto b = parallel.search(testing::body_term(w), collector::TopDocs::with_limit(k));
      ASSERT_TRUE(a.has_value() && b.has_value());
      EXPECT_EQ(*a, *b) << w << " k=" << k;
    }
  }
}

}  // namespace
}  // namespace skarnel::core
