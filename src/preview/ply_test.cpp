/*
 * Feeds hand-built PLY bytes to read_ply through a temporary file and checks errors, counts,
 * points and colours. The inputs sit on the reader's limits: header size, line length, the
 * 600,000-vertex threshold and the 2,048-record chunk. Type sizes and byte orders are checked
 * directly on a small byte array.
 */
#include "preview/ply.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace tolvenar::preview::points {
namespace {

namespace fs = std::filesystem;

class Ply : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it can't be a string literal.
    char t[] = "/tmp/tv-ply-XXXXXX";
    dir_ = ::mkdtemp(t);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Reuses one file name, so a test may call it repeatedly; each call overwrites the last file.
  Res<CloudRead> read(const std::string& bytes) {
    fs::path p = dir_ / "c.ply";
    // The unnamed stream closes at the end of the statement, so the bytes are on file before
    // read_ply opens it.
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return read_ply(p.string());
  }
  fs::path dir_;
};

constexpr const char* kXyz = "property float x\nproperty float y\nproperty float z\n";

// Raw float bytes in host order, low byte first on a little-endian machine; `big` swaps them.
std::string floats(std::initializer_list<float> v, bool big = false) {
  std::string out;
  for (float f : v) {
    uint32_t u = std::bit_cast<uint32_t>(f);
    if (big) u = __builtin_bswap32(u);
    out.append(reinterpret_cast<const char*>(&u), 4);
  }
  return out;
}

