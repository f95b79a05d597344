/*
 * Feeds small scratch files to read_point_list and compares the returned counts, kept points,
 * colours, scans and bounds. The extension passed with each file picks the reading rules, so the
 * same text can give different results. The expected estimates equal the file size divided by the
 * mean line length, rounded down.
 */
#include "preview/point_list.h"

#include <gtest/gtest.h>

#include "preview/preview_testing.h"

namespace tolvenar::preview::points {
namespace {

using testing::ScratchDir;
using P = std::array<double, 3>;
using C = std::array<uint8_t, 3>;

// The same 20-byte text gives 3 stated points as pts but 4 estimated ones as xyz: its 4 lines
// average 5 bytes, and the lone "3" counts as a line though it yields no point.
TEST(PointList, CountsEstimatesAndScans) {
  // Twelve lines, of which the four matrix rows and the two points are kept. In the doubled text
  // the second copy keeps all 10 of its lines with three or more numbers: 6 + 10 = 16.
  const std::string ptx =
      "2\n1\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n0.5 0.5 0.5 0.9\n1 1 1\n";
  struct Case {
    std::string ext, text;
    uint64_t points;
    bool estimated;
    size_t kept;
    std::optional<uint64_t> scans;
  } cases[] = {
      {"pts", "3\n1 2 3\n4 5 6\n7 8 9\n", 3, false, 3, std::nullopt},
      {"xyz", "3\n1 2 3\n4 5 6\n7 8 9\n", 4, true, 3, std::nullopt},
      {"pts", "1 2 3\n4 5 6\n", 2, true, 2, std::nullopt},
      {"pts", "-5\n1 2 3\n", 0, false, 1, std::nullopt},
      {"pts", "1e30\n", UINT64_MAX, false, 0, std::nullopt},
      {"pts", "nan\n", 0, false, 0, std::nullopt},
      {"pts", "\n3\n1 2 3\n", 3, true, 1, std::nullopt},  // the count is the very first line only
      {"ptx", ptx, 12, true, 6, 1},
      {"ptx", ptx + ptx, 24, true, 16, 2},  // later scans start after the first point line
      {"txt", "", 0, true, 0, std::nullopt},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    auto r = read_point_list(dir.write("f." + c.ext, c.text), c.ext);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->info.points, c.points) << c.ext << " " << c.text;
    EXPECT_EQ(r->info.estimated, c.estimated) << c.text;
    EXPECT_EQ(r->buffer.points.size(), c.kept) << c.text;
    EXPECT_EQ(r->info.scans, c.scans) << c.text;
  }
  auto scan = read_point_list(dir.write("s.ptx", ptx), "ptx");
  EXPECT_EQ(scan->buffer.points[0], (P{1, 0, 0}));  // the first matrix row
  EXPECT_EQ(scan->info.format, "PTX");
}

// Tokens that are not numbers are skipped, so "0x1 2 3 4" starts at 2. With seven numbers the
// fourth is passed over, and 300, -4 and 12.9 become the channels 255, 0 and 12.
TEST(PointList, ValuesSeparatorsAndColours) {
  struct Case {
    std::string line;
    std::optional<P> point;
    std::optional<C> colour;
  } cases[] = {
      {"1,5;2.5 3", P{1, 5, 2.5}, std::nullopt},       {"1 2 3 0.5 300 -4 12.9", P{1, 2, 3}, C{255, 0, 12}},
      {"1 2 3 10 20 30", P{1, 2, 3}, C{10, 20, 30}},   {"1 2 3 4 5", P{1, 2, 3}, std::nullopt},
      {"X Y Z", std::nullopt, std::nullopt},           {"1 a 2 3", P{1, 2, 3}, std::nullopt},
      {"1\u00a02\u30003\r", P{1, 2, 3}, std::nullopt}, {"1 2", std::nullopt, std::nullopt},
      {"1 nan 2", std::nullopt, std::nullopt},         {"0x1 2 3 4", P{2, 3, 4}, std::nullopt},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    auto r = read_point_list(dir.write("v.xyz", c.line), "xyz");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->buffer.points.size(), c.point ? 1u : 0u) << c.line;
    // An empty buffer has no points[0], and coloured() would be true for it (0 == 0).
    if (!c.point) continue;
    EXPECT_EQ(r->buffer.points[0], *c.point) << c.line;
    EXPECT_EQ(r->buffer.coloured(), c.colour.has_value()) << c.line;
    if (c.colour) EXPECT_EQ(r->buffer.colours[0], *c.colour) << c.line;
  }
  auto none = read_point_list(dir.write("noext", "1 2 3\n"), "");
  EXPECT_EQ(none->info.format, "");
  EXPECT_EQ(none->info.version, std::nullopt);
  EXPECT_EQ(none->info.bounds, (std::array<double, 6>{1, 2, 3, 1, 2, 3}));
  EXPECT_FALSE(read_point_list(dir.path("missing.xyz"), "xyz"));
}

// Both texts hold 100 lines, of 11 and 12 bytes. Since a line's length leaves out the carriage
// return, the second estimate is 1200 / 11 = 109.
TEST(PointList, CarriageReturnsCountAsOneByte) {
  std::string lf, crlf;
  for (int i = 0; i < 100; ++i) lf += "1 2 3 4.56\n", crlf += "1 2 3 4.56\r\n";
  ScratchDir dir;
  auto a = read_point_list(dir.write("a.xyz", lf), "xyz");
  auto b = read_point_list(dir.write("b.xyz", crlf), "xyz");
  EXPECT_EQ(a->info.points, 100u);
  EXPECT_EQ(b->info.points, 109u);
  EXPECT_EQ(a->buffer.points, b->buffer.points);
}

TEST(PointList, SixtyFourMebibytesAreReadWhole) {
  const std::string line = "1.5 2.5 3.50000\n";  // 16 bytes
  std::string text = line;
  // Doubling 16 bytes lands on exactly 64 MiB; the spare byte holds the "1" appended later.
  text.reserve((size_t{64} << 20) + 1);
  while (text.size() < (size_t{64} << 20)) text += text;
  ScratchDir dir;
  auto whole = read_point_list(dir.write("w.xyz", text), "xyz");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->buffer.points.size(), 600'000u);
  EXPECT_EQ(whole->info.points, 4'194'304u);
  // One byte past the limit switches to windows: 600,000 / 256 allows 2,343 whole points in each,
  // 599,808 together.
  text += "1";
  auto sampled = read_point_list(dir.write("w.xyz", text), "xyz");
  ASSERT_TRUE(sampled);
  EXPECT_EQ(sampled->buffer.points.size(), 256u * 2'343u);
  EXPECT_EQ(sampled->info.points, 4'194'304u);
  EXPECT_TRUE(sampled->info.estimated);
}

}  // namespace
}  // namespace tolvenar::preview::points
