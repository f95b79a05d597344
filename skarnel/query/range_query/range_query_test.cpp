/*
 * Checks range queries against answers computed by hand or by a plain filter over the same data.
 * The helpers open a searcher on a test index, turn words and prices into bounds, and drain the
 * scorer of segment 0 into a list of ids. Two randomized tests compare that list with a
 * brute-force pass, one over words and one over prices, and first assert by dynamic_cast which
 * weight class was chosen, so a match cannot come from the other path. The remaining tests fix
 * small edge cases and the choice of weight for each kind of field, the latter from a schema alone
 * with no index.
 */
#include "skarnel/query/range_query/range_query.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "skarnel/core/test_corpus.h"
#include "skarnel/indexer/segment_reader.h"
#include "skarnel/reader/index_reader.h"

namespace skarnel::query {
namespace {

using schema::Term;
using skarnel::testing::kBody;
using skarnel::testing::kPrice;
using skarnel::testing::kTitle;
using skarnel::testing::TestIndex;

// Manual reload keeps the reader from picking up later commits by itself, so a test must commit
// before calling this.
core::Searcher searcher_of(const TestIndex& t) {
  auto r = reader::reader_builder(t.index()).reload_mode(reader::ReloadMode::Manual).build();
  EXPECT_TRUE(r.has_value());
  return r->searcher();
}

// An unbounded side drops the word and returns the default bound. Otherwise the bound holds the
// term's full bytes, type code included, which is the form RangeQuery expects.
TermBound text(BoundKind k, const std::string& w) {
  if (k == BoundKind::Unbounded) return {};
  const Term t = Term::from_field_text(kBody, w);
  return {k, std::vector<uint8_t>(t.bytes().begin(), t.bytes().end())};
}
TermBound price(BoundKind k, uint64_t v) {
  if (k == BoundKind::Unbounded) return {};
  const Term t = Term::from_field_u64(kPrice, v);
  return {k, std::vector<uint8_t>(t.bytes().begin(), t.bytes().end())};
}

// Walks the raw scorer of segment 0 until TERMINATED and applies no delete filter, so deleted
// documents are listed too. Scores are appended to the caller's vector, one per document and in
// the same order as the returned ids.
std::vector<DocId> docs(const RangeQuery& q, const core::Searcher& s, Score boost = 1.0f,
                        std::vector<Score>* scores = nullptr) {
  auto w = q.weight(EnableScoring::disabled_from_searcher(s));
  EXPECT_TRUE(w.has_value());
  auto sc = (*w)->scorer(s.segment_reader(0), boost);
  EXPECT_TRUE(sc.has_value()) << sc.error().display();
  std::vector<DocId> out;
  for (DocId d = (*sc)->doc(); d != TERMINATED; d = (*sc)->advance()) {
    out.push_back(d);
    if (scores) scores->push_back((*sc)->score());
  }
  return out;
}

// Reference predicate for text bounds. std::string compares characters as unsigned bytes, so the
// order is that of the raw UTF-8 bytes. With "b" included and "d" excluded, "beta" passes, while
// "alpha" and "d" itself do not.
bool within(BoundKind lk, const std::string& lo, BoundKind hk, const std::string& hi, const std::string& w) {
  const bool above = lk == BoundKind::Unbounded || (lk == BoundKind::Included ? w >= lo : w > lo);
  const bool below = hk == BoundKind::Unbounded || (hk == BoundKind::Included ? w <= hi : w < hi);
  return above && below;
}

TEST(RangeWeight, EqualsAFilterOverTheTermList) {
  const auto corpus = skarnel::testing::Corpus::random(3, 1, 300, 6);
  TestIndex t;
  corpus.write(t);
  const auto s = searcher_of(t);
  const auto& words = skarnel::testing::corpus_words();
  std::mt19937 rng(1);
  // Three kinds at each end give nine combinations, of which the one open at both ends is replaced
  // below.
  const BoundKind kinds[] = {BoundKind::Included, BoundKind::Excluded, BoundKind::Unbounded};
  for (int round = 0; round < 60; ++round) {
    // Bounds on existing terms and between them ("e" lies between "delta" and "eps").
    auto pick = [&]() -> std::string {
      // Three picks in four take a word from the corpus list, which tests whether the bound itself
      // is kept or dropped. The rest are single letters, which mostly fall between words.
      return rng() % 4 ? words[rng() % words.size()] : std::string(1, 'a' + rng() % 26);
    };
    BoundKind lk = kinds[rng() % 3], hk = kinds[rng() % 3];
    // RangeQuery stops when neither bound is set, so that draw becomes a range with an included
    // lower bound.
    if (lk == BoundKind::Unbounded && hk == BoundKind::Unbounded) lk = BoundKind::Included;
    // The two picks are not sorted. When both ends are bounded and lo is greater than hi, within()
    // rejects each word and the query must return an empty list rather than fail.
    const std::string lo = pick(), hi = pick();
    RangeQuery q(kBody, text(lk, lo), text(hk, hi));
    auto w = q.weight(EnableScoring::disabled_from_searcher(s));
    ASSERT_NE(dynamic_cast<RangeWeight*>(w->get()), nullptr);
    std::vector<DocId> expected;
    for (size_t d = 0; d < corpus.segments[0].size(); ++d) {
      for (const auto& word : corpus.segments[0][d]) {
        if (within(lk, lo, hk, hi, word)) {
          // One word in range is enough. Without the break a document with two such words would be
          // expected twice, while the bit set can report it only once.
          expected.push_back(static_cast<DocId>(d));
          break;
        }
      }
    }
    EXPECT_EQ(docs(q, s), expected) << lo << " " << hi;
  }
}

TEST(RangeWeight, EdgeCases) {
  TestIndex t;
  t.add_segment({{"pear"}, {"fig"}, {"kiwi"}, {"plum"}, {"apple apricot"}, {"banana"}});
  t.commit();
  const auto s = searcher_of(t);
  using K = BoundKind;
  // Both "apple" and "apricot" fall in this range and sit in document 4, which must come out once.
  // Neither bound is a term of the index.
  EXPECT_EQ(docs(RangeQuery(kBody, text(K::Included, "ap"), text(K::Excluded, "aq")), s),
            std::vector<DocId>{4});
  // The next two ranges share their end words and swap which end is included. Excluding "fig" and
  // including "pear" leaves kiwi (2) and pear (0), listed by id and not by term order; the reverse
  // leaves fig (1) and kiwi (2). "plum" sorts after "pear" and is out both times.
  EXPECT_EQ(docs(RangeQuery(kBody, text(K::Excluded, "fig"), text(K::Included, "pear")), s),
            (std::vector<DocId>{0, 2}));
  EXPECT_EQ(docs(RangeQuery(kBody, text(K::Included, "fig"), text(K::Excluded, "pear")), s),
            (std::vector<DocId>{1, 2}));
  // "plum" is the greatest term and sorts before "q", so the range starts past the end of the
  // dictionary.
  RangeQuery nothing(kBody, text(K::Included, "q"), text(K::Included, "r"));
  EXPECT_EQ(docs(nothing, s), std::vector<DocId>{});
  EXPECT_EQ(nothing.count(s).value(), 0u);
  // No document has a title: the segment's dictionary of the field is empty.
  const Term title = Term::from_field_text(kTitle, "a");
  EXPECT_EQ(docs(RangeQuery(kTitle, {K::Included, {title.bytes().begin(), title.bytes().end()}}, {}), s),
            std::vector<DocId>{});

  std::vector<Score> scores;
  RangeQuery fruit(kBody, text(K::Included, "a"), text(K::Excluded, "c"));
  // Document 4 matches through two terms and document 5 through one, yet both score exactly the
  // boost: matching terms do not add up.
  EXPECT_EQ(docs(fruit, s, 3.0f, &scores), (std::vector<DocId>{4, 5}));
  EXPECT_EQ(scores, (std::vector<Score>{3.0f, 3.0f}));
  auto w = fruit.weight(EnableScoring::enabled_from_searcher(s));
  auto e = (*w)->explain(s.segment_reader(0), 5);
  EXPECT_EQ(e->description, "RangeQuery");
  // explain takes no boost, so the value is 1.0 here although the scorer above was given 3.0.
  EXPECT_EQ(e->value, 1.0f);
  EXPECT_EQ((*w)->explain(s.segment_reader(0), 0).error().message, "Document #(0) does not match");
}

TEST(FastFieldRangeWeight, EqualsAFilterOverTheValues) {
  // Prices count from 0 per segment; some documents are deleted.
  TestIndex t;
  // With 500 documents and prices counted from 0, a document's price equals its id, so the
  // expected values below can be used directly as ids.
  std::vector<skarnel::testing::TestDoc> many(500, {"w", ""});
  t.add_segment(many, {3, 4, 250});
  t.commit();
  const auto s = searcher_of(t);
  std::mt19937 rng(2);
  const BoundKind kinds[] = {BoundKind::Included, BoundKind::Excluded, BoundKind::Unbounded};
  for (int round = 0; round < 60; ++round) {
    BoundKind lk = kinds[rng() % 3], hk = kinds[rng() % 3];
    if (lk == BoundKind::Unbounded && hk == BoundKind::Unbounded) hk = BoundKind::Excluded;
    // Prices end at 499 but bounds go up to 519, so some rounds reach past the largest value. As
    // with the words, lo may exceed hi, which must match nothing.
    const uint64_t lo = rng() % 520, hi = rng() % 520;
    RangeQuery q(kPrice, price(lk, lo), price(hk, hi));
    auto w = q.weight(EnableScoring::disabled_from_searcher(s));
    ASSERT_NE(dynamic_cast<FastFieldRangeWeight*>(w->get()), nullptr);
    std::vector<DocId> expected;
    uint64_t alive = 0;
    for (uint64_t v = 0; v < 500; ++v) {
      const bool above = lk == BoundKind::Unbounded || (lk == BoundKind::Included ? v >= lo : v > lo);
      const bool below = hk == BoundKind::Unbounded || (hk == BoundKind::Included ? v <= hi : v < hi);
      if (above && below) {
        expected.push_back(static_cast<DocId>(v));
        // The scorer still yields the deleted documents 3, 4 and 250, but count must leave them
        // out. For prices from 0 up to but excluding 5, expected holds five ids while alive is 3.
        alive += v != 3 && v != 4 && v != 250;
      }
    }
    EXPECT_EQ(docs(q, s), expected) << lo << " " << hi;
    EXPECT_EQ(q.count(s).value(), alive);
  }
  // The term query's form: one value included at both ends.
  EXPECT_EQ(docs(RangeQuery(kPrice, price(BoundKind::Included, 7), price(BoundKind::Included, 7)), s),
            std::vector<DocId>{7});
  auto w =
      RangeQuery(kPrice, price(BoundKind::Included, 7), {}).weight(EnableScoring::disabled_from_searcher(s));
  // Document 8 has price 8, above the bound of 7, and document 2 has price 2, below it. The
  // description differs from the "RangeQuery" that the dictionary-based weight gives.
  EXPECT_EQ((*w)->explain(s.segment_reader(0), 8)->description, "Const");
  EXPECT_EQ((*w)->explain(s.segment_reader(0), 2).error().message, "Document #(2) does not match");
}

TEST(RangeQuery, WeightByFieldKind) {
  schema::SchemaBuilder b;
  schema::TextOptions plain;
  plain.indexing = schema::TextFieldIndexing{schema::IndexRecordOption::Basic, false, "default"};
  b.add_field(schema::FieldEntry::new_text("text", plain));
  b.add_field(schema::FieldEntry::new_facet("facet", {}));
  schema::JsonObjectOptions json_fast;
  // This tokenizer setting is the only difference between the two JSON fields, and it decides
  // whether the same path and typed value get a fast weight or an error.
  json_fast.fast.tokenizer = "raw";
  b.add_field(schema::FieldEntry::new_json("json_fast", json_fast));
  b.add_field(schema::FieldEntry::new_json("json", {}));
  b.add_field(schema::FieldEntry::new_i64(
      "num", {.indexed = true, .fieldnorms = false, .fast = true, .stored = false}));
  const auto schema = std::move(b).build();
  const auto scoring = EnableScoring::disabled_from_schema(schema);
  auto bytes = [](const Term& t) { return std::vector<uint8_t>(t.bytes().begin(), t.bytes().end()); };
  const uint8_t typed[] = {'i', 0, 0, 0, 0, 0, 0, 0, 1};
  struct Case {
    const char* name;
    Term term;
    const char* expected;  // "range", "fast" or the error text
  };
  // The numbers in braces are field ids, given out in the order of the add_field calls above.
  // Reordering those calls would point the terms at the wrong fields.
  const Case cases[] = {
      {"text", Term::from_field_text({0}, "a"), "range"},
      {"facet is fast but answered by the dictionary", Term::from_field_facet({1}, "a"), "range"},
      {"fast json", Term::from_json_path({2}, "k", typed), "fast"},
      {"json", Term::from_json_path({3}, "k", typed),
       "RangeQuery on JSON is only supported for fast fields currently"},
      {"fast i64", Term::from_field_i64({4}, -3), "fast"},
  };
  for (const auto& c : cases) {
    RangeQuery q(c.term.field(), {BoundKind::Included, bytes(c.term)}, {BoundKind::Included, bytes(c.term)});
    auto w = q.weight(scoring);
    // The error case has to be tested first, because w holds a pointer to inspect only when
    // weight() succeeded.
    std::string got = !w                                              ? w.error().message
                      : dynamic_cast<RangeWeight*>(w->get())          ? "range"
                      : dynamic_cast<FastFieldRangeWeight*>(w->get()) ? "fast"
                                                                      : "?";
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace skarnel::query
