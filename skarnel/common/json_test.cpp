/*
 * Checks the JSON layer from both ends: records read out of parsed values, with the exact error
 * texts, and text produced by the writer. The strict parser is compared with the plain one, mainly
 * in what each makes of repeated keys. A small sample record serves the reading tests.
 */
#include "skarnel/common/json.h"

#include <gtest/gtest.h>

namespace skarnel::json {
namespace {

struct Root {
  std::string id, path;
  std::vector<std::string> include, exclude;
  bool browse = false;
};

// Reads both forms of the record. In an object the fields go by name, in an array by the order of
// these calls, so ["a","/p"] fills id and path. No call is checked on its own: an error comes out
// of finish, and r is handed on only after that succeeds.
Result<Root> read_root(const Json& v) {
  Root r;
  RecordReader rd(v, "struct RootArg", 5);
  rd.required("id", r.id, read_string);
  rd.required("path", r.path, read_string);
  rd.optional("searchInclude", r.include, read_string_list);
  rd.optional("searchExclude", r.exclude, read_string_list);
  rd.optional("browse", r.browse, read_bool);
  if (auto e = rd.finish(); !e) return std::unexpected(e.error());
  return r;
}

TEST(JsonRecord, ReadErrorsTable) {
  // An empty second text means the read must succeed. Optional fields may be absent, but an
  // explicit null is still a type error. Arrays may stop after the two required fields; one
  // element is too short and six are too long.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id":"a","path":"/p"})", ""},
      {R"({"id":"a","path":"/p","extra":[1,2]})", ""},
      {R"(["a","/p"])", ""},
      {R"({"id":"a"})", "missing field `path`"},
      {R"({"id":"a","path":"/p","browse":null})", "invalid type: null, expected a boolean"},
      {R"({"id":5,"path":"/p"})", "invalid type: integer `5`, expected a string"},
      {R"(["a"])", "invalid length 1, expected struct RootArg with 5 elements"},
      {R"(["a","/p",[],[],false,1])", "invalid length 6, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct RootArg"},
      {R"({"id":"a","path":"/p","searchInclude":"x"})", "invalid type: string \"x\", expected a sequence"},
  };
  for (auto [text, want] : cases) {
    auto v = parse_strict(text);
    // Each text is well-formed JSON, so an error in the table can come only from reading the
    // record.
    ASSERT_TRUE(v) << text;
    auto r = read_root(*v);
    if (*want == 0) {
      EXPECT_TRUE(r) << text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << text;
      EXPECT_EQ(r.error(), want) << text;
    }
  }
}

TEST(JsonRecord, DuplicateKeysFailOnlyWhenStrict) {
  const char* text = R"({"id":"a","path":"/p","id":"b"})";
  // The parsed document is a temporary that is gone after this statement; the result stays usable
  // because Root owns its strings.
  auto strict = read_root(*parse_strict(text));
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error(), "duplicate field `id`");
  auto lax = read_root(*parse(text));
  ASSERT_TRUE(lax);
  // The plain parser keeps the last of the repeated values.
  EXPECT_EQ(lax->id, "b");
  // A repeated key the record does not have is skipped like any unknown key.
  EXPECT_TRUE(read_root(*parse_strict(R"({"id":"a","path":"/p","x":1,"x":2})")));
  // What the reader knows of repeats lives beside the value: no key of the data can forge it.
  EXPECT_TRUE(read_root(*parse_strict(R"({"\u0000dup":["id"],"id":"a","path":"/p"})")));
}

