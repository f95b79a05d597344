/*
 * Checks the JSON text, the binary form and the replaying stream of pre-tokenized strings. The
 * JSON tests pin the exact bytes written, the looser shapes accepted on reading and the single
 * message for refused input. The binary test goes there and back and then breaks the prefix and
 * the text, and the stream tests cover odd tokens, the end and a read before the first advance.
 */
#include "skarnel/tokenizer/tokenized_string.h"

#include <gtest/gtest.h>

namespace skarnel::tokenizer {
namespace {

// Mixes the characters JSON must escape (quote, newline, backslash, a control byte) with a
// non-ASCII letter. The second token's text differs from bytes 4 to 9 of the source, "there",
// since nothing ties the two together.
PreTokenizedString sample() {
  return {"Hi \"there\"\n", {Token{0, 2, 0, "hi", 1}, Token{4, 9, 1, "th\\ere\x01ä", 2}}};
}

TEST(PreTokenizedJson, WritesFixedOrderCompact) {
  auto text = to_json_text(sample());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"text":"Hi \"there\"\n","tokens":[{"offset_from":0,"offset_to":2,"position":0,"text":"hi",)"
            R"("position_length":1},{"offset_from":4,"offset_to":9,"position":1,"text":"th\\ere\u0001ä",)"
            R"("position_length":2}]})");
  EXPECT_EQ(*to_json_text({}), R"({"text":"","tokens":[]})");
}

TEST(PreTokenizedJson, ReadsOtherShapes) {
  // Blanks surround the value, `tokens` comes before `text`, and the list mixes an array token
  // with an object token whose keys are shuffled.
  auto v = from_json_text(R"( {"tokens":[[0,5,0,"x",1],{"text":"y","position_length":1,"position":3,)"
                          R"("offset_to":1,"offset_from":0,"extra":[{}]}],"text":"t","more":1} )"
                          "\n");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (PreTokenizedString{"t", {Token{0, 5, 0, "x", 1}, Token{0, 1, 3, "y", 1}}}));
  EXPECT_TRUE(from_json_text(R"(["t",[]])"));
}

TEST(PreTokenizedJson, RefusesWithOneMessage) {
  const char* bad[] = {
      R"({"text":"t","tokens":[{"offset_from":0,"offset_to":1,"position":0,"text":"x"}]})",  // no
                                                                                             // position_length
      R"({"text":"t","tokens":[[0,5,0,"x"]]})",
      R"({"text":"t","tokens":[[0,5,0,"x",1,1]]})",
      R"({"text":"t","text":"t","tokens":[]})",
      R"({"text":"t","tokens":[[-1,5,0,"x",1]]})",
      R"({"text":"t","tokens":[[1.0,5,0,"x",1]]})",
      R"({"text":"t","tokens":[[1e0,5,0,"x",1]]})",
      R"({"text":"t","tokens":[[-0,5,0,"x",1]]})",
      R"({"text":"t","tokens":[]} x)",
      R"(["t"])",
      R"({"tokens":[]})",
  };
  for (const char* b : bad) {
    auto v = from_json_text(b);
    ASSERT_FALSE(v) << b;
    EXPECT_EQ(v.error().kind, IoErrorKind::Other);
    EXPECT_EQ(v.error().message, "Failed to parse string data as PreTokenizedString.") << b;
  }
  // The outer object is one level, so 128 brackets make 129 and are refused, while 127 make
  // exactly the permitted 128.
  std::string deep =
      R"({"text":"t","tokens":[],"skip":)" + std::string(128, '[') + std::string(128, ']') + "}";
  EXPECT_FALSE(from_json_text(deep));
  std::string ok = R"({"text":"t","tokens":[],"skip":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_TRUE(from_json_text(ok));
}

TEST(PreTokenizedBinary, RoundTripAndErrors) {
  std::vector<uint8_t> buf;
  ASSERT_TRUE(serialize_binary(sample(), buf));
  ByteCursor c(buf);
  auto back = deserialize_binary(c);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sample());
  EXPECT_TRUE(c.empty());

  std::vector<uint8_t> cut(buf.begin(), buf.begin() + 1);
  cut[0] &= 0x7F;  // the length VInt never ends
  ByteCursor cc(cut);
  EXPECT_EQ(deserialize_binary(cc).error().message, "Reach end of buffer while reading VInt");

  std::vector<uint8_t> none;
  // The byte 0xFF occurs nowhere in UTF-8, so the JSON step fails before anything reaches `none`.
  PreTokenizedString bad_utf8{"\xff", {}};
  auto r = serialize_binary(bad_utf8, none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Failed to dump PreTokenizedString to json.");
  EXPECT_TRUE(none.empty());
}

TEST(PreTokenizedStream, ReplaysTokensUnchanged) {
  // Offsets run backwards (9 to 3) and positions fall from 5 to 2; the stream must repair neither.
  PreTokenizedString odd{"ab", {Token{9, 3, 5, "zz", 1}, Token{0, 1, 2, "a", 1}}};
  PreTokenizedStream s(odd);
  ASSERT_TRUE(s.advance());
  EXPECT_EQ(s.token(), odd.tokens[0]);
  ASSERT_TRUE(s.advance());
  EXPECT_EQ(s.token(), odd.tokens[1]);
  EXPECT_FALSE(s.advance());
  EXPECT_FALSE(s.advance());
  EXPECT_EQ(s.token(), Token{});  // guarded after the end
  // This lands in the spare token, which the next `advance()` resets, and not in the stored list.
  s.token_mut().text = "scratch";
  EXPECT_FALSE(s.advance());
  EXPECT_EQ(s.token(), Token{});

  PreTokenizedStream empty(PreTokenizedString{});
  EXPECT_FALSE(empty.advance());
}

TEST(PreTokenizedStreamDeathTest, TokenBeforeAdvanceStops) {
  // The string does hold a token, so the stop can come only from the missing `advance()`.
  PreTokenizedStream s(PreTokenizedString{"a", {Token{}}});
  EXPECT_DEATH((void)s.token(), "TokenStream not initialized. You should call advance\\(\\) at least once.");
}

}  // namespace
}  // namespace skarnel::tokenizer
