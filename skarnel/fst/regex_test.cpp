// Regex programs, errors, limits, whole-key matching and the walk over an FST.
#include "skarnel/fst/regex.h"

#include <gtest/gtest.h>

#include "skarnel/fst/regex_syntax.h"

namespace skarnel::fst {
namespace {

// A failed compile is recorded here and returned as null, so callers that go on to use the result
// check it first.
std::shared_ptr<const Regex> compile(std::string_view p, size_t limit = kRegexQuerySizeLimit) {
  auto r = Regex::with_size_limit(limit, p);
  EXPECT_TRUE(r.has_value()) << p << ": " << (r ? "" : r.error().message());
  return r ? *r : nullptr;
}

// Cuts the instruction listing out of debug_string(): it starts after the first newline, which
// ends the Regex("...") header, and stops at the dashes that precede the state table.
std::string program_text(const Regex& re) {
  const std::string d = re.debug_string();
  const size_t start = d.find('\n') + 1;
  return d.substr(start, d.find("------------") - start);
}

TEST(Regex, Programs) {
  struct Case {
    const char* pattern;
    const char* program;
  };
  // In "a*", SPLIT 1, 3 either enters the loop body or leaves for Match, and JUMP 0 closes the
  // loop. In "a{2,3}" the two required copies come first and a SPLIT can skip the third. The class
  // that excludes every scalar becomes RANGE 1-0, whose low end is above its high end, so no byte
  // fits it.
  const Case cases[] = {
      {"", "000 Match\n"},
      {"()", "000 Match\n"},
      {"a*", "000 SPLIT 1, 3\n001 RANGE 61-61\n002 JUMP 0\n003 Match\n"},
      {"ab|cd",
       "000 SPLIT 1, 4\n001 RANGE 61-61\n002 RANGE 62-62\n003 JUMP 6\n004 RANGE 63-63\n"
       "005 RANGE 64-64\n006 Match\n"},
      {"a{2,3}", "000 RANGE 61-61\n001 RANGE 61-61\n002 SPLIT 3, 4\n003 RANGE 61-61\n004 Match\n"},
      {"é", "000 RANGE C3-C3\n001 RANGE A9-A9\n002 Match\n"},
      {"[a-c]", "000 RANGE 61-63\n001 Match\n"},
      {"ab", "000 RANGE 61-61\n001 RANGE 62-62\n002 Match\n"},
      {"[^\\x00-\\x{10FFFF}]", "000 RANGE 1-0\n001 Match\n"},
  };
  for (const Case& c : cases) {
    auto re = compile(c.pattern);
    ASSERT_TRUE(re);
    EXPECT_EQ(program_text(*re), c.program) << c.pattern;
  }
  // Match can be reached from the first SPLIT without reading a byte, so the start state must
  // already be a matching one.
  EXPECT_TRUE(compile("a*")->states()[0].is_match);
}

TEST(Regex, DebugRendering) {
  // After the dashes, each state is listed with its set of instructions and then its byte
  // transitions; the star marks a matching state.
  auto re = compile("ab");
  EXPECT_EQ(re->debug_string(),
            "Regex(\"ab\")\n"
            "000 RANGE 61-61\n001 RANGE 62-62\n002 Match\n"
            "------------\n"
            "000  [0]\n000   61 => 1\n"
            "001  [1]\n001   62 => 2\n"
            "002* [2]\n");
  // The pattern is a quote and two backslashes, and each of the three must appear in the header
  // with a backslash before it.
  EXPECT_TRUE(compile("\"\\\\")->debug_string().starts_with("Regex(\"\\\"\\\\\\\\\")\n"));
}

TEST(Regex, DotCoversEveryScalarButLineFeed) {
  auto re = compile(".");
  // The values sit at the edges where the encoding changes length (7F/80, 7FF/800, FFFF/10000), on
  // both sides of the surrogate gap, and next to line feed, which is 10.
  for (uint32_t c :
       {0u, 9u, 11u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string s;
    if (c < 0x80) {
      // Built from a count and a character so that U+0000 becomes a string of one zero byte
      // instead of an empty one.
      s = std::string(1, char(c));
    } else if (c < 0x800) {
      s = {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      // For 0x800 this gives E0 A0 80: the top four bits are 0, the middle six are 0x20 and the
      // low six are 0.
      s = {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    } else {
      s = {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
           char(0x80 | (c & 0x3F))};
    }
    EXPECT_TRUE(re->matches(s)) << c;
  }
  // In order: the line feed, an encoded surrogate (U+D800), an overlong form of zero, a value just
  // above U+10FFFF, a byte that never occurs in UTF-8, and the empty string.
  for (std::string bad : {"\n", "\xED\xA0\x80", "\xC0\x80", "\xF4\x90\x80\x80", "\xFF", ""})
    EXPECT_FALSE(re->matches(bad)) << bad;
  EXPECT_TRUE(compile("(?s).")->matches("\n"));
}

TEST(Regex, Utf8SequencesCoverRangesExactly) {
  // Every scalar value of a few awkward ranges is matched by exactly one sequence; nothing else.
  using regex_syntax::utf8_sequences;
  for (auto [lo, hi] : std::vector<std::pair<uint32_t, uint32_t>>{
           {0, 0x10FFFF}, {0x7F, 0x80}, {0x7FF, 0x10000}, {0xD000, 0xE100}, {0x3A0, 0x2FFF}}) {
    std::vector<regex_syntax::Utf8Sequence> seqs;
    utf8_sequences(lo, hi, seqs);
    uint64_t covered = 0;
    for (const auto& s : seqs) {
      uint64_t n = 1;
      // A sequence matches the product of its range sizes, so the sum over all sequences can be
      // checked against the number of scalars without listing them. For 7F..80 that is one
      // single-byte and one two-byte encoding, 2 in total.
      for (int k = 0; k < s.len; ++k) n *= uint64_t(s.ranges[k].second - s.ranges[k].first + 1);
      covered += n;
    }
    uint64_t want = hi - lo + 1;
    // Takes out the part of the range that overlaps the surrogates. For D000..E100 that is 4353 -
    // 2048 = 2305.
    if (lo <= 0xDFFF && hi >= 0xD800) want -= std::min(hi, 0xDFFFu) - std::max(lo, 0xD800u) + 1;
    EXPECT_EQ(covered, want) << lo << ".." << hi;
  }
}

TEST(Regex, Errors) {
  // A null message means that only the kind is compared. Messages that are given must agree letter
  // for letter, spelling included.
  struct Case {
    const char* pattern;
    RegexError::Kind kind;
    const char* message;
  };
  const Case cases[] = {
      {"a+?", RegexError::Kind::LazyRepetition, "Lazy reptition operators such as '+?' are not allowed."},
      {"(?U)a*", RegexError::Kind::LazyRepetition, nullptr},
      {"^a", RegexError::Kind::EmptyMatchOperator,
       "Empty match operators are not allowed (hopefully temporary)."},
      {"a$", RegexError::Kind::EmptyMatchOperator, nullptr},
      {"a\\b", RegexError::Kind::EmptyMatchOperator, nullptr},
      {"\\Aa", RegexError::Kind::EmptyMatchOperator, nullptr},
      {"(?-u)[a-z]", RegexError::Kind::ByteClass, "Byte literals are not allowed."},
      {"(?-u)\\d", RegexError::Kind::ByteClass, nullptr},
      {"(", RegexError::Kind::ParseFailed, nullptr},
      {")", RegexError::Kind::ParseFailed, nullptr},
      {"[a", RegexError::Kind::ParseFailed, nullptr},
      {"*a", RegexError::Kind::ParseFailed, nullptr},
      {"a{3,2}", RegexError::Kind::ParseFailed, nullptr},
      {"\\1", RegexError::Kind::ParseFailed, nullptr},
      {"[z-a]", RegexError::Kind::ParseFailed, nullptr},
      {"\\p{NoSuchProperty}", RegexError::Kind::ParseFailed, nullptr},
      {"\\p{L}]:][", RegexError::Kind::ParseFailed, nullptr},
      {"(?-u).", RegexError::Kind::ParseFailed, nullptr},
      {"(?-u)\\xFF", RegexError::Kind::ParseFailed, nullptr},
      {"(?=a)", RegexError::Kind::ParseFailed, nullptr},
      {"\xFF", RegexError::Kind::ParseFailed, nullptr},
  };
  for (const Case& c : cases) {
    auto r = Regex::with_size_limit(kRegexQuerySizeLimit, c.pattern);
    ASSERT_FALSE(r.has_value()) << c.pattern;
    EXPECT_EQ(r.error().kind, c.kind) << c.pattern << ": " << r.error().message();
    if (c.message) {
      EXPECT_EQ(r.error().message(), c.message);
    }
    // Checked for every case, so kinds listed without an expected text must still produce one.
    EXPECT_FALSE(r.error().message().empty());
  }
  auto lazy = Regex::with_size_limit(kRegexQuerySizeLimit, "a+?");
  EXPECT_EQ(regex_query_error_text(lazy.error()),
            "RegexQueryError: Lazy reptition operators such as '+?' are not allowed.");
}

TEST(Regex, NestingLimit) {
  // The limit is 250 levels: 249 groups must compile and 251 must not.
  const std::string ok = std::string(249, '(') + "a" + std::string(249, ')');
  EXPECT_TRUE(Regex::with_size_limit(kRegexQuerySizeLimit, ok).has_value());
  // The very long inputs must come back as an ordinary parse error instead of exhausting the
  // stack. Stacked repetition operators count as nesting too, hence the 300 stars.
  for (const std::string& deep :
       {std::string(251, '(') + "a" + std::string(251, ')'), std::string(100000, '('),
        std::string(100000, '['), "a" + std::string(300, '*')}) {
    auto r = Regex::with_size_limit(kRegexQuerySizeLimit, deep);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, RegexError::Kind::ParseFailed);
  }
  // The groups are balanced here, so depth is the only thing wrong with the pattern, and the
  // message has to name the limit.
  auto r = Regex::with_size_limit(kRegexQuerySizeLimit, std::string(300, '(') + std::string(300, ')'));
  EXPECT_NE(r.error().message().find("250"), std::string::npos);
}

TEST(Regex, Limits) {
  auto big = Regex::with_size_limit(kRegexQuerySizeLimit, "a{1000000}");
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message(), "Compiled regex exceeds size limit of 10485760 bytes");
  EXPECT_EQ(regex_query_error_text(big.error()),
            "RegexQueryError: Compiled regex exceeds size limit of 10485760 bytes");
  // 'a' at the tenth position from the end needs 2^10 states.
  auto states = Regex::with_size_limit(kRegexQuerySizeLimit, "[ab]*a[ab]{9}");
  ASSERT_FALSE(states.has_value());
  EXPECT_EQ(states.error().message(), "Compiled regex exceeds size limit of 1000 states");
  // One position fewer needs 2^9 = 512 states, which fits under the limit of 1000, whereas 2^10 =
  // 1024 does not.
  EXPECT_TRUE(Regex::with_size_limit(kRegexQuerySizeLimit, "[ab]*a[ab]{8}").has_value());
  // Within the program limit, but each state would hold ~10^5 instructions.
  auto heavy = Regex::with_size_limit(kRegexQuerySizeLimit, "(?:a?){200000}");
  ASSERT_FALSE(heavy.has_value());
  EXPECT_EQ(heavy.error().kind, RegexError::Kind::StateLimitExceeded);
  // The automaton has to tell 0 to 900 letters apart, so it needs at least 901 states, close to
  // the limit but within it. The 901st letter must then be refused.
  EXPECT_TRUE(compile("(?:a?){900}")->matches(std::string(900, 'a')));
  EXPECT_FALSE(compile("(?:a?){900}")->matches(std::string(901, 'a')));
  // Repeating something empty a huge number of times finishes at once.
  EXPECT_TRUE(compile("(?:(?:){4000000000}){4000000000}"));
  // The repeated part is empty, so only the final b is left to match.
  EXPECT_TRUE(compile("(?:a{0}){4000000000}b")->matches("b"));
}

TEST(Regex, WholeKeyMatches) {
  struct Case {
    const char* pattern;
    std::vector<const char*> yes, no;
  };
  // Some rows pin less obvious rules. Case folding maps one character to one character, so
  // "strasse" does not match straße. The Kelvin sign folds to k. An empty class makes its whole
  // branch fail, which leaves only z. A ] placed first in a class is a literal.
  const Case cases[] = {
      {"ab", {"ab"}, {"abc", "a", ""}},
      {"ab.*", {"ab", "abc"}, {"a", "xab"}},
      {"", {""}, {"a"}},
      {"()", {""}, {"a"}},
      {"a|b|", {"a", "b", ""}, {"ab"}},
      {"(?i)straße", {"STRAßE", "straße", "STRAẞE"}, {"strasse"}},
      {"x[^\\x00-\\x{10FFFF}]y|z", {"z"}, {"x", "xy", "y"}},
      {"[[:alpha:]]+[[:digit:]]", {"abc1"}, {"abc", "1"}},
      {"[a-z&&[^aeiou]]+", {"bcd"}, {"bad"}},
      {"[\\w--\\d]+", {"abc", "é"}, {"a1"}},
      {"\\p{Greek}+", {"αβγ"}, {"abc"}},
      {"\\PL", {"1"}, {"a"}},
      {"(?x) a b # comment\n c", {"abc"}, {"a b c"}},
      {"(?i)k", {"k", "K", "\xE2\x84\xAA"}, {"x"}},
      {"a{2,}", {"aa", "aaaa"}, {"a"}},
      {"(?:ab){0,2}c", {"c", "abc", "ababc"}, {"abababc"}},
      {"\\x{1F600}|\\u00e9", {"\xF0\x9F\x98\x80", "é"}, {"e"}},
      {"(?P<name>a)(?<other>b)", {"ab"}, {"a"}},
      {"[]a]+", {"]a]"}, {"b"}},
      {"\\.\\+\\*", {".+*"}, {"a"}},
  };
  for (const Case& c : cases) {
    auto re = compile(c.pattern);
    ASSERT_TRUE(re);
    for (const char* y : c.yes) EXPECT_TRUE(re->matches(y)) << c.pattern << " ~ " << y;
    for (const char* n : c.no) EXPECT_FALSE(re->matches(n)) << c.pattern << " !~ " << n;
  }
}

TEST(Regex, WalksAnFst) {
  // The keys are in byte order and include the empty key, a key that is a prefix of others (ab,
  // abc, abd) and separate branches, so the walk has to descend, back up and move sideways.
  std::vector<std::pair<std::string, uint64_t>> items = {{"", 0},    {"ab", 1}, {"abc", 2},
                                                         {"abd", 3}, {"b", 4},  {"xyz", 5}};
  const FstReader fst = *FstReader::open(*build_fst(items));
  // The bounds callback adjusts the builder before into_stream() turns it into a stream, so each
  // case can combine a pattern with its own limits.
  auto run = [&](const char* pattern, auto bounds) {
    FstStreamBuilder b = fst.search(compile(pattern));
    bounds(b);
    auto s = b.into_stream();
    std::vector<std::string> got;
    for (;;) {
      auto item = s->next();
      EXPECT_TRUE(item.has_value());
      if (!item || !*item) break;
      got.push_back(std::string((*item)->key.begin(), (*item)->key.end()));
    }
    return got;
  };
  auto none = [](FstStreamBuilder&) {};
  using V = std::vector<std::string>;
  EXPECT_EQ(run("ab", none), V{"ab"});
  EXPECT_EQ(run("ab.*", none), (V{"ab", "abc", "abd"}));
  // The pattern also accepts "a", but that is only a path inside the FST and not a stored key, so
  // it must not come out.
  EXPECT_EQ(run("a?b?", none), (V{"", "ab", "b"}));
  // The included lower bound "ab" comes out itself, while the excluded upper bound "b" does not.
  EXPECT_EQ(run(".*", [](auto& b) { b.ge("ab").lt("b"); }), (V{"ab", "abc", "abd"}));
  // "b" fits the pattern but is removed by the excluded lower bound.
  EXPECT_EQ(run("[^a].*", [](auto& b) { b.gt("b"); }), V{"xyz"});
  EXPECT_EQ(run("q", none), V{});
}

}  // namespace
}  // namespace skarnel::fst
