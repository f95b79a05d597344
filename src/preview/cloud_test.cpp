#include "preview/cloud.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "preview/preview_testing.h"

namespace tolvenar::preview::points {
namespace {

using testing::ScratchDir;

std::optional<testing::Decoded> picture(const PointCloudInfo& info) {
  std::vector<uint8_t> bytes(info.png.size());
  int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(info.png.data()),
                          int(info.png.size()));
  if (n < 0) return std::nullopt;
  // The decoder counts padding as zero bytes: "QQ==" yields 3 although only 1 is real, so the
  // padding is taken off again.
  size_t pad = info.png.ends_with("==") ? 2 : info.png.ends_with("=") ? 1 : 0;
  bytes.resize(size_t(n) - pad);
  auto d = testing::decode_png(bytes);
  if (d) {
    EXPECT_EQ(d->width, info.width);
    EXPECT_EQ(d->height, info.height);
  }
  return d;
}

// Row 0 is the top of the picture, so the lowest y is found in the last row.
std::array<uint8_t, 4> pixel(const testing::Decoded& d, uint32_t col, uint32_t row) {
  const uint8_t* p = d.rgba.data() + (size_t(row) * d.width + col) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// `ky` sets the aspect: 2 makes the cloud twice as high as wide. Heights repeat from 0 to 9.
std::string diagonal(double ky) {
  std::string text;
  for (int i = 0; i < 1'000; ++i) text += fmt::format("{} {} {}\n", i, ky * i, i % 10);
  return text;
}

TEST(Picture, SizesFollowTheRequestAndTheAspect) {
  ScratchDir dir;
  std::string square = dir.write("sq.xyz", diagonal(1)), tall = dir.write("tall.xyz", diagonal(2));
  struct Case {
    std::string path;
    std::optional<uint32_t> size;
    // The tall cloud's quantiles cut x to 1 to 997 and y to 2 to 1,994, so the width is 768 · 996
    // / 1,992 = 384.
    uint32_t width, height;
  } cases[] = {{square, 10, 64, 64},
               {square, 5'000, 2'048, 2'048},
               {square, std::nullopt, 768, 768},
               {square, 4'096, 2'048, 2'048},
               {tall, std::nullopt, 384, 768}};
  for (const auto& c : cases) {
    auto r = preview_points(c.path, c.size, testing::open_source);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->width, c.width);
    EXPECT_EQ(r->height, c.height);
    auto d = picture(*r);
    ASSERT_TRUE(d);
    // Points outside the quantile frame aren't drawn but still count as sampled.
    EXPECT_EQ(r->sampled, 1'000u);
  }
}

// A single point has no extent, so both sides fall back to the same tiny minimum: the picture is
// square and the point lands in column 0 of the bottom row, with the ramp's first colour.
TEST(Picture, OnePointIsTheBottomLeftPixel) {
  ScratchDir dir;
  auto r = read_preview(dir.write("one.xyz", "5 6 7\n"), 768);
  ASSERT_TRUE(r) << r.error();
  auto d = picture(*r);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->width, 768u);
  ASSERT_EQ(d->height, 768u);
  size_t opaque = 0;
  for (size_t i = 3; i < d->rgba.size(); i += 4) opaque += d->rgba[i] != 0;
  EXPECT_EQ(opaque, 1u);
  EXPECT_EQ(pixel(*d, 0, 767), (std::array<uint8_t, 4>{44, 123, 182, 255}));
}

TEST(Picture, ColoursHeightsAndTheFirstOfEqualPoints) {
  // In the first case both height quantiles of {4, 5} truncate to index 0, so the range starts at
  // 4 with the minimal extent, and height 5 is cut to the ramp's last colour.
  struct Case {
    std::string text;
    std::array<uint8_t, 4> want;
  } cases[] = {
      {"5 5 5 255 0 0\n5 5 4\n", {245, 245, 245, 255}},      // one without colour: ramp for all
      {"5 5 5 255 0 0\n5 5 5 0 255 0\n", {255, 0, 0, 255}},  // equal heights keep the first
      {"5 5 5 255 0 0\n5 5 6 0 0 255\n5 5 5 0 255 0\n", {0, 0, 255, 255}},  // the highest wins
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    auto r = read_preview(dir.write("c.xyz", c.text), 64);
    ASSERT_TRUE(r) << r.error();
    auto d = picture(*r);
    ASSERT_TRUE(d);
    EXPECT_EQ(pixel(*d, 0, 63), c.want) << c.text;
  }
}

TEST(Picture, ShadingByTheUpperLeftNeighbour) {
  // On a 64 x 64 picture x is the column and 63 − y the row; z spans 0 to 10 (dz / 40 = 0.25).
  const std::string grey = " 100 100 100\n";
  std::string text;
  // The point of height 40 lies above the upper quantile, so dz stays 10. It fills the last pixel
  // of row 0, which is where the neighbour index of column 0 in row 2 would wrap to; that pixel
  // staying at 100 shows that column 0 is left unshaded.
  for (const char* p : {"0 63 9", "1 62 10", "2 63 9", "3 62 8", "63 63 40", "0 61 9", "63 0 0"})
    text += p + grey;
  ScratchDir dir;
  auto r = read_preview(dir.write("s.xyz", text), 64);
  ASSERT_TRUE(r) << r.error();
  auto d = picture(*r);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->width, 64u);
  struct Case {
    // At (1, 1) height 10 follows 9 and gives 125; at (3, 1) height 8 follows 9 and gives 75. The
    // corner (63, 63) has an empty neighbour and keeps its colour.
    uint32_t col, row;
    uint8_t grey;
  } cases[] = {{1, 1, 125}, {3, 1, 75}, {0, 0, 100}, {2, 0, 100}, {63, 0, 100}, {0, 2, 100}, {63, 63, 100}};
  for (const auto& c : cases)
    EXPECT_EQ(pixel(*d, c.col, c.row), (std::array<uint8_t, 4>{c.grey, c.grey, c.grey, 255}))
        << c.col << "," << c.row;
  EXPECT_EQ(pixel(*d, 5, 5)[3], 0);
}

TEST(Picture, NoPointsNoPicture) {
  ScratchDir dir;
  auto r = read_preview(dir.write("e.ply",
                                  "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
                                  "property float y\nproperty float z\nend_header\nnan 1 2\n"),
                        768);
  ASSERT_TRUE(r) << r.error();
  // The text is cut before "ms", which differs from run to run. The NaN point counts in "points"
  // but not in "sampled".
  EXPECT_EQ(
      json::to_text(*r).substr(0, json::to_text(*r).find(",\"ms\"")),
      R"({"format":"PLY","version":"ascii","points":1,"estimated":false,"bounds":null,"crs":null,)"
      R"("attributes":[],"classes":[],"scans":null,"sampled":0,"partial":false,"width":0,"height":0,"png":"")");
}

TEST(Quantile, StepAndIndex) {
  std::vector<std::array<double, 3>> pts;
  for (int i = 0; i < 150'000; ++i) pts.push_back({double(149'999 - i), 0, double(i % 2)});
  // Step 3: the samples are 149,999, 149,996, …, 2.
  EXPECT_EQ(axis_quantile(pts, 0, 0), 2);
  EXPECT_EQ(axis_quantile(pts, 0, 1), 149'999);
  // 0.5 · 49,999 truncates to index 24,999, and the sorted samples start at 2 and rise by 3.
  EXPECT_EQ(axis_quantile(pts, 0, 0.5), 2 + 3 * 24'999);
  EXPECT_EQ(axis_quantile({{1, 2, 3}}, 2, 0.99), 3);
}

TEST(Dispatch, ByExtensionNotByContent) {
  ScratchDir dir;
  const std::string text = "1 2 3\n";
  struct Case {
    // The content is a valid text cloud throughout, so an error shows that a binary or PLY reader
    // was picked by name alone. ".xyz" is a bare file name without extension, and "\xff" isn't
    // UTF-8; both give an empty format.
    std::string name, format_or_error;
  } cases[] = {{"a.TXT", "TXT"}, {"a.Las", "error"}, {"a.PLY", "error"}, {"a.e57", "error"},
               {"a", ""},        {"a.x\xff", ""},    {".xyz", ""}};
  for (const auto& c : cases) {
    auto r = read_cloud(dir.write(c.name, text));
    EXPECT_EQ(r ? r->info.format : "error", c.format_or_error) << c.name;
  }
}

TEST(Command, SourceCheckFirstAndBreakdownsCaught) {
  auto refuse = [](const std::string&) -> Res<Source> { return fail("refused"); };
  auto accept = testing::open_source;
  bool read = false;
  auto r = preview::preview_points("x.xyz", std::nullopt, refuse,
                                   [&](const std::string&, uint32_t, const std::string&) {
                                     read = true;
                                     return Res<PointCloudInfo>(PointCloudInfo{});
                                   });
  EXPECT_EQ(r.error(), "refused");
  EXPECT_FALSE(read);
  auto throwing = [](const std::string&, uint32_t, const std::string&) -> Res<PointCloudInfo> {
    throw std::length_error("vector");
  };
  // The message is chosen when the failure happens, so one reader is run under both languages;
  // English is restored afterwards because the locale outlasts the call.
  set_locale("en");
  EXPECT_EQ(preview::preview_points("x.xyz", 5, accept, throwing).error(), "Could not read the point cloud.");
  set_locale("de");
  EXPECT_EQ(preview::preview_points("x.xyz", 5, accept, throwing).error(),
            "Punktwolke konnte nicht gelesen werden.");
  set_locale("en");
  // Starts at 0 so that 768 can only come from the call.
  uint32_t asked = 0;
  (void)preview::preview_points("x.xyz", std::nullopt, accept,
                                [&](const std::string&, uint32_t size, const std::string&) {
                                  asked = size;
                                  return Res<PointCloudInfo>(PointCloudInfo{});
                                });
  EXPECT_EQ(asked, 768u);
}

}  // namespace
}  // namespace tolvenar::preview::points
