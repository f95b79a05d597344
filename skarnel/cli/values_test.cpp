/*
 * Turns JSON input lines into documents and back, and compares both the written text and the
 * refusal messages with tables. `round_trip` carries the first two tables through
 * `document_from_json_line` and `write_stored_document` on one shared schema. The one-pass text
 * reader is held against a reference assembled here from `parse_strict` and `value_from_json`,
 * with `fields_of` reducing each document to a comparable list. The base64 helpers are checked on
 * their own at the end.
 */
#include "skarnel/cli/values.h"

#include <gtest/gtest.h>

namespace skarnel::cli {
namespace {

// The order of the entries matters: documents are written in schema order, so a line giving `u`
// before `t` comes back with `t` first. `tb` is present to have a field that refuses input.
constexpr std::string_view kSchema = R"([
  {"name":"t","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},
  {"name":"u","type":"u64","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":true}},
  {"name":"i","type":"i64","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":true}},
  {"name":"f","type":"f64","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":true}},
  {"name":"b","type":"bool","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":true}},
  {"name":"d","type":"date","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":true,"precision":"nanoseconds"}},
  {"name":"raw","type":"bytes","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":true}},
  {"name":"ip","type":"ip_addr","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":true}},
  {"name":"cat","type":"facet","options":{"stored":true}},
  {"name":"j","type":"json_object","options":{"stored":true,"indexing":null,"fast":false,"expand_dots_enabled":false}},
  {"name":"tb","type":"tie_breaker"}
])";

// The schema is parsed on the first call and kept in a function-local static, so later calls, and
// references already handed out, see the same object.
const schema::Schema& values_schema() {
  static const schema::Schema s = [] {
    auto r = schema::Schema::from_json_text(kSchema);
    EXPECT_TRUE(r.has_value()) << r.error();
    return *r;
  }();
  return s;
}

// The input line read into a document and written back from it.
std::string round_trip(std::string_view line) {
  auto doc = document_from_json_line(line, values_schema());
  // Folding the refusal into the returned text lets one string comparison cover both outcomes. The
  // prefix cannot be mistaken for a written document, which begins with `{`.
  if (!doc) return "refused: " + doc.error();
  std::string out;
  json::Writer w(out);
  write_stored_document(w, *doc, values_schema());
  return out;
}

// Not every line comes back byte for byte. `3.0` is accepted for a u64 because it is a whole
// number, and returns as `3`; the date moves to UTC, so 12:30 at +01:00 becomes 11:30Z; an empty
// array adds no value, so its field disappears and `{}` remains. The numeric limits are covered
// too: 18446744073709551615 is 2^64 - 1 and -9223372036854775808 is -2^63. In the facet case JSON
// turns the doubled backslash into one, which escapes the slash, giving the steps `a` and `b/c`.
TEST(Values, EachTypeReadsAndWritesItsInputForm) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {R"({"t":"Hallo Welt"})", R"({"t":"Hallo Welt"})"},
      {R"({"u":18446744073709551615})", R"({"u":18446744073709551615})"},
      {R"({"u":3.0})", R"({"u":3})"},
      {R"({"i":-9223372036854775808})", R"({"i":-9223372036854775808})"},
      {R"({"i":42})", R"({"i":42})"},
      {R"({"f":0.1})", R"({"f":0.1})"},
      {R"({"f":9007199254740992})", R"({"f":9007199254740992})"},
      {R"({"b":false})", R"({"b":false})"},
      {R"({"d":"2024-02-29T12:30:00.25+01:00"})", R"({"d":"2024-02-29T11:30:00.25Z"})"},
      {R"({"raw":"AAEC/w=="})", R"({"raw":"AAEC/w=="})"},
      {R"({"raw":""})", R"({"raw":""})"},
      {R"({"ip":"192.168.0.1"})", R"({"ip":"192.168.0.1"})"},
      {R"({"ip":"2001:db8::1"})", R"({"ip":"2001:db8::1"})"},
      {R"({"cat":"/a/b\\/c"})", R"({"cat":"/a/b\\/c"})"},
      {R"({"cat":"/"})", R"({"cat":"/"})"},
      {R"({"j":{"x":1,"y":["a",true]}})", R"({"j":{"x":1,"y":["a",true]}})"},
      {R"({"u":[1,2],"t":["a","b"]})", R"({"t":["a","b"],"u":[1,2]})"},
      {R"({"u":[]})", R"({})"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.in;
}

