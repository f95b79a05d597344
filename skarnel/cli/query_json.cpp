#include "skarnel/cli/query_json.h"

#include <fmt/format.h>

#include "skarnel/cli/values.h"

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

Parsed parse_term(const Json& body, const schema::Schema& schema) {
  std::string field, text;
  json::RecordReader r(body, "struct TermQuery", 2);
  r.required("field", field, json::read_string);
  r.required("text", text, json::read_string);
  if (auto e = r.finish(); !e) return std::unexpected("term query: " + e.error());
  auto term = text_term(schema, field, text);
  if (!term) return std::unexpected(term.error());
  return std::make_unique<query::TermQuery>(std::move(*term), schema::IndexRecordOption::WithFreqs);
}

Parsed parse_all(const Json& body, const schema::Schema&) {
  if (!body.is_object() || !body.empty()) return std::unexpected(std::string("all query: expected {}"));
  return std::make_unique<AllQuery>();
}

// [{"occur":"must"|"should"|"must_not","query":Q}, ...]; the minimum is the boolean query's own rule.
Parsed parse_bool(const Json& body, const schema::Schema& schema) {
  if (!body.is_array()) return std::unexpected(std::string("bool query: expected an array of clauses"));
  std::vector<query::BooleanQuery::Clause> clauses;
  for (const Json& clause : body) {
    std::string occur_name;
    Json sub_tree;
    auto any = [](const Json& v) -> std::expected<Json, std::string> { return v; };
    json::RecordReader r(clause, "struct BooleanClause", 2);
    r.required("occur", occur_name, json::read_string);
    r.required("query", sub_tree, any);
    if (auto e = r.finish(); !e) return std::unexpected("bool query: " + e.error());
    query::Occur occur;
    if (occur_name == "must") {
      occur = query::Occur::Must;
    } else if (occur_name == "should") {
      occur = query::Occur::Should;
    } else if (occur_name == "must_not") {
      occur = query::Occur::MustNot;
    } else {
      return std::unexpected(
          fmt::format("bool query: unknown occur `{}`, expected must, should or must_not", occur_name));
    }
    auto sub = parse_query_value(sub_tree, schema);
    if (!sub) return std::unexpected(std::move(sub.error()));
    clauses.emplace_back(occur, std::move(*sub));
  }
  return std::make_unique<query::BooleanQuery>(std::move(clauses));
}

Parsed parse_regex(const Json& body, const schema::Schema& schema) {
  std::string field, pattern;
  json::RecordReader r(body, "struct RegexQuery", 2);
  r.required("field", field, json::read_string);
  r.required("pattern", pattern, json::read_string);
  if (auto e = r.finish(); !e) return std::unexpected("regex query: " + e.error());
  auto f = schema.find_field(field);
  if (!f) return std::unexpected(fmt::format("field `{}` is not in the schema", field));
  auto q = query::RegexQuery::from_pattern(pattern, *f);
  if (!q) return std::unexpected(q.error().display());
  return std::make_unique<query::RegexQuery>(std::move(*q));
}

