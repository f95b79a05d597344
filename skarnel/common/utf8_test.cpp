#include "skarnel/common/utf8.h"

#include <gtest/gtest.h>

namespace skarnel::utf8 {
namespace {

const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, LossyGivesOneReplacementPerMaximalSubpart) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain \xC3\xA4", "plain \xC3\xA4"},
      // The example of the Unicode standard: a truncated four- and three-byte sequence, a lone
      // lead byte, and stray continuation bytes.
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a" + kR + kR + kR + "b" + kR + "c" + kR + kR + "d"},
      {"\xE0\x80\x80", kR + kR + kR},           // overlong: E0 takes no 80 as second byte
      {"\xED\xA0\x80", kR + kR + kR},           // surrogate
      {"\xF4\x90\x80\x80", kR + kR + kR + kR},  // above U+10FFFF
      {"\xC0\xAF", kR + kR},
      {"\xF0\x9F\x98", kR},  // a cut four-byte sequence is one subpart
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF", kR},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(lossy(in), want) << in;
}

// A sequence the end cut is told from one that is wrong in itself.
TEST(Utf8, FaultAtTellsACutSequence) {
  struct Case {
    std::string text;
    size_t part;
    bool cut;
  } cases[] = {
      {"\xE2\x82", 2, true},      {"\xF0\x9F\x98", 3, true}, {"\xC3", 1, true},
      {"\xE2\x82x", 2, false},    {"\xFF", 1, false},         {"\xC0", 1, false},  // no lead byte
      {"\xED\xA0\x80", 1, false}, {"\xF4\x90", 1, false},
  };
  for (const auto& c : cases) {
    const auto f = fault_at(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), 0);
    EXPECT_EQ(f.part, c.part) << debug_quote(c.text);
    EXPECT_EQ(f.cut, c.cut) << debug_quote(c.text);
  }
}

TEST(Utf8, DebugQuoteEscapesEveryControlCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0", 1), R"("\0")"},
      {"\x01\x1F\x7F", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xC2\x80\xC2\x85\xC2\x9F", R"("\u{80}\u{85}\u{9f}")"},  // C1 controls
      {"\xC2\xA0\xC3\xA4", "\"\xC2\xA0\xC3\xA4\""},             // no-break space and ä stay
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(debug_quote(in), want) << in;
}

}  // namespace
}  // namespace skarnel::utf8
