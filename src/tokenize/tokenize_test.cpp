/*
 * Checks the word rules, the "tn" token stream, query matching and the snippet lines, first with
 * small fixed inputs whose results can be worked out by hand. A larger test then runs
 * `LineMatcher` over generated pages and compares it with `plain_lines`, a direct computation
 * without remembered verdicts. Both sides of that comparison use `words` and `word_matches`, so it
 * checks the line walk, the window and the verdict table, while the word rules themselves rest on
 * the fixed cases.
 */
#include "tokenize/tokenize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tolvenar::tokenize {
namespace {

std::vector<std::string> texts(std::string_view s) {
  std::vector<std::string> out;
  for (auto& w : words(s)) out.push_back(w.text);
  return out;
}

// In "a,b 3,x a.b 3." no separator has a digit on both sides, so each one splits. The last case
// has a byte that is never valid and a character cut off at the end; both act as separators. Its
// literal is written in two pieces because "\xFFab" would be read as one longer hex escape.
TEST(Words, FoldingAndSeparators) {
  struct Case {
    std::string_view text;
    std::vector<std::string> words;
  } cases[] = {
      {"Häuser HÄUSER", {"hauser", "hauser"}},
      {"Straße", {"strasse"}},
      {"3,5 und 3.5", {"3.5", "und", "3.5"}},
      {"1.000.000", {"1.000.000"}},
      {"a,b 3,x a.b 3.", {"a", "b", "3", "x", "a", "b", "3"}},
      {"x2 ٣٤ Ⅻ", {"x2", "٣٤", "ⅻ"}},
      {"  ", {}},
      {"\xFF"
       "ab\xC3",
       {"ab"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(c.text), c.words) << c.text;
}

// The words before "Straße" take 8, 8, 3, 4 and 4 bytes with their spaces, which puts it at 27;
// "ß" takes two bytes, so it ends at 34.
TEST(Words, StemsAndOffsets) {
  auto w = words("Häuser HÄUSER ab abc 3,5 Straße");
  ASSERT_EQ(w.size(), 6u);
  EXPECT_EQ(w[0].stem, w[1].stem);
  EXPECT_EQ(w[0].stem, "haus");
  EXPECT_EQ(w[2].stem, "ab");  // two characters: not stemmed
  EXPECT_EQ(words("häuser")[0].stem, "haus");
  EXPECT_EQ(w[4].stem, "3.5");
  // Offsets point into the source: "Straße" is 7 bytes, folded 7 letters.
  EXPECT_EQ(w[5].start, 27u);
  EXPECT_EQ(w[5].end, 34u);
  EXPECT_EQ(w[0].start, 0u);
  EXPECT_EQ(w[0].end, 7u);
  EXPECT_NE(words("kinder")[0].stem, "kinder");  // three and more characters are stemmed
}

TEST(TnTokenizer, PositionsSkipLongStems) {
  skarnel::tokenizer::TokenizerManager manager;
  register_tn(manager);
  auto analyzer = manager.get("tn");
  ASSERT_TRUE(analyzer);
  // The seventy letters stay above `kMaxStemBytes`, so this word yields no token and "Haus" gets
  // position 1, not 2.
  std::string text = "Straße " + std::string(70, 'x') + " Haus 42";
  auto stream = analyzer->token_stream(text);
  std::vector<skarnel::tokenizer::Token> tokens;
  stream->process([&](const skarnel::tokenizer::Token& t) { tokens.push_back(t); });
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].position, 0u);
  EXPECT_EQ(tokens[0].offset_from, 0u);
  EXPECT_EQ(tokens[0].offset_to, 7u);
  EXPECT_EQ(tokens[0].text, "strass");
  EXPECT_EQ(tokens[1].position, 1u);
  EXPECT_EQ(tokens[1].text, "haus");
  EXPECT_EQ(tokens[2].position, 2u);
  EXPECT_EQ(tokens[2].text, "42");
  // A finished stream stays finished, and its token still holds the last word.
  EXPECT_FALSE(stream->advance());
  EXPECT_EQ(stream->token().text, "42");
}

TEST(QueryWords, DistinctAndMatching) {
  // All three spellings fold to "haus", so one query word remains.
  auto q = query_words("Haus haus HAUS");
  ASSERT_EQ(q.size(), 1u);
  auto ha = query_words("ha");
  auto h = query_words("h");
  auto haus = words("haus")[0];
  EXPECT_TRUE(word_matches(haus, ha));
  EXPECT_FALSE(word_matches(haus, h));
  EXPECT_TRUE(word_matches(words("h")[0], h));
  EXPECT_TRUE(word_matches(words("Häusern")[0], q));  // same stem
}

TEST(MatchingLines, WindowAndEllipsis) {
  std::string line(500, 'x');
  // The blanks fall on multiples of ten, so the window's left edge at 30 is a blank. It must
  // survive behind the ellipsis, as the trimming of the first part stops there.
  for (size_t i = 0; i < line.size(); i += 10) line[i] = ' ';
  line.replace(100, 5, "treff");
  line[99] = line[105] = ' ';
  auto q = query_words("treff");
  auto [spots, total] = matching_lines(line, q, 3u, true, 6);
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_EQ(total, 1u);
  const auto& s = spots[0];
  ASSERT_EQ(s.parts.size(), 3u);
  // The hit starts at 100, so the window runs from 30 to 240: 70 bytes before the hit, and 135
  // after it from 105 on. The line goes on at both ends, hence two ellipses.
  EXPECT_EQ(s.parts[0], "\xE2\x80\xA6" + collapse_spaces(line.substr(30, 70)));
  EXPECT_EQ(s.parts[1], "treff");
  EXPECT_EQ(s.parts[2], collapse_spaces(line.substr(105, 135)) + "\xE2\x80\xA6");
  EXPECT_EQ(s.page, 3u);
  EXPECT_TRUE(s.ocr);
  EXPECT_EQ(s.line, 1u);
}

TEST(MatchingLines, SpotsAndTotals) {
  auto q = query_words("Haus");
  // Two hits on one line give one spot with five parts. The leading tab, control and space
  // collapse to one space, which is then trimmed, but the empty part stays so that hits keep their
  // odd places.
  auto [one, n1] = matching_lines("\t\x01 Haus\t\t und  Haus.", q, std::nullopt, false, 6);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(n1, 1u);
  EXPECT_EQ(one[0].parts, (std::vector<std::string>{"", "Haus", " und ", "Haus", "."}));
  // Three of the four lines match. The third, "Häuser", is counted but gets no spot, and the line
  // without a match still counts for the line number 3.
  auto [two, n3] = matching_lines("Haus\nnichts\nHaus\nHäuser", q, std::nullopt, false, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(n3, 3u);
  EXPECT_EQ(two[1].line, 3u);
  EXPECT_EQ(two[1].parts, (std::vector<std::string>{"", "Haus", ""}));
  // Reading stops one matching line past the spots: a large page is not read to its end.
  auto [cut, n_cut] = matching_lines("Haus\nHaus\nHaus\nHaus\nHaus", q, std::nullopt, false, 2);
  EXPECT_EQ(cut.size(), 2u);
  EXPECT_EQ(n_cut, 3u);
  // Without query words the matcher returns before it reads any text.
  auto [none, n0] = matching_lines("Haus", {}, std::nullopt, false, 6);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(n0, 0u);
}

TEST(MatchingLines, WindowKeepsCharacterBoundaries) {
  // The window would start on the second byte of "ä".
  std::string text = std::string(69, 'a') + "\xC3\xA4 " + std::string(67, 'b') + " treff";
  // "treff" starts at byte 140, so the window would open at 70. "ä" takes bytes 69 and 70, so the
  // start moves on to the blank at 71 and the character is dropped whole.
  auto [spots, total] = matching_lines(text, query_words("treff"), std::nullopt, false, 6);
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_EQ(spots[0].parts[0], "\xE2\x80\xA6 " + std::string(67, 'b') + " ");
}

// The plain way: every word judged on its own, all matching lines, then the first `max_spots`;
// the count stops one line past them. Gives each spot's line and the matched words it shows.
struct Expected {
  // Holds no surrounding text; the collapsed parts and ellipses are checked by the fixed cases
  // above.
  uint32_t line;
  std::vector<std::string> words;
  friend bool operator==(const Expected&, const Expected&) = default;
};

// `all` must be the words of the same `text`, in order. They are passed in so that a page is split
// once for all queries.
std::pair<std::vector<Expected>, uint64_t> plain_lines(std::string_view text, std::span<const TextWord> all,
                                                       std::span<const QueryWord> q, size_t max_spots) {
  std::vector<TextWord> hits;
  for (const auto& w : all)
    if (word_matches(w, q)) hits.push_back(w);
  auto inner = [&](size_t p) {
    return p < text.size() && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80;
  };
  std::vector<Expected> out;
  uint64_t lines = 0;
  for (size_t i = 0; i < hits.size();) {
    size_t s = hits[i].start;
    size_t lf = s == 0 ? std::string_view::npos : text.rfind('\n', s - 1);
    size_t line_start = lf == std::string_view::npos ? 0 : lf + 1;
    size_t line_end = std::min(text.find('\n', s), text.size());
    // Repeats the matcher's window of 70 and 140 bytes; if that changes, these numbers must change
    // with it.
    size_t lo = std::max(line_start, s < 70 ? 0 : s - 70), hi = std::min(line_end, s + 140);
    while (inner(lo)) ++lo;
    while (inner(hi)) --hi;
    // Counts from the start of the text each time, as a check on the running count in the matcher.
    Expected e{1 + static_cast<uint32_t>(std::count(text.begin(), text.begin() + line_start, '\n')), {}};
    // Moves `i` past all hits of this line, also those outside the window; the outer loop has no
    // step of its own and relies on this.
    for (; i < hits.size() && hits[i].start < line_end; ++i)
      if (hits[i].start >= lo && hits[i].end <= hi)
        e.words.emplace_back(text.substr(hits[i].start, hits[i].end - hits[i].start));
    ++lines;
    if (out.size() < max_spots) out.push_back(std::move(e));
  }
  // Five matching lines with `max_spots` 2 give 3, the same cap as in the matcher.
  return {out, std::min<uint64_t>(lines, max_spots + 1)};
}

// Pages of German text: umlauts in both cases, sharp s, hyphenation across lines, numbers with
// separators, long lines, control and space runs, and OCR pages with their typical noise.
constexpr size_t kManyPage = 6;

// The seed is fixed and the generator is used without library distributions, so the pages are the
// same on each run and a failure can be repeated.
std::vector<std::string> generated_pages() {
  const std::vector<std::string> vocab = {
      "Baustelle",  "baustelle",    "BAUSTELLE", "Bau-stelle", "Bau-\nstelle", "Baustellen", "Häuser",
      "HÄUSER",     "häusern",      "Haus",      "Straße",     "STRASSE",      "strasse",    "3,5",
      "3.5",        "1.000.000",    "der",       "Der",        "DER",          "die",        "Überweisung",
      "ÜBERWEISEN", "Ölfass",       "ölig",      "Rechnung",   "ha",           "h",          "x",
      "Zement.",    "(Dach)",       "a,b",       "3,x",        "\t",           "  ",         "\x01",
      "\xC2\xA0",   "\xE2\x80\x83", "\n",        "\n",         "\n",
  };
  const std::vector<std::string> ocr_noise = {"|", "ﬁ", "B au stelle", "Bau~", "H\xC3\xA4user", "\f", "-\n"};
  std::mt19937 rng(49);
  std::vector<std::string> pages;
  for (int p = 0; p < 12; ++p) {
    bool ocr = p % 3 == 2;
    std::string page;
    size_t n = p < 4 ? 60 : 1500;  // short pages, and long ones with many lines and long lines
    for (size_t i = 0; i < n; ++i) {
      const auto& pick =
          ocr && rng() % 4 == 0 ? ocr_noise[rng() % ocr_noise.size()] : vocab[rng() % vocab.size()];
      page += pick;
      // About one pick in nine gets no space after it, so words also run together with their
      // neighbours.
      page += rng() % 9 == 0 ? "" : " ";
    }
    pages.push_back(std::move(page));
  }
  // More distinct spellings than the matcher remembers at once, amid the other pages.
  std::string many;
  // 70,000 distinct spellings exceed the 65,536 a matcher remembers, so reading this page to its
  // end empties the verdict table on the way.
  for (int i = 0; i < 70000; ++i) many += "w" + std::to_string(i) + (i % 13 == 0 ? "\n" : " ");
  // Placed in the middle so that pages follow it and are judged with the table as it is after
  // being emptied.
  pages.insert(pages.begin() + kManyPage, std::move(many));
  return pages;
}

TEST(MatchingLines, SameSpotsAsJudgingEveryWordAlone) {
  const auto pages = generated_pages();
  std::vector<std::vector<TextWord>> page_words;
  for (const auto& p : pages) page_words.push_back(words(p));
  // "w69999" is the last word of the large page, so this query reads it to the end and passes the
  // limit. "w1" also matches as a prefix, finds enough lines early and stops.
  const char* queries[] = {"baustelle", "Häuser",         "ha",  "h",  "3,5",          "der strasse",
                           "stelle",    "überweisung öl", "DER", "w1", "w69999 zement"};
  for (const char* query : queries) {
    auto q = query_words(query);
    uint64_t found = 0;
    // With 0 no spot is wanted, but one matching line must still be counted.
    for (size_t max_spots : {size_t{6}, size_t{2}, size_t{0}}) {
      LineMatcher matcher(q);  // one per query, over all its pages, as a search uses it
      for (size_t p = 0; p < pages.size(); ++p) {
        if (p == kManyPage && query[0] != 'w') continue;  // slow, and nothing to find there
        auto [spots, total] =
            matcher.matching_lines(pages[p], static_cast<uint32_t>(p + 1), p % 3 == 2, max_spots);
        auto [want, want_total] = plain_lines(pages[p], page_words[p], q, max_spots);
        found += want_total;
        EXPECT_EQ(total, want_total) << query << " page " << p << " max " << max_spots;
        std::vector<Expected> got;
        for (const auto& s : spots) {
          Expected e{s.line, {}};
          // Hits stand at the odd places of `parts`.
          for (size_t k = 1; k < s.parts.size(); k += 2) e.words.push_back(s.parts[k]);
          got.push_back(std::move(e));
          EXPECT_EQ(s.page, p + 1);
          EXPECT_EQ(s.ocr, p % 3 == 2);
        }
        EXPECT_EQ(got, want) << query << " page " << p << " max " << max_spots;
      }
    }
    // Two empty results would also compare equal, so each query must find something somewhere.
    EXPECT_GT(found, 0u) << query;
  }
}

TEST(CollapseSpaces, Runs) {
  // Three runs become one space each: tab, line feed and space; then U+0001, DEL and U+0085; then
  // U+3000 and space. The leading one is kept here, as trimming is left to `matching_lines`.
  EXPECT_EQ(collapse_spaces("\t\n a\x01\x7F\xC2\x85"
                            "b\xE3\x80\x80 "),
            " a b ");
  EXPECT_EQ(collapse_spaces("ab"), "ab");
}

}  // namespace
}  // namespace tolvenar::tokenize
