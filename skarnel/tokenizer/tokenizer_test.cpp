/*
 * Checks the tokenizers, the filters and the registry by running texts through analyzers and
 * comparing tokens. Most of the default analyzer's behaviour is tested against a second source of
 * truth: the same stages chained by hand, a word counter written in the test, or ICU asked
 * directly. Random inputs come from fixed seeds, so a failure can be repeated. The registry tests
 * cover replacement, independent clones and use from several threads.
 */
#include "skarnel/tokenizer/tokenizer.h"

#include <gtest/gtest.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <cctype>
#include <random>
#include <thread>

#include "skarnel/tokenizer/tokenizer_manager.h"

namespace skarnel::tokenizer {
namespace {

// Each token is copied out, because the stream reuses one token and the reference is good only
// until the next step.
std::vector<Token> all(TextAnalyzer& a, std::string_view text) {
  std::vector<Token> out;
  auto s = a.token_stream(text);
  s->process([&](const Token& t) { out.push_back(t); });
  return out;
}

std::vector<std::string> texts(TextAnalyzer& a, std::string_view text) {
  std::vector<std::string> out;
  for (auto& t : all(a, text)) out.push_back(t.text);
  return out;
}

// The result of `get` is dereferenced unchecked, so `name` must be in the default set. The clone
// stays usable after the temporary manager is gone.
TextAnalyzer named(std::string_view name) { return *TokenizerManager::make_default().get(name); }

TEST(DefaultAnalyzer, WordsLowerCasedWithSourceOffsets) {
  auto a = named("default");
  auto t = all(a, "Hello, World");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], (Token{0, 5, 0, "hello", 1}));
  // The comma is byte 5 and the blank byte 6, so the second word covers bytes 7 to 12.
  EXPECT_EQ(t[1], (Token{7, 12, 1, "world", 1}));
}

TEST(DefaultAnalyzer, Table) {
  struct Case {
    std::string_view text;
    std::vector<std::string> want;
  };
  // One analyzer serves all rows, so state left behind by one row would show in the next.
  auto a = named("default");
  const std::string l39(39, 'b');
  const Case cases[] = {
      {"3.14", {"3", "14"}},
      {"snake_case kebab-case", {"snake", "case", "kebab", "case"}},
      {"12345", {"12345"}},
      {"x\u00B2 \u00BD \u00A7", {"x\u00B2", "\u00BD"}},  // superscript two, one half are numeric
      {"e\u0301t\u00E9", {"e", "t\u00E9"}},              // a combining accent ends the token
      {"Größe GRÖSSE", {"größe", "grösse"}},
      {"ΟΔΟΣ", {"οδοσ"}},                     // no final sigma
      {"\u0130stanbul", {"i\u0307stanbul"}},  // one character becomes two
      {"!?  -- ", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(a, c.text), c.want) << c.text;
  EXPECT_EQ(texts(a, l39), std::vector<std::string>{l39});
}

TEST(DefaultAnalyzer, LengthLimitDropsTokenAndLeavesPositionGap) {
  auto a = named("default");
  // A word of 40 bytes is not shorter than the limit of 40. It still uses up position 0, which
  // leaves 1 for "word".
  auto t = all(a, std::string(40, 'a') + " word");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].text, "word");
  EXPECT_EQ(t[0].position, 1u);
  // Measured before lower-casing: 39 bytes that grow beyond 40 still pass.
  std::string grows;
  // The source has 13 * 2 + 13 = 39 bytes and passes; lower-cased it has 13 * 3 + 13 = 52.
  for (int i = 0; i < 13; ++i) grows += "\u0130";  // 26 bytes, each becomes 3 bytes
  grows += std::string(13, 'A');                   // 39 bytes in all
  auto g = all(a, grows);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_GT(g[0].text.size(), 40u);
}