TEST(JsonStrict, KeysInDocumentOrderBesideTheValue) {
  auto doc = parse_strict(R"({"b":1,"a":{"y":1,"x":2,"y":3},"b":2})");
  ASSERT_TRUE(doc);
  // The key list keeps each occurrence in document order, although the value itself holds b only
  // once.
  EXPECT_EQ(*document_keys(*doc), (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(*document_keys((*doc)["a"]), (std::vector<std::string>{"y", "x", "y"}));
  EXPECT_TRUE(has_duplicate_key((*doc)["a"], "y"));
  EXPECT_FALSE(has_duplicate_key((*doc)["a"], "x"));
  // Copies and moves carry the value; only the document itself answers for its objects.
  Json copy = *doc;
  // The value dumps its keys sorted, with the last value of each repeated key: 3 for y and 2 for
  // b.
  EXPECT_EQ(copy.dump(), R"({"a":{"x":2,"y":3},"b":2})");
  EXPECT_EQ(document_keys(copy), nullptr);
  // Moving into another StrictDoc keeps the key lists, unlike the copy into a plain Json above.
  StrictDoc moved = std::move(*doc);
  EXPECT_EQ(moved.dump(), copy.dump());
  EXPECT_EQ(document_keys(moved)->size(), 3u);
  EXPECT_EQ(document_keys(*parse(R"({"a":1})")), nullptr);
}

TEST(JsonRecord, IntegerRanges) {
  // 255 is the largest uint8_t, so 256 has the right type but a bad value; a fraction such as 1.5
  // is reported as a wrong type instead.
  EXPECT_EQ(*read_int<uint8_t>(Json(255)), 255);
  EXPECT_EQ(read_int<uint8_t>(Json(256)).error(), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(read_int<uint64_t>(Json(-1)).error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_int<int32_t>(Json(1.5)).error(), "invalid type: floating point `1.5`, expected i32");
  EXPECT_EQ(*read_int<int64_t>(Json(-5)), -5);
}

TEST(JsonRecord, UnknownVariantText) {
  EXPECT_EQ(unknown_variant("delete", {"mkdir", "copy", "move", "trash", "restore", "purge"}),
            "unknown variant `delete`, expected one of `mkdir`, `copy`, `move`, `trash`, `restore`, `purge`");
}

TEST(JsonWriter, CompactAndPretty) {
  std::string out;
  Writer w(out);
  w.begin_object().field("a", uint64_t{1}).key("b").begin_array().value("x\n\"").null().end_array();
  // The float must be written as 0.1, not with the digits it would show when widened to double.
  // NaN has no JSON form and becomes null.
  w.key("f").value_f32(0.1f).key("nan").value_f64(std::nan("")).key("e").begin_object().end_object();
  w.end_object();
  EXPECT_EQ(out, R"({"a":1,"b":["x\n\"",null],"f":0.1,"nan":null,"e":{}})");
  std::string pretty;
  Writer p(pretty, true);
  p.begin_object().field("a", true).key("l").begin_array().value(int64_t{-2}).end_array();
  p.key("m").begin_array().end_array().end_object();
  // Empty containers stay on one line even in the pretty form.
  EXPECT_EQ(pretty, "{\n  \"a\": true,\n  \"l\": [\n    -2\n  ],\n  \"m\": []\n}");
}

TEST(JsonWriter, InvalidUtf8FailsTheWrite) {
  std::string out;
  Writer w(out);
  // The byte 0xFF occurs nowhere in UTF-8. The call itself reports nothing here; the failure is
  // read from the writer afterwards.
  w.value(std::string_view("a\xff", 2));
  EXPECT_EQ(w.error(), "path contains invalid UTF-8 characters");
  EXPECT_FALSE(is_utf8("\xed\xa0\x80"));  // a surrogate
  EXPECT_TRUE(is_utf8("Größe"));
}

TEST(JsonParse, DepthIsBounded) {
  // The brackets balance, so only the nesting depth of 300 can make the parsers refuse this text.
  std::string deep(300, '[');
  deep += std::string(300, ']');
  EXPECT_FALSE(parse(deep));
  EXPECT_FALSE(parse_strict(deep));
  EXPECT_TRUE(parse("[[[1]]]"));
  // The explicit length keeps the NUL and the bytes after it in the view; built from the bare
  // literal, it would end at the NUL and hold a valid {}.
  EXPECT_FALSE(parse(std::string_view("{}\0junk", 7)));
  EXPECT_FALSE(parse_strict(std::string_view("{}\0", 3)));
}

}  // namespace
}  // namespace skarnel::json