// The bounds sit one step past what a type holds: 9223372036854775808 is 2^63, one above the
// largest i64, and 9007199254740993 is 2^53 + 1, which no f64 equals, so it is refused and not
// rounded. 2024 is a leap year, yet its February ends at 29. An array is unpacked before its
// elements are converted, which is why `{"j":[1]}` complains about the integer and not the
// sequence, and why a nested array has an error of its own.
TEST(Values, LinesThatDoNotConvertAreRefusedWithTheReason) {
  struct Case {
    std::string_view in, error;
  } cases[] = {
      {R"({"u":-1})", "field `u`: integer `-1` is not a u64"},
      {R"({"u":1.5})", "field `u`: floating point `1.5` is not a u64"},
      {R"({"u":1e300})", "field `u`: floating point `1e+300` is not a u64"},
      {R"({"i":9223372036854775808})", "field `i`: integer `9223372036854775808` is not an i64"},
      {R"({"f":9007199254740993})", "field `f`: integer `9007199254740993` is not an f64 (exactly)"},
      {R"({"f":"1.0"})", "field `f`: string \"1.0\" is not an f64 (exactly)"},
      {R"({"t":5})", "field `t`: integer `5` is not a text"},
      {R"({"b":1})", "field `b`: integer `1` is not a boolean"},
      {R"({"d":"2024-02-30T00:00:00Z"})",
       "field `d`: string \"2024-02-30T00:00:00Z\" is not an RFC 3339 date"},
      {R"({"d":"2024-01-01"})", "field `d`: string \"2024-01-01\" is not an RFC 3339 date"},
      {R"({"d":"2024-01-01T00:00:00"})", "field `d`: string \"2024-01-01T00:00:00\" is not an RFC 3339 date"},
      {R"({"raw":"AAE"})", "field `raw`: base64 text must have a length divisible by 4"},
      {R"({"raw":"AA*="})", "field `raw`: invalid base64 character at offset 2"},
      {R"({"raw":"AB=="})", "field `raw`: invalid base64 padding"},
      {R"({"ip":"300.1.1.1"})", "field `ip`: string \"300.1.1.1\" is not an IP address"},
      {R"({"cat":"a/b"})", "field `cat`: string \"a/b\" is not a facet (it must begin with /)"},
      {R"({"j":[1]})", "field `j`: integer `1` is not an object"},
      {R"({"u":[[1]]})", "field `u`: sequence is not a single value (arrays do not nest)"},
      {R"({"tb":1})", "field `tb`: the field takes no input values"},
      {R"({"nope":1})", "field `nope` is not in the schema"},
      {R"({"u":1,"u":2})", "duplicate field `u`"},
      {R"([1])", "sequence is not an object"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip(c.in), "refused: " + std::string(c.error)) << c.in;
  // For broken JSON just the prefix is compared, so the parser's own wording can change without
  // failing this test.
  EXPECT_TRUE(round_trip("{\"t\":").starts_with("refused: ")) << "cut-off JSON";
}

// (field id, text) of every value, in document order: what the index and the store receive.
using Fields = std::vector<std::pair<uint32_t, std::string>>;

// The list keeps the order of the values, so comparing two lists catches a reordering as well as a
// changed text or field.
Fields fields_of(const schema::DefaultDocument& doc) {
  Fields out;
  for (const auto& [field, value] : doc.field_values()) out.emplace_back(field.id, std::string(value.as_str()));
  return out;
}

// The line read by the full JSON reader alone, member by member in its object's order.
std::optional<Fields> full_reader(std::string_view line, const schema::Schema& schema) {
  auto parsed = json::parse_strict(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  schema::DefaultDocument doc;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    // Asked for each key before its value is used, so a line that gives `title` twice is none,
    // whatever the two values are.
    if (json::has_duplicate_key(*parsed, it.key())) return std::nullopt;
    auto field = schema.find_field(it.key());
    if (!field) return std::nullopt;
    auto v = value_from_json(it.value(), schema.get_field_entry(*field));
    if (!v) return std::nullopt;
    // An array converts to a single value that holds the elements, while a document stores them
    // separately: `["a","b"]` becomes two entries with the same field id. A plain value is wrapped
    // as a list of one to share the loop. The conditional yields a temporary, which the range-for
    // keeps alive until the loop ends.
    const auto* items = std::get_if<schema::ArrayValue>(&v->v);
    for (const auto& one : items ? items->items : std::vector<schema::OwnedValue>{*v})
      if (!doc.add_field_value(*field, one)) return std::nullopt;
  }
  return fields_of(doc);
}

// The `flat` flag pins down which reader takes a line, which agreement of results alone would not
// show. False does not mean bad input: `{"n":5}` and `{"body":["a","b"]}` are valid lines that the
// flat reader passes on.
TEST(Values, TheFlatReaderReadsTextLinesAsTheFullReaderAndLeavesTheRestToIt) {
  auto schema = schema::Schema::from_json_text(R"([
    {"name":"title","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},
    {"name":"body","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},
    {"name":"n","type":"u64","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":true}}
  ])");
  ASSERT_TRUE(schema) << schema.error();
  struct Case {
    std::string_view line;
    bool flat;  // taken by the flat reader
  } cases[] = {
      {R"({"title":"Hallo Welt"})", true},
      {R"({"title":"x","body":"y"})", true},  // members in key order, as the JSON object has them
      {" \t{ \"body\" : \"y\" ,\r\n\"title\":\"\" } \n", true},
      {R"({})", true},
      {R"({"body":"q\"b\\s\/s\b\f\n\r\t."})", true},
      {R"({"body":"\u00e4\u00C4 \u20ac \ud83d\ude00 \u0041"})", true},
      {"{\"body\":\"Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80\"}", true},
      {R"({"body":"\udc00"})", false},         // a lone low surrogate
      {R"({"body":"\ud83dx"})", false},        // a high one without its pair
      {R"({"body":"\ud83d\u0041"})", false},
      {R"({"body":"\u0000"})", false},
      {R"({"body":"\u12g4"})", false},
      {R"({"body":"\x"})", false},
      {"{\"body\":\"\xFF\"}", false},              // not UTF-8
      {"{\"body\":\"\xED\xA0\x80\"}", false},      // an encoded surrogate
      {"{\"body\":\"a\x01\"}", false},             // a raw control character
      {R"({"n":5})", false},
      {R"({"n":"5"})", false},
      {R"({"title":"a","title":"b"})", false},
      {R"({"nope":"a"})", false},
      {R"({"body":["a","b"]})", false},
      {R"({"body":"a"} x)", false},
      {R"({"body":"a",})", false},
      {R"({"body":"a")", false},
      {R"(["a"])", false},
  };
  for (const auto& c : cases) {
    auto flat = text_document_from_json_line(c.line, *schema);
    EXPECT_EQ(flat.has_value(), c.flat) << c.line;
    if (flat) {
      // Wrapping the left side in an optional makes a line that the flat reader takes and the full
      // one refuses an ordinary mismatch, with no access to an empty optional.
      EXPECT_EQ(std::optional<Fields>(fields_of(*flat)), full_reader(c.line, *schema)) << c.line;
    }
    // Whichever reader takes it, the line gives what the full reader alone gives.
    auto doc = document_from_json_line(c.line, *schema);
    // Here a refusal on both sides counts as equal, so the lines refused by both readers are
    // checked as well.
    EXPECT_EQ(doc ? std::optional<Fields>(fields_of(*doc)) : std::nullopt, full_reader(c.line, *schema)) << c.line;
  }
  // Texts longer than the reader's stride, with an escape, a stop or a byte above 0x7f at each
  // place, and an escape after it: the flat reader takes a line exactly when the full one does,
  // and reads it the same.
  for (std::string_view odd : {"\\n", "\\u00e4", "\x01", "\"", "\xC3\xBC", "\xFF", "\x7F"}) {
    // Moving the odd piece from offset 0 to 40 puts it at the start, inside and at the end of the
    // blocks a striding reader would handle. The expected outcome depends on the piece: a quote
    // ends the string early and leaves garbage behind it, a raw 0x01 is not allowed in a JSON
    // string, and 0x7F is an ordinary character.
    for (size_t at = 0; at <= 40; ++at) {
      const std::string line =
          "{\"body\":\"" + std::string(at, 'a') + std::string(odd) + "\\t" + std::string(40, 'b') + "\"}";
      auto flat = text_document_from_json_line(line, *schema);
      auto full = full_reader(line, *schema);
      // The reference decides what is right here, so a new piece can be added to the list without
      // working out its outcome.
      EXPECT_EQ(flat.has_value(), full.has_value()) << line;
      if (flat) EXPECT_EQ(std::optional<Fields>(fields_of(*flat)), full) << line;
    }
  }
}

// Lengths 0 to 6 meet each remainder modulo 3 at least twice, hence no padding, two `=` and one
// `=`. The check comes before the append, so the first round covers the empty input.
TEST(Values, Base64RoundTripsEveryTailLength) {
  std::vector<uint8_t> bytes;
  for (int n = 0; n < 7; ++n) {
    auto text = base64_encode(bytes);
    auto back = base64_decode(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, bytes) << text;
    // The cast wraps at n = 5: 0xfb + 5 is 0x100, stored as 0x00. The values stay near the top of
    // the byte range, where a mistaken sign extension would show.
    bytes.push_back(static_cast<uint8_t>(0xfb + n));
  }
  // A fixed expected text is needed besides the round trips, since an encoder and decoder sharing
  // the same mistake would still agree with each other.
  EXPECT_EQ(base64_encode(std::vector<uint8_t>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
}

}  // namespace
}  // namespace skarnel::cli
