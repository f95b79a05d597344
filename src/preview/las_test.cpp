/*
 * Checks the LAS reader against files written by an external Python script whose path comes from
 * the TV_LAS_WRITER environment variable. The fixture writes a file into a scratch directory, then
 * reads it back either through read_preview, comparing the whole answer as JSON text, or through
 * read_las, looking at the point buffer and header facts. Damaged files are made from good ones by
 * overwriting header bytes at fixed offsets or by cutting off the tail. The window arithmetic is
 * tested by itself, without a file.
 */
#include "preview/las.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "preview/cloud.h"
#include "preview/preview_testing.h"

namespace tolvenar::preview::points {
namespace {

using testing::ScratchDir;

// Files from the independent struct writer beside this test.
class Las : public ::testing::Test {
 protected:
  // Runs the writer through the shell. `args` goes in unquoted so it can carry several options;
  // callers put their own single quotes around WKT text. An unset variable is recorded as a
  // failure, and the command then fails as well.
  std::string make(const std::string& name, const std::string& args) {
    const char* writer = std::getenv("TV_LAS_WRITER");
    EXPECT_TRUE(writer) << "TV_LAS_WRITER not set";
    std::string path = dir_.path(name);
    std::string cmd = "python3 '" + std::string(writer ? writer : "") + "' '" + path + "' " + args;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path;
  }
  // The record as the command answers it, without the picture bytes and the time taken.
  static std::string record(const std::string& path) {
    auto r = read_preview(path, 768);
    if (!r) return "error: " + r.error();
    // Both fields would tie the exact text comparison to the encoder's output and to timing.
    r->png.clear();
    r->ms = 0;
    return json::to_text(*r);
  }
  // Replaces as many bytes as it writes, so the file keeps its length and later offsets stay
  // valid.
  static void patch(const std::string& path, size_t at, const std::string& bytes) {
    std::string all = testing::slurp(path);
    all.replace(at, bytes.size(), bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << all;
  }
  ScratchDir dir_;
};

// The expected numbers follow one pattern: point i lies at (1000 + 0.25i, 2000 + 0.5i, -1 + 0.25i)
// with class i mod 3. Five points thus end at (1001, 2002, 0) and split into classes 2, 2 and 1.
TEST_F(Las, ExactRecords) {
  const std::string wkt = "PROJCS[\"ETRS89 / UTM zone 32N\",GEOGCS[\"ETRS89\",DATUM[\"D_ETRS_1989\"]]]";
  // No `["` occurs here, so the CRS falls back to the first 80 characters. The two umlauts take
  // two bytes each, so the expected text, ending in "Mai 202", is 82 bytes long.
  const std::string local =
      "LOCAL_CS[Baustelle Nord, Achse A bis K, Höhen über Bezugspunkt 12, Stand Mai 2026, "
      "Vermessung]";
  struct Case {
    std::string args, want;
  } cases[] = {
      {"1.2 3 5 --wkt '" + wkt + "'",
       R"({"format":"LAS","version":"1.2 · PDRF 3","points":5,"estimated":false,"bounds":[1000,2000,-1,1001,2002,0],)"
       R"("crs":"ETRS89 / UTM zone 32N","attributes":["intensity","classification","rgb","gps_time"],)"
       R"("classes":[[0,2],[1,2],[2,1]],"scans":null,"sampled":5,"partial":false,"width":384,"height":768,"png":"","ms":0})"},
      {"1.2 0 4 --geokey 3072:0:32767 --geokey 2048:0:4326",
       R"({"format":"LAS","version":"1.2 · PDRF 0","points":4,"estimated":false,"bounds":[1000,2000,-1,1000.75,2001.5,-0.25],)"
       R"("crs":null,"attributes":["intensity","classification"],"classes":[[0,2],[1,1],[2,1]],"scans":null,)"
       R"("sampled":4,"partial":false,"width":384,"height":768,"png":"","ms":0})"},
      {"1.4 6 3 --evlr-wkt '" + local + "'",
       R"({"format":"LAS","version":"1.4 · PDRF 6","points":3,"estimated":false,"bounds":[1000,2000,-1,1000.5,2001,-0.5],)"
       R"("crs":"LOCAL_CS[Baustelle Nord, Achse A bis K, Höhen über Bezugspunkt 12, Stand Mai 202",)"
       R"("attributes":["intensity","classification","gps_time"],"classes":[[0,1],[1,1],[2,1]],"scans":null,)"
       R"("sampled":3,"partial":false,"width":384,"height":768,"png":"","ms":0})"},
      {"1.4 7 0",
       R"({"format":"LAS","version":"1.4 · PDRF 7","points":0,"estimated":false,"bounds":[0,0,0,0,0,0],)"
       R"("crs":null,"attributes":["intensity","classification","rgb","gps_time"],"classes":[],"scans":null,)"
       R"("sampled":0,"partial":false,"width":0,"height":0,"png":"","ms":0})"},
  };
  int n = 0;
  for (const auto& c : cases)
    EXPECT_EQ(record(make("c" + std::to_string(n++) + ".las", c.args)), c.want) << c.args;
}

// Shows the order of preference: WKT beats the keys, and key 3072 beats 2048. A key stored
// elsewhere is passed over, so 2048 answers, while a value of 0 gives no CRS. An unclosed WKT name
// runs to the end of the record, its final NUL included.
TEST_F(Las, CoordinateSystemKeys) {
  struct Case {
    std::string args;
    std::optional<std::string> crs;
  } cases[] = {
      {"--geokey 3072:0:25832 --geokey 2048:0:4258", "EPSG:25832"},
      {"--geokey 3072:34736:25832 --geokey 2048:0:4258", "EPSG:4258"},  // not in the entry: skipped
      {"--geokey 2048:0:0", std::nullopt},
      {"--wkt 'GEOGCS[\"WGS 84' --geokey 3072:0:25832",
       std::string("GEOGCS[\"WGS 84") + '\0'},  // no closing quote
  };
  for (const auto& c : cases) {
    auto r = read_las(make("k.las", "1.2 0 1 " + c.args));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->info.crs, c.crs) << c.args;
  }
  EXPECT_EQ(wkt_crs_name(std::string(100, 'a')), std::string(80, 'a'));
  // The cut counts characters: 79 letters plus one "ä" make 80 characters in 81 bytes.
  EXPECT_EQ(wkt_crs_name(std::string(79, 'a') + "äöü"), std::string(79, 'a') + "ä");
}

TEST_F(Las, PointsColoursAndClasses) {
  auto r = read_las(make("p.las", "1.4 7 300"));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->buffer.points.size(), 300u);
  EXPECT_EQ(r->buffer.points[3], (std::array<double, 3>{1000.75, 2001.5, -0.25}));
  ASSERT_TRUE(r->buffer.coloured());
  // Index 258 lies beyond one byte, so the expected red has wrapped to 258 - 256 = 2 and green is
  // 255 - 2 = 253.
  EXPECT_EQ(r->buffer.colours[258], (std::array<uint8_t, 3>{2, 253, 7}));
  EXPECT_EQ(r->info.classes, (std::vector<std::pair<uint8_t, uint64_t>>{{0, 100}, {1, 100}, {2, 100}}));
}

TEST_F(Las, WindowsAboveSixHundredThousandPoints) {
  std::string path = make("big.las", "1.2 0 600001");
  auto r = read_las(path);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->info.points, 600'001u);
  // One point above the limit switches to 256 windows of 2,343 points, 599,808 in all.
  ASSERT_EQ(r->buffer.points.size(), 256u * 2'343u);
  // The last point of window 0. The next buffer entry opens window 1 at point 600,001 >> 8 =
  // 2,343, so these two windows adjoin.
  EXPECT_EQ(r->buffer.points[2'342][0], 1000 + 2'342 * 0.25);
  EXPECT_EQ(r->buffer.points[2'343][0], 1000 + double((600'001u * 1) >> 8) * 0.25);  // window 1
  uint32_t whole = 600'000;
  // Lowers the point count in the header at byte 107 but leaves the records alone; the same file
  // is then read as a single window.
  patch(path, 107, std::string(reinterpret_cast<const char*>(&whole), 4));
  r = read_las(path);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->buffer.points.size(), 600'000u);
  EXPECT_EQ(r->buffer.points.back()[0], 1000 + 599'999 * 0.25);
}

TEST(LasWindows, StartsAlignToTheChunk) {
  EXPECT_EQ(las_window_starts(600'000, 50'000), std::vector<uint64_t>{0});
  auto starts = las_window_starts(600'001, 1);
  ASSERT_EQ(starts.size(), 256u);
  EXPECT_EQ(starts[1], 2'343u);
  // 255 * 600,001 still fits 32 bits; the shift gives 597,657, which leaves room for 2,343 points
  // before the end.
  EXPECT_EQ(starts[255], (255u * 600'001u) >> 8);
  starts = las_window_starts(10'000'000, 50'000);
  for (auto s : starts) EXPECT_EQ(s % 50'000, 0u);
  // 255 * 10,000,000 / 256 is 9,960,937, moved down to the chunk start at 9,950,000.
  EXPECT_EQ(starts[255], 9'950'000u);
}

TEST_F(Las, BudgetIsCheckedAfterTheWindow) {
  // Six seconds exceed the 5-second budget, yet the window already read is kept whole and the
  // result is just marked partial.
  testing::StepClock slow(std::chrono::seconds(6));
  auto r = read_las(make("slow.las", "1.2 1 2000"), slow);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->info.partial);
  EXPECT_EQ(r->buffer.points.size(), 2'000u);
}

TEST_F(Las, BrokenFilesGiveTheReadersText) {
  std::string path = make("b.las", "1.2 3 10");
  // Byte 104 holds the point format, where 0x83 is format 3 with the top bit set for compression.
  // Bytes 105 and 106 hold the record length, low byte first. That string needs an explicit length
  // because its second byte is NUL.
  struct Case {
    size_t at;
    std::string bytes, error;
  } cases[] = {
      {0, "LASX", "LAS: not a LAS file"},
      {104, "\x83", "LAZ: compressed point data cannot be decoded"},
      {105, std::string("\x14\x00", 2), "LAS: point record length 20 is too short for point format 3"},
  };
  // Restored before each patch so that one case's damage doesn't reach the next.
  std::string original = testing::slurp(path);
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << original;
    patch(path, c.at, c.bytes);
    auto r = read_las(path);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // Points cut off by the end of the file end the window; what came before stays.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << original.substr(0, original.size() - 34 * 3 - 5);
  // The cut removes three 34-byte records and 5 bytes of a fourth, so six of ten stay readable,
  // while the header still announces ten.
  auto r = read_las(path);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->buffer.points.size(), 6u);
  EXPECT_EQ(r->info.points, 10u);
  EXPECT_FALSE(read_las(dir_.path("missing.las")));
  std::string wkt = make("w.las", "1.2 0 0 --wkt 'LOCAL_CS[\"x\"]'");
  // Keeps the 227-byte header and 10 bytes of the first variable-length record, less than that
  // record's own header.
  std::string head = testing::slurp(wkt).substr(0, 227 + 10);
  std::ofstream(wkt, std::ios::binary | std::ios::trunc) << head;
  r = read_las(wkt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "LAS: record 0 runs past the end of the file");
}

}  // namespace
}  // namespace tolvenar::preview::points
