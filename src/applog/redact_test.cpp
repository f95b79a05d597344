#include "applog/redact.h"

#include <gtest/gtest.h>

namespace tolvenar::applog {
namespace {

TEST(LogTimestamp, CalendarTable) {
  struct Case {
    int64_t secs;
    const char* text;
  } cases[] = {
      {0, "1970-01-01 00:00:00Z"},          {-5, "1970-01-01 00:00:00Z"},
      {1772600767, "2026-03-04 05:06:07Z"}, {1709251199, "2024-02-29 23:59:59Z"},
      {1769847302, "2026-01-31 08:15:02Z"}, {253402300799, "9999-12-31 23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_timestamp_at(c.secs), c.text) << c.secs;
  EXPECT_EQ(log_timestamp().size(), 20u);
}

TEST(RedactSecrets, RunsOfFortyTokenCharactersGo) {
  std::string run39(39, 'a');
  std::string run40(40, 'b');
  struct Case {
    std::string in, out;
  } cases[] = {
      {run39, run39},
      {run40, "[\u2026]"},
      {"token=" + run40 + " rest", "[\u2026] rest"},  // "=" is a token character
      {run39 + ":" + run39, run39 + ":" + run39},     // a colon splits the run
      {"x\ny\rz", "x y z"},
      {std::string(20, 'a') + "@" + std::string(20, 'b'), std::string(20, 'a') + "@" + std::string(20, 'b')},
      // Umlauts are letters: 20 of them and 20 ASCII letters make one run of 40 characters.
      {std::string(20, 'a') + std::string(10, 'x') +
           "\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4",
       "[\u2026]"},
      {"/home/user/projects/some/long/path/file.txt", "[\u2026]"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
}

TEST(MaskEmails, WordsWithAtAndDot) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"an anna.berg@example.com.", "an [mail]"},
      {"(x@y.de)", "([mail])"},
      {"@handle.name", "@handle.name"},
      {"user@localhost", "user@localhost"},
      {"a.b@c", "a.b@c"},
      {"m\u00fcller@stra\u00dfe.de ok", "[mail] ok"},
      {"plain text", "plain text"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_emails(c.in), c.out) << c.in;
}

TEST(PrepareMessage, MaskingBeforeRedaction) {
  // 40+ characters of address: masked as a mail address, not redacted as a token.
  std::string address = std::string(30, 'k') + "@" + std::string(15, 'd') + ".example.org";
  EXPECT_EQ(prepare_message("von " + address), "von [mail]");
  // 40 letters and digits around one "@" without a dot: two runs for the redaction, both short.
  std::string two_runs = std::string(20, 'a') + "@" + std::string(19, '1');
  EXPECT_EQ(prepare_message(two_runs), two_runs);
}

TEST(PrepareMessage, ContinuationLinesAndCrLf) {
  EXPECT_EQ(prepare_message("a\nb\nc"), "a\n    b\n    c");
  EXPECT_EQ(prepare_message("eins\r\nzwei"), "eins \n    zwei");
  EXPECT_EQ(prepare_message(""), "");
  EXPECT_EQ(prepare_message("bad \xff byte"), "bad \xEF\xBF\xBD byte");
}

TEST(PrepareMessage, CutAboveSixThousandBytes) {
  // Short words, so the redaction leaves them alone.
  auto words = [](size_t n) {
    std::string s;
    while (s.size() < n) s += "ab ";
    s.resize(n);
    return s;
  };
  EXPECT_EQ(prepare_message(words(6000)), words(6000));
  EXPECT_EQ(prepare_message(words(6001)), words(6000) + " \u2026");
  // Byte 6,000 inside a two-byte character: the cut moves back to its start.
  std::string m = words(5999) + "\u00e4" + "zz";
  EXPECT_EQ(prepare_message(m), words(5999) + " \u2026");
  // The indentation counts towards the limit.
  std::string lines = words(3000) + "\n" + words(3000);
  std::string out = prepare_message(lines);
  EXPECT_EQ(out.size(), 6000u + 4);
  EXPECT_EQ(out.substr(out.size() - 4), " \u2026");
}

}  // namespace
}  // namespace tolvenar::applog
