/*
 * Checks the schema's JSON form, its builder, its queries and the choice of a tokenizer for a
 * field. One JSON text with an entry per field type serves both the round-trip test and the table
 * of per-field answers, so an edit to it must be carried into both. The other tests make small
 * schemas of their own, from short JSON texts or through the builder. Bad JSON is expected to come
 * back as an error value, while misuse of the builder is expected to end the process.
 */
#include "skarnel/schema/schema.h"

#include <gtest/gtest.h>

#include "skarnel/schema/field_tokenizer.h"

namespace skarnel::schema {
namespace {

// Members stand in the order in which the writer emits them, without white space, because the
// round-trip test compares the text byte for byte. An entry's position is its field number: "tb"
// stands third and is Field{2}.
constexpr std::string_view kAllTypes =
    R"([{"name":"title","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},)"
    R"({"name":"n","type":"u64","options":{"indexed":true,"fieldnorms":true,"fast":true,"stored":false,"coerce":true}},)"
    R"({"name":"tb","type":"tie_breaker"},)"
    R"({"name":"i","type":"i64","options":{"indexed":false,"fieldnorms":false,"fast":false,"stored":true}},)"
    R"({"name":"f","type":"f64","options":{"indexed":true,"fieldnorms":true,"fast":false,"stored":false}},)"
    R"({"name":"b","type":"bool","options":{"indexed":true,"fieldnorms":true,"fast":false,"stored":false}},)"
    R"({"name":"d","type":"date","options":{"indexed":true,"fieldnorms":false,"fast":true,"stored":true,"precision":"milliseconds"}},)"
    R"({"name":"cat","type":"facet","options":{"stored":true}},)"
    R"({"name":"raw","type":"bytes","options":{"indexed":false,"fieldnorms":false,"fast":true,"stored":true}},)"
    R"({"name":"attrs","type":"json_object","options":{"stored":true,"indexing":null,"fast":{"with_tokenizer":"lower"},"expand_dots_enabled":true}},)"
    R"({"name":"ip","type":"ip_addr","options":{"fast":true,"stored":false,"indexed":true,"fieldnorms":false}},)"
    R"({"name":"c","type":"custom","options":{"type_name":"geo","params":{"a":[1,2]}}}])";

TEST(SchemaJson, EveryTypeRoundTripsWithKeyOrder) {
  auto s = Schema::from_json_text(kAllTypes);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->to_json(false), kAllTypes);
  ASSERT_EQ(s->num_fields(), 12u);
  // One letter per entry, in field order. The tie breaker shares the letter i with the signed
  // integer field after it, hence the double i.
  std::string codes;
  for (const auto& e : s->fields()) codes.push_back(static_cast<char>(e.field_type().value_type()));
  EXPECT_EQ(codes, "suiifodhbjpc");
  EXPECT_EQ(*s->find_field("tb"), Field{2});
  auto again = Schema::from_json_text(s->to_json(true));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->field_entries_eq(*s));
  EXPECT_EQ(Schema().to_json(false), "[]");
}

TEST(SchemaJson, ReadingErrors) {
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  // Messages are compared whole, so their wording is part of what is tested. The type names also
  // have indexes 0 to 11, which makes 12 the smallest number refused. A repeated field name is an
  // ordinary error here, while the same mistake in SchemaBuilder ends the process.
  const Case cases[] = {
      {R"({})", "invalid type: map, expected struct Schema"},
      {R"([5])", "invalid type: integer `5`, expected struct FieldEntry"},
      {R"([{"type":"tie_breaker"}])", "missing field `name`"},
      {R"([{"name":"a"}])", "missing field `type`"},
      {R"([{"name":"a","type":"u64"}])", "missing field `options`"},
      {R"([{"name":"a","name":"b","type":"tie_breaker"}])", "duplicate field `name`"},
      {R"([{"name":"a","type":"u64","type":"u64","options":{}}])", "duplicate field `type`"},
      {R"([{"name":1,"type":"tie_breaker"}])", "invalid type: integer `1`, expected a string"},
      {R"([{"name":"a","type":"string","options":{}}])",
       "unknown variant `string`, expected one of `text`, `u64`, `tie_breaker`, `i64`, `f64`, `bool`, "
       "`date`, "
       "`facet`, `bytes`, `json_object`, `ip_addr`, `custom`"},
      {R"([{"name":"a","type":12,"options":{}}])",
       "invalid value: integer `12`, expected variant index 0 <= i < 12"},
      {R"([{"name":"a","type":"tie_breaker","options":{}}])", "invalid type: map, expected unit"},
      {R"([{"name":"a","type":"tie_breaker"},{"name":"a","type":"tie_breaker"}])",
       "Field already exists in schema a"},
      {R"([{"name":"a","type":"u64","options":{"indexed":true}}])", "missing field `stored`"},
  };
  for (const auto& c : cases) {
    auto s = Schema::from_json_text(c.json);
    ASSERT_FALSE(s) << c.json;
    EXPECT_EQ(s.error(), c.error) << c.json;
  }
}

