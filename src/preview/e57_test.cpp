/*
 * Builds E57 files in memory with write_e57, puts them in a scratch directory and reads them back
 * through read_e57 or read_preview. The raw values are simple functions of the record number, so a
 * test can work out which record a sampled point came from. Damage is made by changing bytes of a
 * finished file without renewing its checksums. Time comes from a stepping clock where the budget
 * matters.
 */
#include "preview/e57.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "preview/cloud.h"
#include "preview/e57_testing.h"
#include "preview/preview_testing.h"

namespace tolvenar::preview::points {
namespace {

using testing::Cloud;
using testing::integer;
using testing::real;
using testing::scaled;
using testing::ScratchDir;
using testing::StepClock;
using testing::write_e57;

// A step of zero means time stands still, so the budget cannot cut a read short on a slow machine.
const StepClock kFrozen{std::chrono::milliseconds(0)};

// The writer makes its page checksums with this same function, so a wrong polynomial would still
// round-trip in the other tests. Only this published check value would show it.
TEST(E57, Crc32cCheckValue) {
  const std::string nine = "123456789";
  EXPECT_EQ(e57_crc32c({reinterpret_cast<const uint8_t*>(nine.data()), nine.size()}), 0xE3069283u);
}

// Each cloud keeps records 0, 3, 6 up to 999,999, which makes 333,334 points.
TEST(E57, TwoLargeCloudsKeepEveryThirdRecord) {
  auto cloud = [](uint64_t shift) {
    return Cloud{1'000'000,
                 {scaled("cartesianX", 10, [](uint64_t r) { return r % 1024; }),
                  scaled("cartesianY", 10, [](uint64_t r) { return r / 1024 % 1024; }),
                  scaled("cartesianZ", 7, [shift](uint64_t r) { return (r + shift) % 128; }),
                  integer("intensity", 0, 15, 4, [](uint64_t r) { return r % 16; }),
                  integer("colorRed", 0, 255, 8, [](uint64_t r) { return r % 256; }),
                  integer("colorGreen", 0, 255, 8, [](uint64_t) { return 255; }),
                  integer("colorBlue", 0, 255, 8, [](uint64_t) { return 0; })},
                 ""};
  };
  ScratchDir dir;
  std::string path = dir.write("two.e57", write_e57({cloud(0), cloud(5)}, ""));
  auto r = read_e57(path, kFrozen);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->info.points, 2'000'000u);
  EXPECT_EQ(r->info.scans, 2u);
  EXPECT_EQ(r->info.attributes, (std::vector<std::string>{"intensity", "rgb"}));
  ASSERT_EQ(r->buffer.points.size(), 2u * 333'334u);
  EXPECT_EQ(r->buffer.points[1], (std::array<double, 3>{3 * 0.5 - 10, -10, 3 * 0.5 - 10}));
  // Point 400 is record 1,200: x is raw 176, so 78; y is raw 1, so -9.5; z is raw 48, so 14.
  EXPECT_EQ(r->buffer.points[400],
            (std::array<double, 3>{(1200 % 1024) * 0.5 - 10, 0.5 - 10, (1200 % 128) * 0.5 - 10}));
  EXPECT_EQ(r->buffer.points[333'334][2], 5 * 0.5 - 10);  // record 0 of the second cloud
  ASSERT_TRUE(r->buffer.coloured());
  EXPECT_EQ(r->buffer.colours[85], (std::array<uint8_t, 3>{255, 255, 0}));  // record 255
  // The last record, 999,999, lies in row 976, which gives the y maximum of 478. The stride of 3
  // shares no factor with 1,024 or 128, so the sampled records alone also reach the x and z
  // extremes.
  EXPECT_EQ(r->info.bounds,
            (std::array<double, 6>{-10, -10, -10, 1023 * 0.5 - 10, 976 * 0.5 - 10, 127 * 0.5 - 10}));
  EXPECT_FALSE(r->info.partial);
}

// Record 2 is marked invalid, so 4 points give a sample of 3. The 80 characters kept of the
// metadata are the leading space and 79 letters.
TEST(E57, ExactRecordAndMetadata) {
  ScratchDir dir;
  Cloud c{4,
          {real("cartesianX", [](uint64_t r) { return 0.1 * double(r); }),
           real("cartesianY", [](uint64_t r) { return 2.0 * double(r); }),
           real("cartesianZ", [](uint64_t) { return 1e-7; }),
           integer("cartesianInvalidState", 0, 2, 2, [](uint64_t r) { return r == 2 ? 2 : 0; })},
          ""};
  std::string path =
      dir.write("m.e57", write_e57({c}, "<coordinateMetadata type=\"String\"><![CDATA[ " +
                                            std::string(90, 'w') + "]]></coordinateMetadata>"));
  auto r = read_preview(path, 64);
  ASSERT_TRUE(r) << r.error();
  // The image and the elapsed time are cleared so that the whole JSON text can be compared
  // exactly.
  r->png.clear();
  r->ms = 0;
  EXPECT_EQ(json::to_text(*r), R"({"format":"E57","version":"1.0","points":4,"estimated":false,)"
                               R"("bounds":[0,0,1e-07,0.30000000000000004,6,1e-07],"crs":" )" +
                                   std::string(79, 'w') +
                                   R"(","attributes":[],"classes":[],"scans":1,"sampled":3,"partial":false,)"
                                   R"("width":3,"height":64,"png":"","ms":0})");
  // Both ASCII white space and the ideographic space U+3000 count as blank, which leaves no CRS
  // instead of an empty one.
  for (const char* blank : {" \t\n ", "\u3000"}) {
    path = dir.write("b.e57", write_e57({c}, "<coordinateMetadata type=\"String\"><![CDATA[" +
                                                 std::string(blank) + "]]></coordinateMetadata>"));
    auto b = read_e57(path, kFrozen);
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->info.crs, std::nullopt);
  }
}

TEST(E57, ChecksumsAndDamage) {
  ScratchDir dir;
  Cloud c{100'000,
          {scaled("cartesianX", 16, [](uint64_t r) { return r % 65'536; }),
           scaled("cartesianY", 1, [](uint64_t) { return 0; }),
           scaled("cartesianZ", 1, [](uint64_t) { return 1; })},
          ""};
  const std::string good = write_e57({c}, "");
  std::string first = good, data = good;
  first[1021] ^= 0x01;       // the first page's checksum
  data[100 * 1024] ^= 0x40;  // a page in the middle of the points
  auto r = read_e57(dir.write("a.e57", first), kFrozen);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "E57: checksum mismatch in page 0");
  // A damaged data page ends that cloud's points; the pages before it were read.
  r = read_e57(dir.write("d.e57", data), kFrozen);
  ASSERT_TRUE(r) << r.error();
  EXPECT_GT(r->buffer.points.size(), 0u);
  EXPECT_LT(r->buffer.points.size(), 100'000u);
  // The changed signature leaves page 0 with a stale checksum, so the expected message also fixes
  // the order: signature first, checksum after. The second case loses exactly one page, so what
  // remains is still whole pages and only the header's length disagrees.
  struct Case {
    std::string bytes, error;
  } cases[] = {
      {"ASTM-E58" + good.substr(8), "E57: not an E57 file"},
      {good.substr(0, good.size() - 1024), "E57: file is shorter than its header says"},
      {"", "E57: not an E57 file"},
  };
  for (const auto& k : cases) {
    auto e = read_e57(dir.write("x.e57", k.bytes), kFrozen);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), k.error);
  }
}

// The checks fall 1, 2 and 3 seconds after the start. The third passes 2.5 seconds just before
// record 4,096, so records 0 to 4,095 are kept and the second cloud is not reached.
TEST(E57, BudgetStopsBetweenRecordBlocks) {
  ScratchDir dir;
  Cloud c{10'000,
          {scaled("cartesianX", 8, [](uint64_t r) { return r % 256; }),
           scaled("cartesianY", 1, [](uint64_t) { return 0; }),
           scaled("cartesianZ", 1, [](uint64_t) { return 0; })},
          ""};
  std::string path = dir.write("t.e57", write_e57({c, c}, ""));
  StepClock clock(std::chrono::milliseconds(1'000));  // start, cloud check, record 0, record 4,096
  auto r = read_e57(path, clock);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->info.partial);
  EXPECT_EQ(r->buffer.points.size(), 4'096u);
}

}  // namespace
}  // namespace tolvenar::preview::points