TEST_F(Ply, HeaderErrors) {
  // The line of 65,536 letters just meets the line limit, but with "ply\n" and its own line end
  // the header reaches 65,541 bytes and is refused. The 3,000,000-letter line breaks the line
  // limit itself. The int64 property fails because the format is binary; ASCII vertices never need
  // a size.
  struct Case {
    std::string file, error;
  } cases[] = {
      {"ply\nformat ascii 1.0\nelement vertex 1\nproperty list uchar int i\n" + std::string(kXyz) +
           "end_header\n",
       "PLY: Listen in Punkten nicht unterstützt"},
      {"ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float z\nend_header\n",
       "PLY: y fehlt"},
      {"ply\nformat ascii 1.0\nelement vertex 1\nproperty float y\nend_header\n", "PLY: x fehlt"},
      {"ply\nformat ascii 1.0\nelement vertex 1\n" + std::string(kXyz), "PLY: Kopf ohne end_header"},
      {"ply\n" + std::string(65'536, 'c') + "\nend_header\n", "PLY: Kopf zu lang"},
      {"ply\n" + std::string(3'000'000, 'c'), "PLY: Kopf zu lang"},  // no "\n": not read whole
      {"ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty int64 q\n" + std::string(kXyz) +
           "end_header\n" + std::string(20, '\0'),
       "PLY: unbekannter Typ"},
      {"ply\ncomment \xff\xfe\nend_header\n", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto r = read(c.file);
    ASSERT_FALSE(r) << c.file.substr(0, 80);
    EXPECT_EQ(r.error(), c.error);
  }
  // 4,360 comment lines of 15 bytes bring the header to 65,500 bytes, still within 65,536.
  std::string comments;
  while (comments.size() < 65'400) comments += "comment filler\n";
  EXPECT_TRUE(read("ply\nformat ascii 1.0\n" + comments + "element vertex 0\n" + kXyz + "end_header\n"));
}

TEST_F(Ply, AsciiLinesColoursAndTokens) {
  std::string head =
      "ply\nformat ascii 1.0\nelement vertex 4\n" + std::string(kXyz) +
      "property int64 intensity\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
      "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
  // The first line ends in "\r\n". The second loses "abc", so its numbers close up to 4 5 6 9 1 2
  // 3. Skipped lines still use up the declared count of 4, which is why the last line isn't
  // reached.
  auto r = read(head + "1 2 3 9 0.5 300 7\r\n4 5 abc 6 9 1 2 3\n7 8\n" + std::string(70'000, '1') +
                "\n3 3 3 9 1 1 1\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->info.format, "PLY");
  EXPECT_EQ(r->info.version, "ascii");
  EXPECT_EQ(r->info.points, 4u);
  EXPECT_EQ(r->info.attributes, (std::vector<std::string>{"intensity", "red", "green", "blue"}));
  ASSERT_EQ(r->buffer.points.size(),
            2u);  // "7 8" is short, the long line is skipped, the 5th is beyond the count
  EXPECT_EQ(r->buffer.points[1], (std::array<double, 3>{4, 5, 6}));
  // Colours are limited to a byte: 0.5 becomes 0 and 300 becomes 255.
  EXPECT_EQ(r->buffer.colours[0], (std::array<uint8_t, 3>{0, 255, 7}));
  EXPECT_EQ(r->info.bounds, (std::array<double, 6>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(r->info.sampled, 2u);
}

TEST_F(Ply, CountsThatDoNotParseGiveNoPoints) {
  // A sign, an exponent and 2^64, one above the largest 64-bit value.
  for (const char* count : {"-5", "1e6", "18446744073709551616"}) {
    auto r = read("ply\nformat ascii 1.0\nelement vertex " + std::string(count) + "\n" + kXyz +
                  "end_header\n1 2 3\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->info.points, 0u);
    EXPECT_TRUE(r->buffer.points.empty());
    EXPECT_FALSE(r->info.bounds);
  }
}

// Binary vertices behind a face list have no computable start, so none are read. ASCII simply
// takes the first data line, here the face's "3 0 1 2", whose first three numbers become the
// point.
TEST_F(Ply, FaceFirstBinaryHasNoPointsButAsciiReadsFaceLines) {
  std::string layout =
      "element face 1\nproperty list uchar int vertex_indices\nelement vertex 1\n" + std::string(kXyz);
  auto bin = read("ply\nformat binary_little_endian 1.0\n" + layout + "end_header\n" + floats({1, 2, 3}));
  ASSERT_TRUE(bin);
  EXPECT_TRUE(bin->buffer.points.empty());
  auto ascii = read("ply\nformat ascii 1.0\n" + layout + "end_header\n3 0 1 2\n9 9 9\n");
  ASSERT_TRUE(ascii);
  ASSERT_EQ(ascii->buffer.points.size(), 1u);
  EXPECT_EQ(ascii->buffer.points[0], (std::array<double, 3>{3, 0, 1}));
}

TEST_F(Ply, BinaryByteOrders) {
  // The record is 23 bytes, 12 + 2 + 1 + 8, and puts the double at the unaligned offset 15.
  std::string le = "ply\nformat binary_little_endian 1.0\nelement vertex 2\n" + std::string(kXyz) +
                   "property ushort red\nproperty uchar green\nproperty double blue\nend_header\n";
  std::string rec;
  uint16_t red = 400;
  double blue = 0.9;
  for (float v : {1.5f, -2.0f, 3.0f}) rec += floats({v});
  rec.append(reinterpret_cast<const char*>(&red), 2);
  rec += char(7);
  rec.append(reinterpret_cast<const char*>(&blue), 8);
  auto r = read(le + rec + rec);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->buffer.points.size(), 2u);
  EXPECT_EQ(r->buffer.points[0], (std::array<double, 3>{1.5, -2, 3}));
  // 400 is capped at 255, and 0.9 drops to 0.
  EXPECT_EQ(r->buffer.colours[0], (std::array<uint8_t, 3>{255, 7, 0}));

  // The empty string stands for a header without a format line, which is read as big-endian and
  // reports an empty version.
  for (std::string format : {"format binary_big_endian 1.0\n", ""}) {
    auto b = read("ply\n" + format + "element vertex 1\n" + kXyz + "end_header\n" + floats({1, 2, 3}, true));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->info.version, format.empty() ? "" : "binary_big_endian");
    ASSERT_EQ(b->buffer.points.size(), 1u);
    EXPECT_EQ(b->buffer.points[0], (std::array<double, 3>{1, 2, 3}));
  }
}

TEST_F(Ply, ShortBinaryDataKeepsWholeChunksRead) {
  std::string body;
  for (int i = 0; i < 2'500; ++i) body += floats({float(i), 0, 0});
  auto r = read("ply\nformat binary_little_endian 1.0\nelement vertex 3000\n" + std::string(kXyz) +
                "end_header\n" + body);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->info.points, 3'000u);
  // The first chunk of 2,048 records is complete. The second wants 952 and finds 452, so it is
  // dropped whole.
  EXPECT_EQ(r->buffer.points.size(), 2'048u);
}

TEST_F(Ply, LargeBinaryFilesAreReadInWindows) {
  for (uint64_t n : {600'000u, 600'001u}) {
    std::string body(n * 12, '\0');
    for (uint64_t i = 0; i < n; ++i) {
      // Each x is its own index, exact because floats hold integers up to 2^24; a point thus tells
      // which record it came from.
      float x = float(i);
      std::memcpy(body.data() + i * 12, &x, 4);
    }
    auto r = read("ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(n) + "\n" + kXyz +
                  "end_header\n" + body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->buffer.points.size(), n == 600'000u ? 600'000u : 256u * 2'343u);
    if (n == 600'001u) {
      // Buffer entry 2,343 is the first of window 1, which starts at record 600,001 >> 8 = 2,343.
      EXPECT_EQ(r->buffer.points[2'343][0], double((1 * n) >> 8));
    }
  }
}

TEST(PlyTypes, SizesAndValues) {
  EXPECT_EQ(ply_type_size("uint8"), 1u);
  EXPECT_EQ(ply_type_size("int16"), 2u);
  EXPECT_EQ(ply_type_size("float32"), 4u);
  EXPECT_EQ(ply_type_size("float64"), 8u);
  EXPECT_EQ(ply_type_size("int64"), std::nullopt);
  // One array read several ways: the first two bytes are 0xFEFF low byte first, -257 as a short,
  // and 0xFFFE high byte first, 65,534 as a ushort.
  const uint8_t rec[] = {0xff, 0xfe, 0x01, 0x00};
  EXPECT_EQ(ply_property_value(rec, 0, "char", false), -1);
  EXPECT_EQ(ply_property_value(rec, 0, "short", false), -257);
  EXPECT_EQ(ply_property_value(rec, 0, "ushort", true), 65'534);
  EXPECT_EQ(ply_property_value(rec, 0, "int", true), -130'816);
}

}  // namespace
}  // namespace tolvenar::preview::points