TEST(SchemaJson, EntryShapesThatRead) {
  // Members need not come in the written order, and the unknown "comment" is skipped. A type may
  // be a name, an index counted from zero (2 is tie_breaker, after text and u64) or a map from the
  // name to null. Options may also be an array, taken by position: indexed, fieldnorms, fast,
  // stored.
  auto s = Schema::from_json_text(
      R"([{"options":{"indexed":false,"stored":true},"comment":[1],"type":"u64","name":"-x"},)"
      R"({"name":"t","type":"tie_breaker","options":null},{"name":"v","type":2},{"name":"w","type":{"bool":null},)"
      R"("options":[true,null,false,true]}])");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->fields()[0].name(), "-x");  // the name rule is not applied to stored names
  // The text gives no fieldnorms here, and the value read equals indexed, which is false. The null
  // in the array of "w" stands beside an indexed of true and reads as true.
  EXPECT_FALSE(s->fields()[0].field_type().numeric_options()->fieldnorms);
  EXPECT_EQ(s->fields()[2].field_type().kind(), FieldTypeKind::TieBreaker);
  EXPECT_EQ(s->fields()[3].field_type().kind(), FieldTypeKind::Bool);
  EXPECT_TRUE(s->fields()[3].field_type().numeric_options()->fieldnorms);
}

