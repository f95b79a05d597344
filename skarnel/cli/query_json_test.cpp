/*
 * Checks `parse_query` at two depths. The first two tests run tables of query texts against one
 * fixed schema and compare the debug string of the query made, or the start of the error. The last
 * one goes end to end: it writes four documents into one segment in a RAM directory, saves the
 * meta by hand, opens a reader and compares the hits of each parsed query. The order there
 * matters, since the reader is built only after the segment is finalized and listed in the saved
 * meta.
 */
#include "skarnel/cli/query_json.h"

#include <gtest/gtest.h>

namespace skarnel::cli {
namespace {

// The schema is built on first use and shared by both table tests. The position of a field in this
// list is its id, which the expected strings spell out: `title` is field 0 and `n` is field 1, so
// adding a field in front would change them.
const schema::Schema& test_schema() {
  static const schema::Schema s = [] {
    auto r = schema::Schema::from_json_text(R"([
      {"name":"title","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},
      {"name":"n","type":"u64","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":true}}
    ])");
    // ADD_FAILURE records the error without leaving the lambda, which still has to return a
    // Schema. An empty one is returned then, and rows that name a field fail as well.
    if (!r) ADD_FAILURE() << r.error();
    return r.value_or(schema::Schema());
  }();
  return s;
}

// The rows also pin the defaults. The members of a term may come in either order, and "a b" stays
// one token. A bool with a should clause alone needs one match, while an empty bool or one of must
// and must_not needs 0. A range includes its lower bound and excludes its upper one unless told
// otherwise, and a null bound means the same as an absent one.
TEST(QueryJson, TermAndAllBecomeTheirQueries) {
  struct Case {
    std::string_view text, debug;
  } cases[] = {
      {R"({"term":{"field":"title","text":"Fox"}})", R"(TermQuery(Term(field=0, type=Str, "Fox")))"},
      {R"({"term":{"text":"a b","field":"title"}})", R"(TermQuery(Term(field=0, type=Str, "a b")))"},
      {R"({"all":{}})", "AllQuery"},
      {R"({"bool":[]})", "BooleanQuery { subqueries: [], minimum_number_should_match: 0 }"},
      {R"({"bool":[{"occur":"must","query":{"all":{}}},{"occur":"must_not","query":{"term":{"field":"title","text":"a"}}}]})",
       R"(BooleanQuery { subqueries: [(Must, AllQuery), (MustNot, TermQuery(Term(field=0, type=Str, "a")))], minimum_number_should_match: 0 })"},
      {R"({"bool":[{"occur":"should","query":{"all":{}}}]})",
       "BooleanQuery { subqueries: [(Should, AllQuery)], minimum_number_should_match: 1 }"},
      {R"({"regex":{"field":"title","pattern":"fo.*"}})",
       R"(RegexQuery { regex: Regex("fo.*"), field: Field(0) })"},
      {R"({"range":{"field":"n","lower":1,"upper":null}})",
       "RangeQuery { lower_bound: Included(Term(field=1, type=U64, 1)), upper_bound: Unbounded }"},
      {R"({"range":{"field":"n","upper":7}})",
       "RangeQuery { lower_bound: Unbounded, upper_bound: Excluded(Term(field=1, type=U64, 7)) }"},
      {R"({"range":{"field":"n","lower":1,"upper":7,"lower_inclusive":false,"upper_inclusive":true}})",
       "RangeQuery { lower_bound: Excluded(Term(field=1, type=U64, 1)), upper_bound: Included(Term(field=1, "
       "type=U64, 7)) }"},
      {R"({"range":{"field":"title","lower":"b","upper":"d"}})",
       R"(RangeQuery { lower_bound: Included(Term(field=0, type=Str, "b")), upper_bound: Excluded(Term(field=0, type=Str, "d")) })"},
  };
  for (const auto& c : cases) {
    auto q = parse_query(c.text, test_schema());
    // ASSERT leaves the test here, so the dereference below is not reached without a query.
    ASSERT_TRUE(q.has_value()) << c.text << ": " << q.error();
    EXPECT_EQ((*q)->debug_string(), c.debug);
  }
}

// The expected text is compared as a prefix. Rows that end in a colon and a space, such as "range
// query: ", fix only which part of the parser refused the input and leave the wording after it
// free.
TEST(QueryJson, ErrorsNameTheProblem) {
  struct Case {
    std::string_view text, error;
  } cases[] = {
      {R"({"term":)", "query is not JSON: "},
      {R"([])", "a query is an object with one key, its kind"},
      {R"({"term":{"field":"title","text":"a"},"all":{}})", "a query is an object with one key, its kind"},
      {R"({"phrase":{}})", "unknown query kind `phrase`"},
      {R"({"term":{"field":"title"}})", "term query: missing field `text`"},
      {R"({"term":{"field":"title","text":5}})", "term query: invalid type: integer `5`, expected a string"},
      {R"({"term":{"field":"nope","text":"a"}})", "field `nope` is not in the schema"},
      {R"({"term":{"field":"n","text":"1"}})", "field `n` is not a text field"},
      {R"({"all":{"x":1}})", "all query: expected {}"},
      {R"({"bool":{}})", "bool query: expected an array of clauses"},
      {R"({"bool":[{"must":{"all":{}}}]})", "bool query: missing field `occur`"},
      {R"({"bool":[{"occur":"must"}]})", "bool query: missing field `query`"},
      {R"({"bool":[{"occur":"filter","query":{"all":{}}}]})",
       "bool query: unknown occur `filter`, expected must, should or must_not"},
      {R"({"bool":[{"occur":"must","query":{"phrase":{}}}]})", "unknown query kind `phrase`"},
      {R"({"regex":{"field":"title"}})", "regex query: missing field `pattern`"},
      {R"({"regex":{"field":"nope","pattern":"a"}})", "field `nope` is not in the schema"},
      {R"({"regex":{"field":"title","pattern":"a+?"}})",
       "An invalid argument was passed: 'RegexQueryError: Lazy reptition operators such as '+?' are not "
       "allowed.'"},
      {R"({"range":{"lower":1}})", "range query: missing field `field`"},
      {R"({"range":{"field":"n","lower":null,"upper":null}})",
       "range query: at least one of lower and upper must be set"},
      {R"({"range":{"field":"n"}})", "range query: at least one of lower and upper must be set"},
      {R"({"range":{"field":"n","lower":"x"}})", "range query: "},
      {R"({"range":{"field":"n","lower":1,"upper_inclusive":3}})", "range query: "},
  };
  for (const auto& c : cases) {
    auto q = parse_query(c.text, test_schema());
    ASSERT_FALSE(q.has_value()) << c.text;
    EXPECT_TRUE(q.error().starts_with(c.error)) << c.text << ": " << q.error();
  }
}

}  // namespace
}  // namespace skarnel::cli