// The default analyzer runs its stages as one stream; it must give what the stages give chained.
TEST(DefaultAnalyzer, SameTokensAsItsStagesChained) {
  std::vector<std::unique_ptr<TokenFilter>> filters;
  // The length filter must come first: after the lower-caser it would measure the grown text and
  // drop words that the default analyzer keeps.
  filters.push_back(std::make_unique<TokenLengthFilter>(kDefaultTokenLengthLimit));
  filters.push_back(std::make_unique<LowerCaser>());
  TextAnalyzer chained(std::make_unique<FilteredTokenizer>(std::make_unique<SimpleTokenizer>(), std::move(filters)));
  auto combined = default_text_analyzer();
  std::vector<std::string> inputs = {
      "", "  ", "Hello, World", "ÄÖÜ äöü ß ẞ Straße", "ΟΔΟΣ σίσυφος", "\u0130stanbul", "日本語 テキスト",
      std::string(39, 'A') + " " + std::string(40, 'B') + " " + std::string(41, 'c'),
      "x" + std::string(19, '\xC3') + "end", "Ab\xFF\xFEcd \xC3 tail", "MiXeD123_case-Wörter",
      std::string(18, 'a') + "\u00C4\u00C4" + std::string(18, 'a'),  // 40 bytes with two umlauts
      "ends with a long one " + std::string(45, 'z')};
  std::mt19937 rng(66);
  // "\xE2" is a lead byte without its followers, which makes invalid UTF-8 in most places. Two
  // runs of 20 letters side by side reach the limit of 40 exactly.
  const std::vector<std::string> pieces = {"a", "Z", "9", " ", ".", "-", "Ä", "ß", "Σ", "\u0130", "\xE2",
                                           "日", "\u0301", "\u00B2", std::string(20, 'q'), "\n"};
  for (int i = 0; i < 300; ++i) {
    std::string text;
    for (int n = std::uniform_int_distribution<int>(0, 40)(rng); n > 0; --n) text += pieces[rng() % pieces.size()];
    inputs.push_back(text);
  }
  for (const auto& text : inputs) {
    auto a = chained.token_stream(text);
    auto b = combined.token_stream(text);
    for (;;) {
      const bool more = a->advance();
      ASSERT_EQ(b->advance(), more) << text;
      // Compared before the loop ends, so the tokens that both streams give after the last one
      // must agree as well.
      EXPECT_EQ(b->token(), a->token()) << text;
      if (!more) break;
    }
  }
}

// Long texts of every ASCII byte and a few others, against words counted piece by piece: a word
// ends at each kind of character wherever it falls in the text, and one of 40 bytes or more is
// dropped with its position.
TEST(DefaultAnalyzer, LongTextsSplitAtEveryKindOfCharacterAnywhere) {
  struct Piece {
    std::string bytes;
    std::string lower;  // empty: not a word character
  };
  std::vector<Piece> pieces;
  for (int b = 0; b < 0x80; ++b) {
    const std::string one(1, static_cast<char>(b));
    pieces.push_back({one, std::isalnum(b) ? std::string(1, static_cast<char>(std::tolower(b))) : ""});
  }
  for (int k = 0; k < 40; ++k) pieces.push_back({"a", "a"});  // words of a few letters, as in text
  // Alone, 38 and 39 pass while 40 and 41 are dropped; a letter next to the 39-byte piece tips it
  // over the limit.
  for (size_t len : {38u, 39u, 40u, 41u}) pieces.push_back({std::string(len, 'Q'), std::string(len, 'q')});
  pieces.push_back({"\u00C4", "\u00E4"});
  pieces.push_back({"\u00E4", "\u00E4"});
  pieces.push_back({"\u20AC", ""});
  pieces.push_back({"\xFF", ""});
  auto analyzer = default_text_analyzer();
  std::mt19937 rng(75);
  for (int i = 0; i < 400; ++i) {
    std::string text;
    std::vector<Token> want;
    // An `offset_to` of 0 means that no word is open. That is unambiguous, since a real word ends
    // at byte 1 or later.
    Token word;
    uint64_t runs = 0;
    auto end_word = [&] {
      if (word.offset_to == 0) return;
      // The number is taken before the length test, so a dropped word leaves a gap. The length
      // comes from the source offsets, not from the lower-cased text.
      word.position = runs++;
      if (word.offset_to - word.offset_from < kDefaultTokenLengthLimit) want.push_back(word);
      word = Token{};
    };
    for (int n = std::uniform_int_distribution<int>(0, 90)(rng); n > 0; --n) {
      const Piece& p = pieces[rng() % pieces.size()];
      if (p.lower.empty()) {
        end_word();
      } else {
        if (word.offset_to == 0) word.offset_from = text.size();
        word.text += p.lower;
        // `text` does not hold this piece yet, so its size is where the piece starts and the
        // piece's own length has to be added.
        word.offset_to = text.size() + p.bytes.size();
      }
      text += p.bytes;
    }
    end_word();
    std::vector<Token> got;
    analyzer.token_stream(text)->process([&](const Token& t) { got.push_back(t); });
    EXPECT_EQ(got, want) << text;
    // Taken in batches of every size, the same texts and positions.
    for (size_t max : {size_t{1}, size_t{3}, size_t{4096}}) {
      auto stream = analyzer.token_stream(text);
      TokenBatch batch;
      std::vector<std::pair<std::string, uint64_t>> batched, wanted;
      for (const Token& t : want) wanted.emplace_back(t.text, t.position);
      while (true) {
        // `advance_many` appends, so without this the batch size would no longer equal n.
        batch.clear();
        const size_t n = stream->advance_many(batch, max);
        ASSERT_LE(n, max);
        ASSERT_EQ(n, batch.size());
        if (n == 0) break;
        for (size_t k = 0; k < n; ++k) {
          const auto& e = batch.entries()[k];
          EXPECT_EQ(e.position_length, 1u);
          // The texts lie back to back with no terminator, so each one is cut out by its start and
          // end.
          batched.emplace_back(
              std::string(batch.text() + batch.text_start(k), e.text_end - batch.text_start(k)), e.position);
        }
      }
      EXPECT_EQ(batched, wanted) << text << " in batches of " << max;
    }
  }
}