TEST(SchemaBuilder, NumbersFollowOrderAndTypedFieldIsStoredOnly) {
  SchemaBuilder b;
  TextOptions indexed = TextOptions{}.set_indexing_options(TextFieldIndexing{}.set_tokenizer("tn"));
  EXPECT_EQ(b.add_field(FieldEntry::new_text("body", indexed)), Field{0});
  EXPECT_EQ(b.add_typed_field("path"), Field{1});
  // A minus sign at the end of a name is accepted; in first place it stops the process, as the
  // death test shows.
  EXPECT_EQ(b.add_field(FieldEntry::new_u64("x-", NumericOptions{.indexed = true})), Field{2});
  b.add_field(FieldEntry::new_text("a.b", {}));
  Schema s = std::move(b).build();
  const auto& path = s.get_field_entry(Field{1});
  EXPECT_FALSE(path.is_indexed());
  EXPECT_TRUE(path.is_stored());
  EXPECT_FALSE(path.is_fast());
  EXPECT_EQ(s.get_field_entry(Field{0}).field_type().text_options()->indexing->tokenizer, "tn");
  auto missing = s.find_field("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "The field does not exist: 'nope'");
}

TEST(SchemaBuilderDeathTest, MisuseStops) {
  // The name is checked when the entry is made, before a builder is involved. The pattern is a
  // regular expression, so the parentheses in it are escaped.
  EXPECT_DEATH(FieldEntry::new_text("", {}), "assertion failed: is_valid_field_name\\(&field_name\\)");
  EXPECT_DEATH(FieldEntry::new_u64("-x", {}), "assertion failed: is_valid_field_name");
  // The builder lives inside the statement, which a death test runs in a child process. The first
  // add must succeed there and the second must end it.
  EXPECT_DEATH(
      {
        SchemaBuilder b;
        b.add_typed_field("body");
        b.add_typed_field("body");
      },
      "Field already exists in schema body");
}

TEST(Schema, EntryQueriesPerVariant) {
  auto s = *Schema::from_json_text(kAllTypes);
  struct Want {
    bool indexed, fieldnorms, stored, fast;
  };
  // Rows follow kAllTypes. Some answers come from the type and not from an option in the text: the
  // tie breaker is fast without options, a facet that states only stored is also indexed and fast,
  // and a custom field answers false throughout.
  const Want want[] = {
      {true, true, true, false},   {true, true, false, true},  {false, false, false, true},
      {false, false, true, false}, {true, true, false, false}, {true, true, false, false},
      {true, false, true, true},   {true, false, true, true},  {false, false, true, true},
      {false, false, true, true},  {true, false, false, true}, {false, false, false, false},
  };
  for (size_t i = 0; i < 12; ++i) {
    const auto& e = s.fields()[i];
    EXPECT_EQ(e.is_indexed(), want[i].indexed) << e.name();
    EXPECT_EQ(e.has_fieldnorms(), want[i].fieldnorms) << e.name();
    EXPECT_EQ(e.is_stored(), want[i].stored) << e.name();
    EXPECT_EQ(e.is_fast(), want[i].fast) << e.name();
  }
}

TEST(Schema, FindFieldByPath) {
  SchemaBuilder b;
  b.add_field(FieldEntry::new_json("attrs", {}));
  b.add_field(FieldEntry::new_text("a", {}));
  b.add_field(FieldEntry::new_text("a.b", {}));
  Schema s = std::move(b).build();
  SchemaBuilder b2;
  b2.add_field(FieldEntry::new_text("a.b", {}));
  Schema only_ab = std::move(b2).build();
  struct Case {
    const Schema* schema;
    std::string_view path;
    std::optional<uint32_t> field;
    std::string_view rest;
  };
  // The longer field name wins: "a.b.c" gives "a.b" with rest "c", although "a" exists too. A
  // backslash keeps a dot from splitting, so "a\.b.c" is cut before "c" and its front part matches
  // the field "a.b". The same escaped name with nothing after it finds no field. The rest is
  // returned with its backslashes.
  const Case cases[] = {
      {&s, "attrs.color", 0, "color"}, {&s, "attrs", 0, ""},      {&s, "attrs.a\\.b", 0, "a\\.b"},
      {&s, "a.b.c", 2, "c"},           {&s, "a.b", 2, ""},        {&only_ab, "a\\.b.c", 0, "c"},
      {&only_ab, "a\\.b", {}, ""},     {&only_ab, "x.y", {}, ""}, {&s, "a.b\\", 1, "b\\"},
  };
  for (const auto& c : cases) {
    auto hit = c.schema->find_field_by_path(c.path);
    ASSERT_EQ(hit.has_value(), c.field.has_value()) << c.path;
    if (!hit) continue;
    EXPECT_EQ(hit->first.id, *c.field) << c.path;
    EXPECT_EQ(hit->second, c.rest) << c.path;
  }
}

TEST(Schema, EqualityLooksAtOrderAndEveryOption) {
  // Varies one thing at a time: the tokenizer name of "t", or the order of adding, which swaps the
  // two field numbers.
  auto make = [](std::string_view tok, bool swap) {
    SchemaBuilder b;
    auto t =
        FieldEntry::new_text("t", TextOptions{}.set_indexing_options(TextFieldIndexing{}.set_tokenizer(tok)));
    auto n = FieldEntry::new_u64("n", {});
    if (swap) {
      b.add_field(n);
      b.add_field(t);
    } else {
      b.add_field(t);
      b.add_field(n);
    }
    return std::move(b).build();
  };
  EXPECT_TRUE(make("default", false).field_entries_eq(make("default", false)));
  EXPECT_FALSE(make("default", false).field_entries_eq(make("default", true)));
  EXPECT_FALSE(make("default", false).field_entries_eq(make("raw", false)));
}

TEST(Schema, DebugTexts) {
  EXPECT_EQ(debug_string(Field{3}), "Field(3)");
  EXPECT_EQ(FieldType::tie_breaker().debug_string(), "TieBreaker");
  EXPECT_EQ(
      FieldType::u64(NumericOptions{.indexed = true}).debug_string(),
      "U64(NumericOptions { indexed: true, fieldnorms: false, fast: false, stored: false, coerce: false })");
  // Also pins the defaults of TextFieldIndexing, since nothing is set on it here.
  EXPECT_EQ(
      FieldType::str(TextOptions{}.set_indexing_options({})).debug_string(),
      "Str(TextOptions { indexing: Some(TextFieldIndexing { record: Basic, fieldnorms: true, tokenizer: "
      "\"default\" }), stored: false, fast: FastFieldTextOptions { tokenizer: None }, coerce: false })");
  EXPECT_EQ(type_name(Type::Json), "Json");
  EXPECT_FALSE(type_from_code('x'));
}

TEST(FieldTokenizer, SelectionRule) {
  // The default manager has no tokenizer called "tn", so the lookup fails until one is registered
  // below. The error names the field, not the tokenizer.
  auto m = tokenizer::TokenizerManager::make_default();
  auto text = FieldEntry::new_text(
      "body", TextOptions{}.set_indexing_options(TextFieldIndexing{}.set_tokenizer("tn")));
  auto r = get_for_field(m, text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, EngineError::Kind::SchemaError);
  EXPECT_EQ(r.error().display(), "Schema error: 'Error getting tokenizer for field: body'");
  m.register_tokenizer("tn", tokenizer::TextAnalyzer(std::make_unique<tokenizer::RawTokenizer>()));
  EXPECT_TRUE(get_for_field(m, text));
  // A number, or text without indexing, gets "default" even when its name is odd.
  EXPECT_TRUE(get_for_field(tokenizer::TokenizerManager::make_default(), FieldEntry::new_u64("n", {})));
  // The fallback name is looked up in the manager like a chosen one, so a manager without it fails
  // even for text that has no indexing.
  EXPECT_FALSE(get_for_field(tokenizer::TokenizerManager(), FieldEntry::new_text("t", {})));
}

}  // namespace
}  // namespace skarnel::schema
