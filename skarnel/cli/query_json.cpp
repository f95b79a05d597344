/*
 * Turns the JSON form of a query into a query object the engine can run. The text is parsed
 * strictly, the single key of the object selects a parser from a table, and that parser checks the
 * body against the schema. Every failure on the way is returned as a message for the user, and no
 * query is built from a partly valid tree.
 */
#include "skarnel/cli/query_json.h"

#include <fmt/format.h>

namespace skarnel::cli {
namespace {

using json::Json;
using query::AllScorer;
using query::BoxedScorer;
using query::DocId;
using query::EnableScoring;
using query::Explanation;
using query::Score;
using Parsed = std::expected<QueryBox, std::string>;

// Every document of every segment, deleted ones left to the collectors; score 1.0.
class AllWeight final : public query::Weight {
 public:
  std::expected<BoxedScorer, EngineError> scorer(const indexer::SegmentReader& reader, Score) const override {
    return std::make_unique<AllScorer>(reader.max_doc());
  }
  std::expected<Explanation, EngineError> explain(const indexer::SegmentReader& reader,
                                                  DocId doc) const override {
    // Agrees with the scorer's range: with a max_doc of 5, documents 0 to 4 match and 5 is an
    // error. Deletions are not looked at here either.
    if (doc < reader.max_doc()) return Explanation("AllQuery", 1.0f);
    return std::unexpected(EngineError::invalid_argument(fmt::format("Document #({}) does not match", doc)));
  }
};

class AllQuery final : public query::Query {
 public:
  std::unique_ptr<Query> box_clone() const override { return std::make_unique<AllQuery>(); }
  std::string debug_string() const override { return "AllQuery"; }
  std::expected<std::unique_ptr<query::Weight>, EngineError> weight(const EnableScoring&) const override {
    return std::make_unique<AllWeight>();
  }
};

// The reader keeps a problem with either key until finish(), so `field` and `text` must not be
// used before that call has succeeded.
Parsed parse_term(const Json& body, const schema::Schema& schema) {
  std::string field, text;
  json::RecordReader r(body, "struct TermQuery", 2);
  r.required("field", field, json::read_string);
  r.required("text", text, json::read_string);
  if (auto e = r.finish(); !e) return std::unexpected("term query: " + e.error());
  auto term = text_term(schema, field, text);
  if (!term) return std::unexpected(term.error());
  // Frequencies are what BM25 scoring needs from the postings; a single term has no use for
  // positions.
  return std::make_unique<query::TermQuery>(std::move(*term), schema::IndexRecordOption::WithFreqs);
}

Parsed parse_all(const Json& body, const schema::Schema&) {
  // Only `{}` passes: null and `[]` are not objects, and an object with any key is refused rather
  // than having the key ignored.
  if (!body.is_object() || !body.empty()) return std::unexpected(std::string("all query: expected {}"));
  return std::make_unique<AllQuery>();
}

Parsed unsupported(std::string_view kind) {
  return std::unexpected(fmt::format("unsupported query kind: {}", kind));
}

Parsed parse_bool(const Json&, const schema::Schema&) { return unsupported("bool"); }
Parsed parse_regex(const Json&, const schema::Schema&) { return unsupported("regex"); }
Parsed parse_range(const Json&, const schema::Schema&) { return unsupported("range"); }

}  // namespace

// The text becomes the term as it stands, without passing through the field's tokenizer, so `Fox`
// does not find a document indexed as `fox`. The delete command builds its term here too and so
// follows the same rule.
std::expected<schema::Term, std::string> text_term(const schema::Schema& schema, std::string_view field,
                                                   std::string_view text) {
  auto f = schema.find_field(field);
  if (!f) return std::unexpected(fmt::format("field `{}` is not in the schema", field));
  if (schema.get_field_entry(*f).field_type().kind() != schema::FieldTypeKind::Str)
    return std::unexpected(fmt::format("field `{}` is not a text field", field));
  return schema::Term::from_field_text(*f, text);
}

// Exactly one key is required, which also makes it valid to dereference begin() below. An empty
// object or one with two kinds is refused.
std::expected<QueryBox, std::string> parse_query_value(const Json& tree, const schema::Schema& schema) {
  if (!tree.is_object() || tree.size() != 1)
    return std::unexpected(std::string("a query is an object with one key, its kind"));
  auto it = tree.begin();
  const std::string& kind = it.key();
  const Json& body = it.value();
  using Parser = Parsed (*)(const Json&, const schema::Schema&);
  static constexpr std::pair<std::string_view, Parser> kKinds[] = {
      {"term", parse_term},   {"all", parse_all},     {"bool", parse_bool},
      {"regex", parse_regex}, {"range", parse_range},
  };
  // Names are compared exactly, so `Term` is an unknown kind.
  for (const auto& [name, parse] : kKinds)
    if (name == kind) return parse(body, schema);
  return std::unexpected(fmt::format("unknown query kind `{}`", kind));
}

// Syntax errors get their own prefix here, which sets them apart from errors about the meaning of
// a well-formed tree.
std::expected<QueryBox, std::string> parse_query(std::string_view text, const schema::Schema& schema) {
  auto tree = json::parse_strict(text);
  if (!tree) return std::unexpected("query is not JSON: " + tree.error());
  return parse_query_value(*tree, schema);
}

}  // namespace skarnel::cli