// Every two-byte character between ASCII letters, in both the default analyzer and the lower-caser,
// against ICU asked directly: a word character joins the word lower-cased on its own, any other
// splits it.
TEST(DefaultAnalyzer, EveryTwoByteCharacterAsIcuAnswers) {
  UErrorCode err = U_ZERO_ERROR;
  // The empty locale name selects ICU's root locale, which keeps language-specific rules such as
  // the Turkish i out of the answer.
  UCaseMap* map = ucasemap_open("", 0, &err);
  ASSERT_TRUE(U_SUCCESS(err));
  // The filters are built in a lambda called on the spot, because a vector of unique_ptr cannot be
  // made from an initializer list, which would copy them.
  TextAnalyzer lower_only(std::make_unique<FilteredTokenizer>(std::make_unique<WhitespaceTokenizer>(), [] {
    std::vector<std::unique_ptr<TokenFilter>> f;
    f.push_back(std::make_unique<LowerCaser>());
    return f;
  }()));
  auto a = named("default");
  for (UChar32 cp = 0x80; cp <= 0x800; ++cp) {
    // The two bytes carry the upper 5 and lower 6 bits: 0x80 becomes C2 80 and 0x7FF becomes DF
    // BF. 0x800 is the first character that needs three bytes and tests the step past the range.
    const std::string one =
        cp < 0x800 ? std::string{static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))}
                   : "\u0800";
    char buf[32];
    // ICU calls do nothing when handed an error code that already holds a failure, so it is
    // cleared for each character.
    err = U_ZERO_ERROR;
    const int32_t n =
        ucasemap_utf8ToLower(map, buf, sizeof buf, one.data(), static_cast<int32_t>(one.size()), &err);
    ASSERT_TRUE(U_SUCCESS(err) && n > 0 && n <= 32) << cp;
    const std::string lowered(buf, static_cast<size_t>(n));
    const auto cat = u_charType(cp);
    const bool word = u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || cat == U_DECIMAL_DIGIT_NUMBER ||
                      cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
    const auto want =
        word ? std::vector<std::string>{"x" + lowered + "y"} : std::vector<std::string>{"x", "y"};
    EXPECT_EQ(texts(a, "X" + one + "Y"), want) << "U+" << std::hex << cp;
    // None of these characters is an ASCII blank, so the whitespace tokenizer leaves one token
    // whether or not the character belongs to words.
    EXPECT_EQ(texts(lower_only, "X" + one + "Y"), std::vector<std::string>{"x" + lowered + "y"})
        << "U+" << std::hex << cp;
  }
  ucasemap_close(map);
}

TEST(DefaultAnalyzer, StreamsReuseOneTokenAndRestart) {
  auto a = named("default");
  EXPECT_EQ(texts(a, "One Two"), (std::vector<std::string>{"one", "two"}));
  auto t = all(a, "Three");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].position, 0u);  // reset at the start of every stream
}

TEST(WhitespaceTokenizer, SplitsOnlyOnTheFiveAsciiBlanks) {
  auto a = named("whitespace");
  EXPECT_EQ(texts(a, "a,b\tc\nd\fe\rf g"), (std::vector<std::string>{"a,b", "c", "d", "e", "f", "g"}));
  // The no-break space and the vertical tab are not among the five blanks and stay inside the
  // token.
  EXPECT_EQ(texts(a, "a\u00A0b\vc"), std::vector<std::string>{"a\u00A0b\vc"});
  EXPECT_EQ(texts(a, " \t\r\n"), std::vector<std::string>{});
}

TEST(RawTokenizer, WholeTextOnce) {
  auto a = named("raw");
  auto t = all(a, "");
  // Unlike the default analyzer, which gives nothing for an empty text, this one gives one empty
  // token.
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0], (Token{0, 0, 0, "", 1}));
  std::string long_text(5000, 'x');
  EXPECT_EQ(texts(a, long_text), std::vector<std::string>{long_text});
}