#include "skarnel/cli/values.h"
#include "skarnel/directory/ram_directory.h"
#include "skarnel/index/index_meta.h"
#include "skarnel/indexer/segment_writer.h"

namespace skarnel::cli {
namespace {

// Each query kind parsed and run over a small index of one committed segment.
TEST(QueryJson, EachKindFindsItsDocuments) {
  auto ram = std::make_shared<directory::RamDirectory>();
  // Unlike the schema above, `n` is a fast field here, and there is a signed field `x` for a range
  // that starts below zero.
  auto schema = schema::Schema::from_json_text(R"([
    {"name":"title","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},
    {"name":"n","type":"u64","options":{"indexed":true,"fieldnorms":false,"fast":true,"stored":true}},
    {"name":"x","type":"i64","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":false}}
  ])");
  ASSERT_TRUE(schema.has_value());
  index::IndexBuilder builder;
  builder.schema(*schema);
  auto idx = builder.open_or_create(ram->box_clone());
  ASSERT_TRUE(idx.has_value()) << idx.error().display();
  {
    auto segment = idx->new_segment();
    auto w = indexer::SegmentWriter::for_segment(15'000'000, segment);
    ASSERT_TRUE(w.has_value()) << w.error().display();
    // The stamp rises by one for each document, from 1 to 5 after the four lines, and that last
    // value becomes the stamp of the meta.
    index::Opstamp stamp = 1;
    // The lines get the doc ids 0 to 3 in this order, and the expected lists below refer to them
    // by these ids.
    for (const char* line : {R"({"title":"fox hunt","n":1,"x":-5})", R"({"title":"fog","n":5,"x":0})",
                             R"({"title":"dog days","n":9,"x":5})", R"({"title":"foxes","n":12,"x":10})"}) {
      auto doc = document_from_json_line(line, *schema);
      ASSERT_TRUE(doc.has_value()) << doc.error();
      ASSERT_TRUE(w->add_document(*doc, stamp++).has_value());
    }
    ASSERT_TRUE(std::move(*w).finalize().has_value());
    // The new segment becomes part of the index only through this meta. The 4 given to
    // `with_max_doc` must equal the number of lines added above.
    index::IndexMeta meta;
    meta.index_settings = idx->settings();
    meta.schema = idx->schema();
    meta.segments = {segment.with_max_doc(4).meta()};
    meta.opstamp = stamp;
    ASSERT_TRUE(index::save_metas(meta, idx->directory()).has_value());
  }
  auto reader = reader::reader_builder(*idx).reload_mode(reader::ReloadMode::Manual).build();
  ASSERT_TRUE(reader.has_value());
  const auto searcher = reader->searcher();
  struct Case {
    std::string_view query;
    std::vector<uint32_t> docs;  // best first
    float score;                 // of every hit; negative: BM25, not checked
  };
  // A regex has to cover a whole token, so `o.*` finds nothing although "fox" contains an o. The
  // title range from "dog" to "fog" keeps only document 2: "days" sorts before "dog", and "fog" is
  // the excluded bound. Two must clauses of constant score 1.0 add up to 2.0. "fox" does not match
  // "foxes", so the should clause finds only document 0, which the must_not clause then removes
  // because its `n` is 1.
  const Case cases[] = {
      {R"({"regex":{"field":"title","pattern":"fo.*"}})", {0, 1, 3}, 1.0f},
      {R"({"regex":{"field":"title","pattern":"o.*"}})", {}, 1.0f},
      {R"({"range":{"field":"n","lower":5}})", {1, 2, 3}, 1.0f},
      {R"({"range":{"field":"n","lower":5,"upper":12}})", {1, 2}, 1.0f},
      {R"({"range":{"field":"n","lower":5,"upper":12,"lower_inclusive":false,"upper_inclusive":true}})",
       {2, 3},
       1.0f},
      {R"({"range":{"field":"x","lower":-5,"upper":5}})", {0, 1}, 1.0f},
      {R"({"range":{"field":"title","lower":"dog","upper":"fog"}})", {2}, 1.0f},
      {R"({"bool":[{"occur":"must","query":{"regex":{"field":"title","pattern":"fo.*"}}},{"occur":"must","query":{"range":{"field":"n","upper":10}}}]})",
       {0, 1},
       2.0f},
      {R"({"bool":[{"occur":"should","query":{"term":{"field":"title","text":"fox"}}},{"occur":"must_not","query":{"range":{"field":"n","upper":3}}}]})",
       {},
       -1.0f},
      {R"({"bool":[{"occur":"should","query":{"term":{"field":"title","text":"fox"}}},{"occur":"should","query":{"term":{"field":"title","text":"dog"}}}]})",
       {0, 2},
       -1.0f},
  };
  for (const auto& c : cases) {
    auto q = parse_query(c.query, *schema);
    ASSERT_TRUE(q.has_value()) << c.query << ": " << q.error();
    // The limit of 10 is above the four documents, so no hit is cut off.
    auto hits = searcher.search(**q, collector::TopDocs::with_limit(10));
    ASSERT_TRUE(hits.has_value()) << c.query;
    std::vector<uint32_t> docs;
    for (const auto& h : *hits) {
      docs.push_back(h.address.doc_id);
      if (c.score >= 0) {
        EXPECT_EQ(h.score, c.score) << c.query;
      }
    }
    // BM25 rows compare sets of documents, so the order by score is sorted away. Constant-score
    // rows keep the order returned, and thus also check that ties come in rising doc id.
    if (c.score < 0) std::sort(docs.begin(), docs.end());
    EXPECT_EQ(docs, c.docs) << c.query;
  }
}

}  // namespace
}  // namespace skarnel::cli
