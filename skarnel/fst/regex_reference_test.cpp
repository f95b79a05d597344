// Regex results against reference engines: `grep -xE` over the word list (walked as an FST), and
// RE2 on the syntax both share, over the word list and over random patterns and strings.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>

#include "skarnel/fst/regex.h"
#include "skarnel/fst/test_words.h"

#ifdef SKARNEL_FST_HAVE_RE2
#include <re2/re2.h>
#endif

namespace skarnel::fst {
namespace {

using testing::dictionary_words;

// Built on first use and kept for the rest of the run, so all patterns walk the same FST. Each
// word's value is its index in the list, since items.size() is read before the push.
const FstReader& words_fst() {
  static const FstReader fst = [] {
    std::vector<std::pair<std::string, uint64_t>> items;
    for (const auto& w : dictionary_words()) items.push_back({w, items.size()});
    return *FstReader::open(*build_fst(items));
  }();
  return fst;
}

// Returns the matching words in the order the stream yields them, which is ascending byte order,
// so a caller can compare the result with a sorted list by plain equality. A pattern that does not
// compile is recorded as a failure and gives an empty list.
std::vector<std::string> fst_matches(const std::string& pattern) {
  auto re = Regex::with_size_limit(kRegexQuerySizeLimit, pattern);
  EXPECT_TRUE(re.has_value()) << pattern << ": " << (re ? "" : re.error().message());
  if (!re) return {};
  auto s = words_fst().search(*re).into_stream();
  std::vector<std::string> out;
  for (;;) {
    auto item = s->next();
    EXPECT_TRUE(item.has_value());
    // Ends on an error as well as at the end of the stream. A failed stream repeats its error on
    // each call, so without this the loop would not stop.
    if (!item || !*item) break;
    out.push_back(std::string((*item)->key.begin(), (*item)->key.end()));
  }
  return out;
}

// Empty optional means grep could not be run or reported an error; an empty vector means it ran
// and no line matched.
std::optional<std::vector<std::string>> grep_matches(const std::string& pattern) {
  // The pattern goes through a file, never through the shell.
  char path[] = "/tmp/skarnel_fst_grep_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  FILE* f = fdopen(fd, "w");
  std::fputs(pattern.c_str(), f);
  std::fclose(f);
  // The -x option makes grep match whole lines, as Regex matches whole keys, and the UTF-8 locale
  // makes '.' consume a character instead of a byte.
  const std::string cmd =
      std::string("LC_ALL=C.UTF-8 grep -xE -f ") + path + " " + testing::kWordsPath + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  // The set sorts by unsigned bytes and drops repeated lines, which gives the order and uniqueness
  // of keys in the FST.
  std::set<std::string> lines;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.insert(line);
  }
  const int rc = pclose(p);
  std::remove(path);
  // pclose returns a wait status, not the exit code itself, so the code has to be extracted before
  // it is compared.
  if (rc != 0 && WEXITSTATUS(rc) != 1) return std::nullopt;  // 1 = no lines matched
  return std::vector<std::string>(lines.begin(), lines.end());
}

TEST(RegexReference, AgreesWithGrepOverTheWordList) {
  SKIP_WITHOUT_WORDS();
  // A trivial pattern probes for a usable grep. Past this point a missing result is a test
  // failure, not a reason to skip.
  if (!grep_matches("a").has_value()) GTEST_SKIP() << "grep is not available";
  const char* patterns[] = {
      "a.*z",
      "[aeiou]{5,}",
      "q[^u].*",
      "(un|re)[a-z]+able",
      "[A-Z][a-z]{2}",
      ".{20,}",
      "x+y*",
      "(ab|ba)+",
      "[^a-z']+",
      ".*'s",
      "[a-f]+",
      "z.?z.*",
      "colou?r",
      "..",
      ".*é.*",
      "[éèü].*",
      "(a|e|i|o|u){4}.*",
      "[b-df-hj-np-tv-z]{6,}",
      "(.)*q",
      "M[a-z]*(son|sen)",
      "([a-c][x-z])+",
      "x{2}.*",
      "",
      "Ab.*|.*ba",
      "a?b?c?d?e?",
  };
  for (const char* p : patterns) {
    auto want = grep_matches(p);
    ASSERT_TRUE(want.has_value()) << p;
    EXPECT_EQ(fst_matches(p), *want) << p;
  }
}

#ifdef SKARNEL_FST_HAVE_RE2

bool re2_full(const RE2& re, const std::string& s) { return RE2::FullMatch(s, re); }

TEST(RegexReference, AgreesWithRe2OverTheWordList) {
  SKIP_WITHOUT_WORDS();
  const char* patterns[] = {
      "\\p{Lu}\\p{Ll}+",
      "(?i)[a-c]+",
      ".*[à-ÿ].*",
      "[[:alpha:]]+",
      "[[:upper:]][[:lower:]]+'s",
      "\\d+",
      "(?i)zu.*",
      "[^\\p{Ll}]+",
      "\\p{Latin}+",
      "(?s).+ing",
      "\\x{e9}.*|.*\\x{E8}.*",
      "(?i)ÉCLAIR.*",
      "\\P{Ll}.*",
      "(?:(?:ab)|(?:cd))+",
      "[a-z]{3}-?[a-z]{3}",
  };
  const auto& words = dictionary_words();
  for (const char* p : patterns) {
    RE2 reference(p);
    ASSERT_TRUE(reference.ok()) << p;
    auto re = Regex::with_size_limit(kRegexQuerySizeLimit, p);
    ASSERT_TRUE(re.has_value()) << p << ": " << re.error().message();
    std::vector<std::string> want;
    for (const auto& w : words) {
      // Tests matches() one word at a time, while the comparison after the loop tests the same
      // pattern through the stream, so a failure shows which path disagrees.
      ASSERT_EQ((*re)->matches(w), re2_full(reference, w)) << p << " on " << w;
      if (re2_full(reference, w)) want.push_back(w);
    }
    EXPECT_EQ(fst_matches(p), want) << p;
  }
}

// Each level of recursion lowers depth by one, and at zero only an atom can be picked, which
// bounds the size of the pattern.
std::string random_pattern(std::mt19937& rng, int depth) {
  static const char* kAtoms[] = {"a", "b", "c", ".", "[ab]", "[^a]", "[b-c]", "(?i)A", "\\w", "\\d"};
  const int pick = depth <= 0 ? 0 : int(rng() % 6);
  std::string s;
  switch (pick) {
    case 0:
      s = kAtoms[rng() % std::size(kAtoms)];
      break;
    case 1:
      s = random_pattern(rng, depth - 1) + random_pattern(rng, depth - 1);
      break;
    case 2:
      s = random_pattern(rng, depth - 1) + "|" + random_pattern(rng, depth - 1);
      break;
    case 3:
      s = "(" + random_pattern(rng, depth - 1) + ")";
      break;
    case 4:
      s = "(?:" + random_pattern(rng, depth - 1) + ")";
      break;
    default:
      s = "(" + random_pattern(rng, depth - 1) + ")";
      break;
  }
  if (pick == 1 || pick == 2) return s;  // a quantifier here would stack on the last part
  switch (rng() % 8) {
    case 0:
      s += "*";
      break;
    case 1:
      s += "+";
      break;
    case 2:
      s += "?";
      break;
    case 3:
      // The minimum is 0 to 2 and the maximum 2 or 3, so the bounds are never reversed.
      s += "{" + std::to_string(rng() % 3) + "," + std::to_string(2 + rng() % 2) + "}";
      break;
    case 4:
      s += "{" + std::to_string(rng() % 3) + ",}";
      break;
    default:
      break;
  }
  return s;
}

TEST(RegexReference, AgreesWithRe2OnRandomPatterns) {
  std::vector<std::string> inputs = {""};
  // Each pass extends only the strings added by the pass before, because end is fixed before the
  // pushes start. Five passes over six characters give every string of length 0 to 5: 1 + 6 + 36 +
  // 216 + 1296 + 7776 = 9331.
  for (size_t start = 0, len = 0; len < 5; ++len) {
    const size_t end = inputs.size();
    for (size_t i = start; i < end; ++i)
      for (char c : std::string("abcA1_")) inputs.push_back(inputs[i] + c);
    start = end;
  }
  std::mt19937 rng(2024);
  int compared = 0;
  for (int n = 0; n < 300; ++n) {
    const std::string p = random_pattern(rng, 1 + int(rng() % 4));
    RE2::Options quiet;
    quiet.set_log_errors(false);
    RE2 reference(p, quiet);
    if (!reference.ok()) continue;
    auto re = Regex::with_size_limit(kRegexQuerySizeLimit, p);
    // Only the state limit excuses a pattern that RE2 accepts; any other error fails the test.
    if (!re && re.error().kind == RegexError::Kind::StateLimitExceeded) continue;
    ASSERT_TRUE(re.has_value()) << p << ": " << re.error().message();
    for (const auto& s : inputs) ASSERT_EQ((*re)->matches(s), re2_full(reference, s)) << p << " on " << s;
    ++compared;
  }
  // Guards against a run that passes because nearly everything was skipped: at least 251 of the
  // 300 patterns must really be compared.
  EXPECT_GT(compared, 250);
}

#else

TEST(RegexReference, AgreesWithRe2) { GTEST_SKIP() << "RE2 (libre2-dev) is not installed"; }

#endif

}  // namespace
}  // namespace skarnel::fst
