/*
 * Holds the accepted and refused input of the body helpers in tables, one test for each kind of
 * text: request bodies, the sequence header, state JSON, UTF-8, journal lines and blank lines. The
 * loops stream the input into the failure message, so a failing row names itself. The locale is
 * the one state the tests set, because the refusal text of a body depends on it.
 */
#include "statefile/body.h"

#include <gtest/gtest.h>

#include "base/lang.h"

namespace tolvenar::statefile {
namespace {

using skarnel::json::Json;

TEST(StateBody, ThreeFormsAndRefusals) {
  set_locale("de");
  EXPECT_EQ(state_body_bytes(RawBody(std::string("{\"a\":1}"))).value(), "{\"a\":1}");
  // 123 and 125 are the byte values of "{" and "}", so the array comes back as the text "{}".
  EXPECT_EQ(state_body_bytes(RawBody(Json::parse("[123,125]"))).value(), "{}");
  // The bytes need not be JSON: this step converts the form and leaves the object test to
  // is_json_object.
  EXPECT_EQ(state_body_bytes(RawBody(Json::parse("[1,2]"))).value(), "\x01\x02");
  EXPECT_EQ(state_body_bytes(RawBody(Json::parse(R"({"text":"{}","x":1})"))).value(), "{}");
  // 256 and -1 lie just outside the byte range, and a bare JSON string is refused even when it
  // holds an object's text.
  for (const char* refused :
       {"5", "\"{}\"", "[256]", "[-1]", "[1.5]", "[\"a\"]", R"({"x":"{}"})", R"({"text":5})", "null"}) {
    auto r = state_body_bytes(RawBody(Json::parse(refused)));
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error(), "Zustand als Rohdaten erwartet.") << refused;
  }
  set_locale("en");
  EXPECT_EQ(state_body_bytes(RawBody(Json::parse("5"))).error(), "Expected state as raw data.");
  set_locale("de");
}

// The last two long numbers straddle the 64-bit limit: 2^64 must give none instead of wrapping to
// 0, while 2^64 - 1 still reads. White space is not trimmed, but leading zeros are allowed.
TEST(SeqHeader, OnlyPlainUnsignedNumbers) {
  struct Case {
    std::optional<std::string> value;
    std::optional<uint64_t> seq;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"7\t", std::nullopt},
      {"7a", std::nullopt},
      {"++7", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"+7", 7},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
  };
  for (const auto& c : cases) {
    Headers h;
    // Without a value the header stays out of the map, so an absent header and an empty one are
    // separate cases.
    if (c.value) h["x-tolvenar-seq"] = *c.value;
    EXPECT_EQ(parse_seq_header(h), c.seq) << c.value.value_or("<absent>");
  }
}

TEST(JsonObjectTest, SyntaxOnly) {
  struct Case {
    std::string_view text;
    bool ok;
  } cases[] = {
      {" {} ", true},
      {"{} {}", true},
      {"{}{}", true},
      {"\n{\"a\":[1,-2.5e3,true,null,\"x\\u00e4\\n\",{\"b\":{}}]}\r\n", true},
      {"{} 5", false},
      {"{}[]", false},
      {"", false},
      {"   ", false},
      {"[{}]", false},
      {"{", false},
      {"{}}", false},
      {"{\"a\":}", false},
      {"{\"a\":1,}", false},
      {"{\"a\" 1}", false},
      {"{\"a\":01}", false},
      {"{\"a\":\"\x01\"}", false},
      {"{\"a\":\"\\x\"}", false},
      {"{\"a\":tru}", false},
      {"{\"a\":[1 2]}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_json_object(c.text), c.ok) << c.text;
  // Deep nesting is scanned without recursion.
  std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_TRUE(is_json_object(deep));
}

TEST(Utf8Error, NamesTheFirstBadSequence) {
  EXPECT_EQ(utf8_error("gr\u00fc\u00df \U0001F600"), std::nullopt);
  EXPECT_EQ(utf8_error("ab\xff"), "invalid utf-8 sequence of 1 bytes from index 2");
  // E2 82 starts a three-byte sequence that "x" breaks, hence two bad bytes; the same two bytes at
  // the end of the text count as incomplete instead.
  EXPECT_EQ(utf8_error("\xe2\x82x"), "invalid utf-8 sequence of 2 bytes from index 0");
  EXPECT_EQ(utf8_error("ok\xe2\x82"), "incomplete utf-8 byte sequence from index 2");
  EXPECT_EQ(utf8_error("\xed\xa0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");  // surrogate
  EXPECT_EQ(utf8_error("\xc0\xaf"), "invalid utf-8 sequence of 1 bytes from index 0");      // overlong
}

// A repeated "seq" makes the line unreadable, unlike `member`, where the last of two equal keys
// counts. The array form "[5]" reads as the record's fields in order.
TEST(SeqLine, ReadsTheRecord) {
  struct Case {
    std::string_view line;
    std::optional<uint64_t> seq;
  } cases[] = {
      {R"({"seq":5})", 5},
      {R"({"op":"x","seq":18446744073709551615})", UINT64_MAX},
      {"{\"seq\":5}\r", 5},
      {R"(  {"seq":5}  )", 5},
      {"[5]", 5},
      {R"({"seq":-1})", std::nullopt},
      {R"({"seq":1.5})", std::nullopt},
      {R"({"seq":"5"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"seq":5} x)", std::nullopt},
      {R"({"seq":5}{"seq":6})", std::nullopt},
      {R"({"seq":1,"seq":2})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_seq_line(c.line), c.seq) << c.line;
  // The explicit length carries the text past the NUL; a plain C string would end after the nine
  // bytes of a valid line.
  EXPECT_EQ(read_seq_line(std::string_view("{\"seq\":5}\0x", 11)), std::nullopt);
}

// Blank reaches beyond ASCII to characters such as U+00A0 and U+2028, but the zero-width space
// U+200B counts as text.
TEST(BlankLine, UnicodeWhiteSpace) {
  for (const char* blank : {"", " \t\r\f\v", "\u00a0", "\u2003\u3000", "\u0085\u2028"})
    EXPECT_TRUE(is_blank(blank)) << blank;
  for (const char* text : {"x", " {", "\u200b", "\u00e4"}) EXPECT_FALSE(is_blank(text)) << text;
}

}  // namespace
}  // namespace tolvenar::statefile
