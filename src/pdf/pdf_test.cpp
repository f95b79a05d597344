/*
 * Runs the PDF functions against the engine library and compares loaded folders, text, errors and
 * rendered pixels with fixed values. The first call of fixture() draws the sample files with a
 * Python script; later calls in the same process only build a path. The candidate test loads
 * engines of its own, while the text and render calls use the one kept for the process.
 */
#include "pdf/pdf.h"

#include <gtest/gtest.h>

#include "pdf/testing.h"

namespace tolvenar::pdf {
namespace {

namespace fs = std::filesystem;

std::string fixture(const char* name) { return testing::fixture(TV_FIXTURES, name); }

TEST(PdfEngine, LoadsFromTheEnvironmentFolder) {
  // The test runs with TOLVENAR_PDFIUM naming the build's library folder and nothing else set.
  EXPECT_FALSE(library_path());
  EXPECT_TRUE(load_library());
}

TEST(PdfEngine, CandidatesInOrderAndAPartialLibraryPassedOver) {
  fs::path empty = fs::temp_directory_path() / fmt::format("tolvenar-pdf-empty-{}", ::getpid());
  fs::create_directories(empty);
  EXPECT_EQ(load_first({empty}), nullptr);
  EXPECT_EQ(load_first({TV_PARTIAL_ENGINE_DIR}), nullptr);
  EXPECT_EQ(load_first({""}), nullptr);  // never a search of the system's library path
  // The first three candidates are those refused one by one above, so reaching the last shows that
  // a refusal moves on to the next folder.
  auto e = load_first({"", empty, TV_PARTIAL_ENGINE_DIR, TV_ENGINE_DIR});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(engine_folder(*e), fs::path(TV_ENGINE_DIR));
  fs::remove_all(empty);
}

TEST(PdfText, PagesInOrderAndShortPagesForRecognition) {
  auto t = page_texts(fixture("three.pdf"));
  ASSERT_TRUE(t) << t.error();
  ASSERT_EQ(t->pages.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(t->pages[i].page, i + 1);
  EXPECT_EQ(t->pages[1].text, "");
  EXPECT_NE(t->pages[2].text.find("Dritte Seite"), std::string::npos);
  // Page 2 has empty text, so 0 visible characters, and is listed for recognition; it still keeps
  // its place in `pages`.
  EXPECT_EQ(t->ocr_pages, std::vector<uint32_t>{2});
  EXPECT_FALSE(t->image);
  EXPECT_EQ(t->unit, fulltext::TextUnit::kPage);
}

TEST(PdfText, NineteenVisibleCharactersNeedRecognitionTwentyDoNot) {
  auto t = page_texts(fixture("counts.pdf"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->ocr_pages, std::vector<uint32_t>{1});
}

TEST(PdfText, CarriageReturnsRemoved) {
  auto t = page_texts(fixture("crlf.pdf"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->pages.at(0).text.find('\r'), std::string::npos);
  EXPECT_NE(t->pages.at(0).text.find("zweite Zeile"), std::string::npos);
}

// Counts go by character, not by byte: the two umlauts and the zero-width space take 7 bytes but
// count 3, while two bytes of invalid UTF-8 count one each.
TEST(PdfText, VisibleCharactersSkipEveryUnicodeBlank) {
  struct Case {
    std::string text;
    size_t visible;
  } cases[] = {{"", 0},
               {"a b\tc\r\n", 3},
               {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000\u0085\v\f", 0},
               {"ä\u200bö", 3},  // a zero-width space is no White_Space
               {"\xff\xfe", 2}};
  for (const auto& c : cases) EXPECT_EQ(visible_chars(c.text), c.visible) << c.text;
}

TEST(PdfText, ErrorsOfTheEngine) {
  auto missing = page_texts(fixture("nope.pdf"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
  auto broken = page_texts(fixture("broken.pdf"));
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("not a PDF"), std::string::npos) << broken.error();
}

// A point is 1/72 inch, so 300 dpi means points * 300 / 72. Letter, 612 by 792 points, gives 2550
// by 3300 and fits the limit. A4, 595 by 842, would be 3508 high, so both sides are scaled by 3500
// / 842 and the width becomes 2473.
TEST(PdfRender, SizesAtThreeHundredDpiWithinTheLimit) {
  struct Case {
    const char* file;
    uint32_t page;
    uint32_t width, height;
  } cases[] = {{"a4.pdf", 1, 2473, 3500},
               {"letter.pdf", 1, 2550, 3300},
               {"small.pdf", 1, 833, 417},
               {"small.pdf", 0, 833, 417}};
  for (const auto& c : cases) {
    auto b = render_page(fixture(c.file), c.page, 3500);
    ASSERT_TRUE(b) << c.file << ": " << b.error();
    EXPECT_EQ(b->width, c.width) << c.file;
    EXPECT_EQ(b->height, c.height) << c.file;
    ASSERT_EQ(b->pixels.size(), size_t{c.width} * c.height * 4);
    // Opaque white around the text, ink somewhere.
    EXPECT_EQ(b->pixels[0], 0xff);
    EXPECT_EQ(b->pixels[3], 0xff);
    bool ink = false;
    // Steps one pixel at a time and reads its blue byte; a value below half counts as ink.
    for (size_t i = 0; i < b->pixels.size() && !ink; i += 4) ink = b->pixels[i] < 0x80;
    EXPECT_TRUE(ink) << c.file;
  }
}

TEST(PdfRender, PagePastTheEndAndSizeRules) {
  auto past = render_page(fixture("three.pdf"), 4, 3500);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), "page index out of range");
  EXPECT_EQ(render_size(595, 842, 3500).width, 2473);
  // A NaN width becomes 0, yet the height is still computed and capped.
  EXPECT_EQ(render_size(NAN, 842, 3500).height, 3500);
  EXPECT_EQ(render_size(NAN, 842, 3500).width, 0);
  EXPECT_EQ(render_size(1e12f, 1e12f, UINT32_MAX).width, INT32_MAX);
}

}  // namespace
}  // namespace tolvenar::pdf