// The term of one range end: the value converted by the field's type as `index` converts it.
std::expected<schema::Term, std::string> range_term(const Json& value, schema::Field field,
                                                    const schema::FieldEntry& entry) {
  using K = schema::FieldTypeKind;
  const K kind = entry.field_type().kind();
  if (kind == K::JsonObject || kind == K::Custom || kind == K::TieBreaker)
    return std::unexpected(fmt::format("range query: field `{}` takes no range", entry.name()));
  auto v = value_from_json(value, entry);
  if (!v) return std::unexpected(fmt::format("range query: {}", v.error()));
  const auto& x = v->v;
  if (const auto* s = std::get_if<std::string>(&x)) return schema::Term::from_field_text(field, *s);
  if (const auto* u = std::get_if<uint64_t>(&x)) return schema::Term::from_field_u64(field, *u);
  if (const auto* i = std::get_if<int64_t>(&x)) return schema::Term::from_field_i64(field, *i);
  if (const auto* d = std::get_if<double>(&x)) return schema::Term::from_field_f64(field, *d);
  if (const auto* b = std::get_if<bool>(&x)) return schema::Term::from_field_bool(field, *b);
  if (const auto* t = std::get_if<DateTime>(&x)) return schema::Term::from_field_date(field, *t);
  if (const auto* f = std::get_if<schema::FacetValue>(&x))
    return schema::Term::from_field_facet(field, f->encoded);
  if (const auto* b = std::get_if<schema::BytesValue>(&x))
    return schema::Term::from_field_bytes(field, b->bytes);
  if (const auto* a = std::get_if<schema::IpAddrValue>(&x))
    return schema::Term::from_field_ip_addr(field, a->octets);
  return std::unexpected(fmt::format("range query: a bound of field `{}` must be one value", entry.name()));
}

// {"field":F, "lower":V, "upper":V, "lower_inclusive":B, "upper_inclusive":B}; null (or a missing
// end) is unbounded; the lower end is inclusive and the upper exclusive unless told otherwise.
Parsed parse_range(const Json& body, const schema::Schema& schema) {
  std::string field;
  Json lower, upper;
  bool lower_inclusive = true, upper_inclusive = false;
  auto any = [](const Json& v) -> std::expected<Json, std::string> { return v; };
  json::RecordReader r(body, "struct RangeQuery", 5);
  r.required("field", field, json::read_string);
  r.optional("lower", lower, any);
  r.optional("upper", upper, any);
  r.optional("lower_inclusive", lower_inclusive, json::read_bool);
  r.optional("upper_inclusive", upper_inclusive, json::read_bool);
  if (auto e = r.finish(); !e) return std::unexpected("range query: " + e.error());
  auto f = schema.find_field(field);
  if (!f) return std::unexpected(fmt::format("field `{}` is not in the schema", field));
  const auto& entry = schema.get_field_entry(*f);
  auto bound = [&](const Json& v, bool inclusive) -> std::expected<query::TermBound, std::string> {
    if (v.is_null()) return query::TermBound{};
    auto t = range_term(v, *f, entry);
    if (!t) return std::unexpected(std::move(t.error()));
    return query::TermBound{inclusive ? query::BoundKind::Included : query::BoundKind::Excluded,
                            std::vector<uint8_t>(t->bytes().begin(), t->bytes().end())};
  };
  auto lo = bound(lower, lower_inclusive);
  if (!lo) return std::unexpected(std::move(lo.error()));
  auto hi = bound(upper, upper_inclusive);
  if (!hi) return std::unexpected(std::move(hi.error()));
  if (lo->is_unbounded() && hi->is_unbounded())
    return std::unexpected(std::string("range query: at least one of lower and upper must be set"));
  return std::make_unique<query::RangeQuery>(*f, std::move(*lo), std::move(*hi));
}

}  // namespace

std::expected<schema::Term, std::string> text_term(const schema::Schema& schema, std::string_view field,
                                                   std::string_view text) {
  auto f = schema.find_field(field);
  if (!f) return std::unexpected(fmt::format("field `{}` is not in the schema", field));
  if (schema.get_field_entry(*f).field_type().kind() != schema::FieldTypeKind::Str)
    return std::unexpected(fmt::format("field `{}` is not a text field", field));
  return schema::Term::from_field_text(*f, text);
}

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
  for (const auto& [name, parse] : kKinds)
    if (name == kind) return parse(body, schema);
  return std::unexpected(fmt::format("unknown query kind `{}`", kind));
}

std::expected<QueryBox, std::string> parse_query(std::string_view text, const schema::Schema& schema) {
  auto tree = json::parse_strict(text);
  if (!tree) return std::unexpected("query is not JSON: " + tree.error());
  return parse_query_value(*tree, schema);
}

}  // namespace skarnel::cli
