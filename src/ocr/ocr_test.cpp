/*
 * Checks the choice of language, the size and separator rules, and real recognition of fixture
 * files. The first group passes its own environment and data folder to the engine lookup. The
 * recognition tests go through the process environment instead, so each sets its language before
 * the first call. They need German and English data to be installed and French data to be absent.
 */
#include "ocr/ocr.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "pdf/testing.h"

namespace tolvenar::ocr {
namespace {

std::string fixture(const char* name) { return pdf::testing::fixture(TV_PDF_FIXTURES, name); }

// The map is captured by value, so the returned function can outlive the argument. Variables not
// listed are reported as unset, whatever the real environment holds.
EnvFn env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Recognition reads the process's language variables.
void use_language(const char* lang) {
  ::unsetenv("LANGUAGE");
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  ::setenv("LANG", lang, 1);
}

TEST(OcrEngine, LanguageFromTheUserTags) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;  // empty: no language
  } cases[] = {
      {{{"LANG", "de_DE.UTF-8"}}, "deu"},
      {{{"LANG", "fr_FR.UTF-8"}}, ""},  // only deu and eng are installed
      {{{"LANGUAGE", "fr:de_AT"}, {"LANG", "en_US.UTF-8"}}, "deu"},
      {{{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, "eng"},
      {{{"LC_MESSAGES", "POSIX"}}, "eng"},
      {{}, "eng"},
  };
  // In "fr:de_AT" French comes first but has no data, so the search moves on to German. LC_ALL=C
  // stands before LANG and therefore gives English even on a German system.
  for (const auto& c : cases) {
    // The folder is given outright, so TESSDATA_PREFIX plays no part in this test.
    auto e = engine(env_of(c.env), "/usr/share/tesseract-ocr/5/tessdata");
    if (c.want.empty()) {
      ASSERT_FALSE(e);
      EXPECT_EQ(e.error(), "keine Sprache für die Texterkennung");
    } else {
      ASSERT_TRUE(e) << c.want;
      EXPECT_EQ(e->language, c.want);
    }
  }
  EXPECT_EQ(traineddata_for("zh-TW"), "chi_tra");
  EXPECT_EQ(traineddata_for("zh-CN"), "chi_sim");
  // Starts with "de", but a key must end at a subtag border.
  EXPECT_EQ(traineddata_for("dex"), "");
}

TEST(OcrEngine, NoLanguageFailsEveryRecognition) {
  use_language("fr_FR.UTF-8");
  // The language is looked up only after decoding, so the message expected below also shows that
  // the image itself was readable.
  auto r = recognize_file(fixture("two_lines.png"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "keine Sprache für die Texterkennung");
}

TEST(OcrRecognize, GermanScannedPageThroughThePdfEngine) {
  use_language("de_DE.UTF-8");
  auto bmp = pdf::render_page(fixture("scan.pdf"), 1, 3500);
  ASSERT_TRUE(bmp) << bmp.error();
  auto text = recognize_page(*bmp);
  ASSERT_TRUE(text) << text.error();
  // Word for word and line for line as printed: how the page is drawn must not change it.
  std::ifstream in(fixture("scan.txt"));
  // Reads the whole file with its line feeds, so the comparison covers the final one too.
  std::string source((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(*text, source);
}

TEST(OcrRecognize, EveryLineEndsInALineFeed) {
  use_language("en_US.UTF-8");
  auto text = recognize_file(fixture("two_lines.png"));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "The first line of text\nThe second line here\n");
  // An all-white page of four bytes per pixel: finding no text is a success with an empty string,
  // not an error. It follows another recognition on the same thread, so text left in the reused
  // handle would show here.
  pdf::PageBitmap blank{std::vector<uint8_t>(64 * 32 * 4, 0xff), 64, 32};
  auto none = recognize_page(blank);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, "");
}

TEST(OcrRecognize, BadImageFiles) {
  use_language("en_US.UTF-8");
  for (const char* name : {"huge.png", "corrupt.png", "missing.png"}) {
    auto r = recognize_file(fixture(name));
    EXPECT_FALSE(r) << name;
  }
  // The number comes from the size message, which shows that the file was refused by its header
  // and not by a failed decode.
  EXPECT_NE(recognize_file(fixture("huge.png")).error().find("20000"), std::string::npos);
}

TEST(OcrRecognize, DecodeSizes) {
  struct Case {
    uint32_t w, h, max, want_w, want_h;
  } cases[] = {{7000, 3000, 3500, 3500, 1500}, {3500, 10, 3500, 3500, 10},     {10000, 1, 3500, 3500, 1},
               {7000, 3000, 2600, 2600, 1114}, {7000, 3000, 8000, 3500, 1500}, {100, 50, 3500, 100, 50}};
  // A limit of 8000 is still capped at 3500, so 7000 × 3000 is halved to 3500 × 1500. 3500 × 10
  // lies exactly on the limit and stays unchanged, and 10000 × 1 keeps a height of 1.
  for (const auto& c : cases) {
    auto s = decode_size(c.w, c.h, c.max);
    EXPECT_EQ(s.width, c.want_w) << c.w << "x" << c.h << " max " << c.max;
    EXPECT_EQ(s.height, c.want_h) << c.w << "x" << c.h << " max " << c.max;
  }
}

TEST(OcrNormalize, DecimalSeparatorsJoined) {
  std::pair<const char*, const char*> cases[] = {{"3 , 50", "3,50"},
                                                 {"3 ,50", "3,50"},
                                                 {"12 . 5", "12.5"},
                                                 {"Summe 1 . 234 , 56 EUR", "Summe 1.234,56 EUR"},
                                                 {"3, 50", "3, 50"},
                                                 {"1 2", "1 2"},
                                                 {"a , 5", "a , 5"},
                                                 {"1, 2, 3", "1, 2, 3"},
                                                 {"7 ,", "7 ,"},
                                                 {"9\t.\t1", "9.1"},
                                                 {"ohne Ziffern , . ", "ohne Ziffern , . "},
                                                 {"", ""}};
  // Joining needs a digit, at least one blank, a separator and another digit. "3, 50" lacks the
  // blank before the comma, "a , 5" the first digit and "7 ," the last, so all three stay
  // unchanged.
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_text(in), want) << in;
}

}  // namespace
}  // namespace tolvenar::ocr
