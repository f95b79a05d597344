/*
 * Checks how the option records are read from JSON and written back. Text goes through the parser,
 * one of the record readers and the writer, and the outcome is compared as a single string. Two
 * table-driven tests share that path: one expects the written form, the other the exact error
 * text. A third test leaves JSON aside and checks how two fast-field settings of text are merged.
 * No state passes from one row to the next, so rows can be added or moved freely.
 */
#include "skarnel/schema/options.h"

#include <gtest/gtest.h>

namespace skarnel::schema {
namespace {

// Folds success and failure into one string, so that a table row needs only one expected text. The
// prefix tells which stage gave up: "parse: " when the parser refused the text, "error: " when the
// reader refused the parsed value.
template <class T, class Read>
std::string round_trip(std::string_view text, Read read) {
  // A repeated key gets past this step: the rows that give `indexed` or `stored` twice expect
  // "error: duplicate field", which comes from the reader.
  auto v = json::parse_strict(text);
  if (!v) return "parse: " + v.error();
  auto o = read(*v);
  if (!o) return "error: " + o.error();
  return json::to_text(*o);
}

std::string text_rt(std::string_view t) { return round_trip<TextOptions>(t, read_text_options); }
std::string num_rt(std::string_view t) { return round_trip<NumericOptions>(t, read_numeric_options); }

TEST(Options, DefaultsAndWrittenForms) {
  struct Case {
    std::string (*rt)(std::string_view);
    std::string_view in, out;
  };
  // Captures nothing, which is what lets this lambda and the ones below convert to the plain
  // function pointer in `Case`.
  auto date_rt = [](std::string_view t) { return round_trip<DateOptions>(t, read_date_options); };
  auto bytes_rt = [](std::string_view t) { return round_trip<BytesOptions>(t, read_bytes_options); };
  auto ip_rt = [](std::string_view t) { return round_trip<IpAddrOptions>(t, read_ip_addr_options); };
  // Unset parts are written differently here than for text options: `indexing` appears as null
  // instead of being left out, and `expand_dots_enabled` appears even when false.
  auto json_rt = [](std::string_view t) {
    return round_trip<JsonObjectOptions>(t, read_json_object_options);
  };
  auto custom_rt = [](std::string_view t) { return round_trip<CustomOptions>(t, read_custom_options); };
  // The output is a normal form, not an echo. A record may come as an array by position: in
  // [null,true] null leaves `indexing` unset and true sets `stored`. Unknown keys vanish, `coerce`
  // is written only when true, and the tokenizer "raw" in `fast` comes back as plain true while
  // "lower" keeps its object. For numeric options an absent or null `fieldnorms` follows
  // `indexed`: true without it gives true, false with null gives false.
  const Case cases[] = {
      {text_rt, "{}", R"({"stored":false,"fast":false})"},
      {text_rt, R"({"indexing":null})", R"({"stored":false,"fast":false})"},
      {text_rt, R"({"indexing":{}})",
       R"({"indexing":{"record":"basic","fieldnorms":true,"tokenizer":"default"},"stored":false,"fast":false})"},
      {text_rt, R"({"fast":true,"coerce":true})", R"({"stored":false,"fast":true,"coerce":true})"},
      {text_rt, R"({"fast":{"with_tokenizer":"raw"}})", R"({"stored":false,"fast":true})"},
      {text_rt, R"({"fast":{"with_tokenizer":"lower","x":1}})",
       R"({"stored":false,"fast":{"with_tokenizer":"lower"}})"},
      {text_rt, R"({"coerce":false,"other":{"deep":[1]}})", R"({"stored":false,"fast":false})"},
      {text_rt, R"({"indexing":{"record":{"freq":null}}})",
       R"({"indexing":{"record":"freq","fieldnorms":true,"tokenizer":"default"},"stored":false,"fast":false})"},
      {text_rt, R"([null,true])", R"({"stored":true,"fast":false})"},
      {num_rt, R"({"indexed":true,"stored":false})",
       R"({"indexed":true,"fieldnorms":true,"fast":false,"stored":false})"},
      {num_rt, R"({"indexed":false,"fieldnorms":null,"stored":true})",
       R"({"indexed":false,"fieldnorms":false,"fast":false,"stored":true})"},
      {num_rt, R"([true,false,true,false,true])",
       R"({"indexed":true,"fieldnorms":false,"fast":true,"stored":false,"coerce":true})"},
      {bytes_rt, R"({"indexed":false,"fieldnorms":null,"fast":true,"stored":true})",
       R"({"indexed":false,"fieldnorms":false,"fast":true,"stored":true})"},
      {date_rt, R"({"indexed":true,"fieldnorms":true,"stored":false})",
       R"({"indexed":true,"fieldnorms":true,"fast":false,"stored":false,"precision":"seconds"})"},
      {ip_rt, R"([true,false,true,false])",
       R"({"fast":true,"stored":false,"indexed":true,"fieldnorms":false})"},
      {json_rt, R"({"stored":false})",
       R"({"stored":false,"indexing":null,"fast":false,"expand_dots_enabled":false})"},
      {custom_rt, R"({"type_name":"geo","params":null})", R"({"type_name":"geo"})"},
      {custom_rt, R"({"type_name":"geo","params":{"b":1,"a":[true]}})",
       R"({"type_name":"geo","params":{"a":[true],"b":1}})"},
      // Params come back as they were read: floats keep their fraction, and a key that looks like
      // a reader's mark is data like any other.
      {custom_rt, R"({"type_name":"g","params":[1.0,2,1.5,-0.0,1e300]})",
       R"({"type_name":"g","params":[1.0,2,1.5,-0.0,1e+300]})"},
      {custom_rt, R"({"type_name":"g","params":{"\u0000dup":["a"],"a":1,"b":{"a":2,"\u0000dup":["a"]}}})",
       R"({"type_name":"g","params":{"\u0000dup":["a"],"a":1,"b":{"\u0000dup":["a"],"a":2}}})"},
      {num_rt, R"({"\u0000dup":["stored"],"indexed":true,"stored":true})",
       R"({"indexed":true,"fieldnorms":true,"fast":false,"stored":true})"},
  };
  // EXPECT_EQ carries on after a mismatch, and the streamed input tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(c.rt(c.in), c.out) << c.in;
}

// Whole messages are compared, so even a changed backtick breaks a row. Arrays that are too long
// and too short are worded differently: six elements for numeric options give "expected 5 elements
// in sequence", too few name the struct.
TEST(Options, ErrorTexts) {
  struct Case {
    std::string (*rt)(std::string_view);
    std::string_view in, error;
  };
  // Dates insist on `fieldnorms`, whereas bytes options accept null for it. Precision names are
  // case-sensitive, so "Seconds" is refused.
  auto date_rt = [](std::string_view t) { return round_trip<DateOptions>(t, read_date_options); };
  auto bytes_rt = [](std::string_view t) { return round_trip<BytesOptions>(t, read_bytes_options); };
  auto ip_rt = [](std::string_view t) { return round_trip<IpAddrOptions>(t, read_ip_addr_options); };
  auto facet_rt = [](std::string_view t) { return round_trip<FacetOptions>(t, read_facet_options); };
  auto json_rt = [](std::string_view t) {
    return round_trip<JsonObjectOptions>(t, read_json_object_options);
  };
  auto custom_rt = [](std::string_view t) { return round_trip<CustomOptions>(t, read_custom_options); };
  // Stands for whatever goes wrong inside `fast`: null, a string, an empty object, or a tokenizer
  // that is a number or given twice. The inner cause is not passed on.
  constexpr std::string_view kWire = "data did not match any variant of untagged enum WireFormat";
  // The length in a "too short" message need not be the length of the input: [true] for numeric
  // options reports 3, because the elements after the first that have defaults are passed over
  // before a required one is found missing.
  const Case cases[] = {
      {num_rt, R"({"indexed":true})", "missing field `stored`"},
      {num_rt, R"({})", "missing field `indexed`"},
      {num_rt, R"({"indexed":true,"indexed":true,"stored":true})", "duplicate field `indexed`"},
      {num_rt, R"({"indexed":"yes","stored":true})", R"(invalid type: string "yes", expected a boolean)"},
      {num_rt, R"({"stored":5})", "invalid type: integer `5`, expected a boolean"},
      {num_rt, R"(7)", "invalid type: integer `7`, expected struct NumericOptionsDeser"},
      {num_rt, R"([true,false,true,false,true,true])", "invalid length 6, expected 5 elements in sequence"},
      {num_rt, R"([true])", "invalid length 3, expected struct NumericOptionsDeser with 5 elements"},
      {bytes_rt, R"({"indexed":true,"stored":true})", "missing field `fast`"},
      {date_rt, R"({"indexed":true,"stored":true})",
       "missing field `fieldnorms"
       "`"},
      {date_rt, R"({"indexed":true,"fieldnorms":true,"stored":true,"precision":"Seconds"})",
       "unknown variant `Seconds`, expected one of `seconds`, `milliseconds`, `microseconds`, `nanoseconds`"},
      {ip_rt, R"([true,false,true])", "invalid length 3, expected struct IpAddrOptions with 4 elements"},
      {ip_rt, R"({"fast":true,"stored":true,"indexed":true})", "missing field `fieldnorms`"},
      {facet_rt, R"({})", "missing field `stored`"},
      {facet_rt, R"([true,true])", "invalid length 2, expected 1 element in sequence"},
      {facet_rt, R"([])", "invalid length 0, expected struct FacetOptions with 1 element"},
      {json_rt, R"({})", "missing field `stored`"},
      {json_rt, R"([true])", "invalid length 1, expected struct JsonObjectOptions with 4 elements"},
      {custom_rt, R"({"params":1})", "missing field `type_name`"},
      {text_rt, R"({"indexing":{"record":"positions"}})",
       "unknown variant `positions`, expected one of `basic`, `freq`, `position`"},
      {text_rt, R"({"indexing":{"record":{}}})", "invalid value: map, expected map with a single key"},
      {text_rt, R"({"indexing":{"record":{"freq":1}}})", "invalid type: integer `1`, expected unit"},
      {text_rt, R"({"indexing":{"record":3}})", "invalid type: integer `3`, expected string or map"},
      {text_rt, R"({"indexing":5})", "invalid type: integer `5`, expected struct TextFieldIndexing"},
      {text_rt, R"("x")", R"(invalid type: string "x", expected struct TextOptions)"},
      {text_rt, R"({"fast":null})", kWire},
      {text_rt, R"({"fast":"true"})", kWire},
      {text_rt, R"({"fast":{}})", kWire},
      {text_rt, R"({"fast":{"with_tokenizer":1}})", kWire},
      {text_rt, R"({"fast":{"with_tokenizer":"a","with_tokenizer":"a"}})", kWire},
      {text_rt, R"({"fast":["raw"]})", kWire},
      {text_rt, R"({"stored":true,"stored":true})", "duplicate field `stored`"},
      // Keys are taken in document order; the first bad one fails at once.
      {num_rt, R"({"stored":5,"indexed":"yes"})", "invalid type: integer `5`, expected a boolean"},
      {num_rt, R"({"stored":true,"stored":true,"indexed":"x"})", "duplicate field `stored`"},
      {num_rt, R"({"fast":1,"indexed":true,"indexed":true})",
       "invalid type: integer `1`, expected a boolean"},
      {num_rt, R"({"stored":true,"fast":false})", "missing field `indexed`"},
  };
  // The rows hold just the reader's text. One that already failed in the parser would start with
  // "parse: " and so not match.
  for (const auto& c : cases) EXPECT_EQ(c.rt(c.in), "error: " + std::string(c.error)) << c.in;
}

// The left setting wins unless it is unset or "raw"; then the right one is taken. "raw" and
// "lower" thus give "lower" in either order, while for "a" and "b" the order decides and the
// result is "a".
TEST(Options, CombineFastSettings) {
  // f({}) makes an optional without a value, the unset state, not an empty string.
  auto f = [](std::optional<std::string> t) { return FastFieldTextOptions{std::move(t)}; };
  EXPECT_EQ(FastFieldTextOptions::combine(f({}), f("raw")), f("raw"));
  EXPECT_EQ(FastFieldTextOptions::combine(f("raw"), f("lower")), f("lower"));
  EXPECT_EQ(FastFieldTextOptions::combine(f("lower"), f("raw")), f("lower"));
  EXPECT_EQ(FastFieldTextOptions::combine(f("a"), f("b")), f("a"));
}

}  // namespace
}  // namespace skarnel::schema
