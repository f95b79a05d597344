#include "skarnel/cli/query_json.h"

#include <gtest/gtest.h>

namespace skarnel::cli {
namespace {

const schema::Schema& test_schema() {
  static const schema::Schema s = [] {
    auto r = schema::Schema::from_json_text(R"([
      {"name":"title","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},
      {"name":"n","type":"u64","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":true}}
    ])");
    if (!r) ADD_FAILURE() << r.error();
    return r.value_or(schema::Schema());
  }();
  return s;
}

TEST(QueryJson, TermAndAllBecomeTheirQueries) {
  struct Case {
    std::string_view text, debug;
  } cases[] = {
      {R"({"term":{"field":"title","text":"Fox"}})", R"(TermQuery(Term(field=0, type=Str, "Fox")))"},
      {R"({"term":{"text":"a b","field":"title"}})", R"(TermQuery(Term(field=0, type=Str, "a b")))"},
      {R"({"all":{}})", "AllQuery"},
  };
  for (const auto& c : cases) {
    auto q = parse_query(c.text, test_schema());
    ASSERT_TRUE(q.has_value()) << c.text << ": " << q.error();
    EXPECT_EQ((*q)->debug_string(), c.debug);
  }
}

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
      {R"({"bool":[]})", "unsupported query kind: bool"},
      {R"({"regex":{"field":"title","pattern":"a.*"}})", "unsupported query kind: regex"},
      {R"({"range":{"field":"n","lower":1,"upper":null}})", "unsupported query kind: range"},
  };
  for (const auto& c : cases) {
    auto q = parse_query(c.text, test_schema());
    ASSERT_FALSE(q.has_value()) << c.text;
    EXPECT_TRUE(q.error().starts_with(c.error)) << c.text << ": " << q.error();
  }
}

}  // namespace
}  // namespace skarnel::cli
