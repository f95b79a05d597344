/*
 * Pins how file names map to kinds, where the size gates close, and that images and denied files
 * are settled by name alone. The first two tests run tables and print the row that fails. The last
 * one passes paths that do not exist, so any attempt to open them would surface as an error.
 */
#include <gtest/gtest.h>

#include "extract/extract.h"

namespace tolvenar::extract {
namespace {

TEST(ContentKind, ByExtension) {
  // The rows cover upper case, a missing extension, a trailing dot and a double extension. ppsm is
  // in neither table and therefore counts as text.
  struct Case {
    std::string_view name;
    ContentKind kind;
  } cases[] = {
      {"report.TXT", ContentKind::kText},
      {"README", ContentKind::kText},
      {"notes.", ContentKind::kText},
      {"archive.tar.gz", ContentKind::kDenied},
      {"photo.JPEG", ContentKind::kImage},
      {"slides.ppsm", ContentKind::kText},
      {"slides.ppsx", ContentKind::kPowerpoint},
      {"a.XHTML", ContentKind::kHtml},
      {"plan.DWG", ContentKind::kDwg},
      {"x.ai", ContentKind::kPdf},
      {"old.doc", ContentKind::kDenied},
      {"old.dat~", ContentKind::kDenied},
      {"t.ott", ContentKind::kOpendocument},
      {"m.msg", ContentKind::kMsg},
  };
  for (const auto& c : cases) EXPECT_EQ(content_kind(c.name), c.kind) << c.name;
  EXPECT_EQ(deny_list().size(), 122u);
}

TEST(ContentKind, SizeGates) {
  // Most rows come in pairs around a limit: 62914560 is 60 MiB and passes, one byte more does not.
  struct Case {
    std::string_view name;
    uint64_t size;
    bool worth;
  } cases[] = {
      {"a.png", 4095, false},       {"a.png", 4096, true},       {"a.png", 62914560, true},
      {"a.png", 62914561, false},   {"a.txt", 0, false},         {"a.txt", 1, true},
      {"a.dwg", 314572800, true},   {"a.dwg", 314572801, false}, {"a.docx", 157286400, true},
      {"a.docx", 157286401, false}, {"a.eml", 62914561, false},  {"a.zip", 10, false},
  };
  for (const auto& c : cases) EXPECT_EQ(worth_reading(c.name, c.size), c.worth) << c.name << " " << c.size;
}

TEST(ExtractText, ImageAndDeniedAreNotOpened) {
  auto img = extract_text("/nonexistent/x.png", "x.png");
  ASSERT_TRUE(img);
  EXPECT_TRUE(img->image);
  // An unset unit says that no text was taken, unlike kNone, which marks text without pages.
  EXPECT_FALSE(img->unit);
  auto denied = extract_text("/nonexistent/x.zip", "x.zip");
  ASSERT_TRUE(denied);
  EXPECT_TRUE(denied->pages.empty());
  EXPECT_FALSE(denied->unit);
}

}  // namespace
}  // namespace tolvenar::extract
