#include "tokenize/tokenize.h"

#include <gtest/gtest.h>

namespace tolvenar::tokenize {
namespace {

std::vector<std::string> texts(std::string_view s) {
  std::vector<std::string> out;
  for (auto& w : words(s)) out.push_back(w.text);
  return out;
}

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
  EXPECT_FALSE(stream->advance());
  EXPECT_EQ(stream->token().text, "42");
}

TEST(QueryWords, DistinctAndMatching) {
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
  for (size_t i = 0; i < line.size(); i += 10) line[i] = ' ';
  line.replace(100, 5, "treff");
  line[99] = line[105] = ' ';
  auto q = query_words("treff");
  auto [spots, total] = matching_lines(line, q, 3u, true, 6);
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_EQ(total, 1u);
  const auto& s = spots[0];
  ASSERT_EQ(s.parts.size(), 3u);
  EXPECT_EQ(s.parts[0], "\xE2\x80\xA6" + collapse_spaces(line.substr(30, 70)));
  EXPECT_EQ(s.parts[1], "treff");
  EXPECT_EQ(s.parts[2], collapse_spaces(line.substr(105, 135)) + "\xE2\x80\xA6");
  EXPECT_EQ(s.page, 3u);
  EXPECT_TRUE(s.ocr);
  EXPECT_EQ(s.line, 1u);
}

TEST(MatchingLines, SpotsAndTotals) {
  auto q = query_words("Haus");
  auto [one, n1] = matching_lines("\t\x01 Haus\t\t und  Haus.", q, std::nullopt, false, 6);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(n1, 1u);
  EXPECT_EQ(one[0].parts, (std::vector<std::string>{"", "Haus", " und ", "Haus", "."}));
  auto [two, n3] = matching_lines("Haus\nnichts\nHaus\nHäuser", q, std::nullopt, false, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(n3, 3u);
  EXPECT_EQ(two[1].line, 3u);
  EXPECT_EQ(two[1].parts, (std::vector<std::string>{"", "Haus", ""}));
  // Reading stops one matching line past the spots: a large page is not read to its end.
  auto [cut, n_cut] = matching_lines("Haus\nHaus\nHaus\nHaus\nHaus", q, std::nullopt, false, 2);
  EXPECT_EQ(cut.size(), 2u);
  EXPECT_EQ(n_cut, 3u);
  auto [none, n0] = matching_lines("Haus", {}, std::nullopt, false, 6);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(n0, 0u);
}

TEST(MatchingLines, WindowKeepsCharacterBoundaries) {
  // The window would start on the second byte of "ä".
  std::string text = std::string(69, 'a') + "\xC3\xA4 " + std::string(67, 'b') + " treff";
  auto [spots, total] = matching_lines(text, query_words("treff"), std::nullopt, false, 6);
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_EQ(spots[0].parts[0], "\xE2\x80\xA6 " + std::string(67, 'b') + " ");
}

TEST(CollapseSpaces, Runs) {
  EXPECT_EQ(collapse_spaces("\t\n a\x01\x7F\xC2\x85"
                            "b\xE3\x80\x80 "),
            " a b ");
  EXPECT_EQ(collapse_spaces("ab"), "ab");
}

}  // namespace
}  // namespace tolvenar::tokenize
