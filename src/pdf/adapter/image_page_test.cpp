#include "image_page.h"

#include <gtest/gtest.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "pdf/testing.h"

namespace tolvenar::pdf::engine {
namespace {

std::string fixture(const char* name) { return testing::fixture(TV_FIXTURES, name); }

struct Render {
  int width = 0, height = 0;
  double xres = 0, yres = 0;
  std::vector<uint8_t> bgra;
};

// The page at 300 dpi within 3500 pixels, as the engine's callers ask for it, on white.
Render blank(const poppler::page& page) {
  auto r = page.page_rect(poppler::crop_box);
  double w = r.width() * 300 / 72, h = r.height() * 300 / 72;
  double scale = std::min(1.0, 3500 / std::max(w, h));
  Render out;
  out.width = static_cast<int>(std::lround(w * scale));
  out.height = static_cast<int>(std::lround(h * scale));
  out.xres = 72.0 * out.width / r.width();
  out.yres = 72.0 * out.height / r.height();
  out.bgra.assign(static_cast<size_t>(out.width) * out.height * 4, 0xff);
  return out;
}

// The general rasteriser with the engine's settings; ARGB32 words are B, G, R, A in memory.
std::vector<uint8_t> rasterised(const poppler::page& page, const Render& size) {
  poppler::page_renderer r;
  r.set_image_format(poppler::image::format_argb32);
  r.set_paper_color(0xffffffff);
  r.set_render_hint(poppler::page_renderer::antialiasing, true);
  r.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  poppler::image img = r.render_page(&page, size.xres, size.yres, 0, 0, size.width, size.height);
  std::vector<uint8_t> out;
  for (int y = 0; y < img.height(); ++y) {
    const char* row = img.const_data() + static_cast<size_t>(y) * img.bytes_per_row();
    out.insert(out.end(), row, row + static_cast<size_t>(img.width()) * 4);
  }
  return out;
}

TEST(ImagePage, ImageOnlyPagesDrawnAsTheRasteriserDrawsThem) {
  struct Case {
    const char* file;
    int index;
    bool drawn;
  } cases[] = {{"scan.pdf", 0, true},      // grey, PNG row filters through zlib
               {"picture.pdf", 0, true},   // colour, PNG row filters through zlib
               {"pictures.pdf", 0, true},  // colour under two filters, the engine's decoders
               {"pictures.pdf", 2, true},  // turned half round
               {"pictures.pdf", 1, false}, {"pictures.pdf", 3, false}, {"three.pdf", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file << " page " << c.index);
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(fixture(c.file)));
    ASSERT_TRUE(doc);
    std::unique_ptr<poppler::page> page(doc->create_page(c.index));
    ASSERT_TRUE(page);
    Render r = blank(*page);
    Target t{r.width, r.height, r.bgra.data(), static_cast<size_t>(r.width) * 4};
    ASSERT_EQ(draw_image_page(fixture(c.file), c.index, r.xres, r.yres, t), c.drawn);
    if (!c.drawn) {
      EXPECT_TRUE(std::all_of(r.bgra.begin(), r.bgra.end(), [](uint8_t v) { return v == 0xff; }));
      continue;
    }
    auto want = rasterised(*page, r);
    ASSERT_EQ(want.size(), r.bgra.size());
    // Both average boxes of samples, but may split them one sample apart: sharp edges can land
    // one pixel over; a shift, a flip or swapped channels is far more.
    uint64_t diff = 0, far = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      int d = std::abs(int{want[i]} - int{r.bgra[i]});
      diff += static_cast<uint64_t>(d);
      far += d > 96;
    }
    EXPECT_LT(static_cast<double>(diff) / want.size(), 1.5);
    EXPECT_LT(far * 200, want.size());
  }
}

// At one sample per pixel the page is the picture itself: a row filter undone wrongly shows as
// pixels off by a little, which the comparison with the rasteriser would let pass.
TEST(ImagePage, EachRowFilterUndoneExactly) {
  for (const char* mode : {"L", "RGB"}) {
    SCOPED_TRACE(mode);
    std::string pdf = fixture(fmt::format("filters_{}.pdf", mode).c_str());
    std::ifstream in(fixture(fmt::format("filters_{}.rgb", mode).c_str()), std::ios::binary);
    std::vector<uint8_t> rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf));
    ASSERT_TRUE(doc);
    std::unique_ptr<poppler::page> page(doc->create_page(0));
    Render r = blank(*page);
    ASSERT_EQ(static_cast<size_t>(r.width) * r.height * 3, rgb.size());
    Target t{r.width, r.height, r.bgra.data(), static_cast<size_t>(r.width) * 4};
    ASSERT_TRUE(draw_image_page(pdf, 0, r.xres, r.yres, t));
    size_t wrong = 0;
    for (size_t i = 0; i < rgb.size() / 3; ++i)
      wrong += r.bgra[i * 4] != rgb[i * 3 + 2] || r.bgra[i * 4 + 1] != rgb[i * 3 + 1] ||
               r.bgra[i * 4 + 2] != rgb[i * 3] || r.bgra[i * 4 + 3] != 0xff;
    EXPECT_EQ(wrong, 0u);
  }
}

}  // namespace
}  // namespace tolvenar::pdf::engine