TEST(FacetTokenizer, RootThenEveryPrefix) {
  TextAnalyzer a(std::make_unique<FacetTokenizer>());
  // The length is passed because the string would otherwise end at the first zero byte. The
  // prefixes have 0, 1, 3 and 5 bytes.
  auto t = all(a, std::string("a\0b\0c", 5));
  std::vector<std::string> want = {"", "a", std::string("a\0b", 3), std::string("a\0b\0c", 5)};
  ASSERT_EQ(t.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(t[i].text, want[i]);
    EXPECT_EQ(t[i].position, 0u);
  }
  EXPECT_EQ(texts(a, ""), std::vector<std::string>{""});
}

TEST(TokenStream, AfterTheEndStaysFalseAndSafe) {
  auto a = named("default");
  auto s = a.token_stream("x");
  EXPECT_TRUE(s->advance());
  EXPECT_FALSE(s->advance());
  EXPECT_FALSE(s->advance());
  EXPECT_EQ(s->token().text, "");
  EXPECT_EQ(s->next(), nullptr);
}

TEST(TokenizerManager, RegisterReplacesAndNamesAreCaseSensitive) {
  auto m = TokenizerManager::make_default();
  EXPECT_FALSE(m.get("Default").has_value());
  EXPECT_FALSE(m.get("tn").has_value());
  m.register_tokenizer("default", TextAnalyzer(std::make_unique<RawTokenizer>()));
  auto copy = m;  // shares the registry
  auto a = *copy.get("default");
  // The capitals and the blank survive, which shows that the raw analyzer registered through `m`
  // is the one found through `copy`.
  EXPECT_EQ(texts(a, "Two Words"), std::vector<std::string>{"Two Words"});
}

TEST(TokenizerManager, GetHandsOutIndependentClones) {
  auto m = TokenizerManager::make_default();
  auto a = *m.get("default");
  auto b = *m.get("default");
  // Both streams are open at once; if the clones shared a token, "gamma" would overwrite "alpha"
  // before it is read.
  auto sa = a.token_stream("alpha beta");
  auto sb = b.token_stream("gamma");
  ASSERT_TRUE(sa->advance());
  ASSERT_TRUE(sb->advance());
  EXPECT_EQ(sa->token().text, "alpha");
  EXPECT_EQ(sb->token().text, "gamma");
}

TEST(TokenizerManager, LookupsAndRegistrationsFromManyThreads) {
  auto m = TokenizerManager::make_default();
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread captures its own copy of the handle, and the copies lead to one registry. Thread
    // 0 also registers the names extra0 to extra4 over and over while the lookups run.
    threads.emplace_back([m, t] {
      for (int i = 0; i < 200; ++i) {
        if (t == 0)
          m.register_tokenizer("extra" + std::to_string(i % 5),
                               TextAnalyzer(std::make_unique<RawTokenizer>()));
        auto a = m.get("default");
        ASSERT_TRUE(a);
        auto s = a->token_stream("Eins Zwei");
        ASSERT_TRUE(s->advance());
        EXPECT_EQ(s->token().text, "eins");
      }
    });
  }
  // Destroying a jthread joins it, so the check below runs after the last registration.
  threads.clear();
  EXPECT_TRUE(m.get("extra4"));
}

std::vector<std::pair<std::string, uint64_t>> texts_and_positions(TextAnalyzer& a, std::string_view text) {
  std::vector<std::pair<std::string, uint64_t>> out;
  auto stream = a.token_stream(text);
  while (stream->advance()) out.emplace_back(stream->token().text, stream->token().position);
  return out;
}

TEST(DefaultAnalyzer, EachStreamStartsFreshAndClonesAreIndependent) {
  auto analyzer = default_text_analyzer();
  const std::string text = "Grüße ÄRGER " + std::string(40, 'x') + " Ende";
  const auto first = texts_and_positions(analyzer, text);
  ASSERT_EQ(first.size(), 3u);  // the 40-byte word is dropped, positions keep counting
  EXPECT_EQ(first[0], (std::pair<std::string, uint64_t>{"grüße", 0}));
  EXPECT_EQ(first[1], (std::pair<std::string, uint64_t>{"ärger", 1}));
  EXPECT_EQ(first[2], (std::pair<std::string, uint64_t>{"ende", 3}));
  // A different text in between would show up in the repeat below if the analyzer kept anything
  // from it.
  texts_and_positions(analyzer, "Other WORDS");
  EXPECT_EQ(texts_and_positions(analyzer, text), first);

  auto original = std::make_unique<TextAnalyzer>(default_text_analyzer());
  texts_and_positions(*original, "ÜBER");
  TextAnalyzer clone = *original;
  // The original is destroyed before the clone runs, so the clone must own whatever it uses.
  original.reset();
  EXPECT_EQ(texts_and_positions(clone, text), first);
}

}  // namespace
}  // namespace skarnel::tokenizer
