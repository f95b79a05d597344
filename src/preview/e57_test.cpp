#include "preview/e57.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "preview/cloud.h"
#include "preview/preview_testing.h"

namespace tolvenar::preview::points {
namespace {

using testing::ScratchDir;
using testing::StepClock;

// A small E57 writer: bit-packed fields in data packets, the XML after the binary sections, the
// whole logical stream cut into checked pages.
struct Field {
  std::string xml;  // the prototype element
  unsigned bits;
  std::function<uint64_t(uint64_t record)> raw;
};
struct Cloud {
  uint64_t records;
  std::vector<Field> fields;
  std::string extra;  // more children of the cloud's structure
};

uint64_t physical(uint64_t logical) { return logical / kE57Payload * kE57Page + logical % kE57Payload; }

template <class T>
void put(std::string& out, size_t at, T v) {
  std::memcpy(out.data() + at, &v, sizeof v);
}

std::string write_e57(const std::vector<Cloud>& clouds, const std::string& metadata) {
  std::string logical(48, '\0');
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<e57Root type=\"Structure\" "
      "xmlns=\"http://www.astm.org/COMMIT/E57/2010-e57-v1.0\">"
      "<formatName type=\"String\"><![CDATA[ASTM E57 3D Imaging Data File]]></formatName>"
      "<versionMajor type=\"Integer\">1</versionMajor><versionMinor type=\"Integer\"/>" +
      metadata + "<data3D type=\"Vector\" allowHeterogeneousChildren=\"1\">";
  for (const auto& cloud : clouds) {
    std::vector<std::string> streams(cloud.fields.size());
    for (size_t f = 0; f < cloud.fields.size(); ++f) {
      // Least significant bit first, values back to back.
      unsigned __int128 acc = 0;
      unsigned held = 0;
      auto& s = streams[f];
      for (uint64_t r = 0; r < cloud.records; ++r) {
        acc |= (unsigned __int128)cloud.fields[f].raw(r) << held;
        for (held += cloud.fields[f].bits; held >= 8; held -= 8, acc >>= 8) s.push_back(char(acc & 0xFF));
      }
      if (held) s.push_back(char(acc & 0xFF));
    }
    const size_t section = logical.size();
    logical.append(32, '\0');
    constexpr size_t kPerStream = 8'000;
    for (size_t done = 0;; done += kPerStream) {
      bool any = false;
      std::string packet(6 + 2 * streams.size(), '\0');
      packet[0] = 1;
      put<uint16_t>(packet, 4, uint16_t(streams.size()));
      for (size_t f = 0; f < streams.size(); ++f) {
        size_t n = done < streams[f].size() ? std::min(kPerStream, streams[f].size() - done) : 0;
        put<uint16_t>(packet, 6 + 2 * f, uint16_t(n));
        if (n) packet += streams[f].substr(done, n), any = true;
      }
      if (!any) break;
      packet.resize((packet.size() + 3) / 4 * 4, '\0');
      put<uint16_t>(packet, 2, uint16_t(packet.size() - 1));
      logical += packet;
    }
    logical[section] = 1;
    put<uint64_t>(logical, section + 8, logical.size() - section);
    put<uint64_t>(logical, section + 16, physical(section + 32));
    xml += "<vectorChild type=\"Structure\">" + cloud.extra +
           "<points type=\"CompressedVector\" fileOffset=\"" + std::to_string(physical(section)) +
           "\" recordCount=\"" + std::to_string(cloud.records) + "\"><prototype type=\"Structure\">";
    for (const auto& f : cloud.fields) xml += f.xml;
    xml += "</prototype><codecs type=\"Vector\" allowHeterogeneousChildren=\"1\"/></points></vectorChild>";
  }
  xml += "</data3D></e57Root>";
  const size_t xml_at = logical.size();
  logical += xml;
  logical.resize((logical.size() + kE57Payload - 1) / kE57Payload * kE57Payload, '\0');
  const uint64_t pages = logical.size() / kE57Payload;
  std::memcpy(logical.data(), "ASTM-E57", 8);
  put<uint32_t>(logical, 8, 1);
  put<uint32_t>(logical, 12, 0);
  put<uint64_t>(logical, 16, pages * kE57Page);
  put<uint64_t>(logical, 24, physical(xml_at));
  put<uint64_t>(logical, 32, xml.size());
  put<uint64_t>(logical, 40, kE57Page);
  std::string file;
  for (uint64_t p = 0; p < pages; ++p) {
    std::string_view payload(logical.data() + p * kE57Payload, kE57Payload);
    uint32_t crc = e57_crc32c({reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
    file += payload;
    for (int s = 24; s >= 0; s -= 8) file += char(crc >> s & 0xFF);
  }
  return file;
}

Field scaled(const char* name, unsigned bits, std::function<uint64_t(uint64_t)> raw) {
  return {
      fmt::format("<{} type=\"ScaledInteger\" minimum=\"0\" maximum=\"{}\" scale=\"0.5\" offset=\"-10\"/>",
                  name, (1u << bits) - 1),
      bits, std::move(raw)};
}
Field integer(const char* name, int64_t min, int64_t max, unsigned bits,
              std::function<uint64_t(uint64_t)> raw) {
  return {fmt::format("<{} type=\"Integer\" minimum=\"{}\" maximum=\"{}\"/>", name, min, max), bits,
          std::move(raw)};
}
Field real(const char* name, std::function<double(uint64_t)> value) {
  return {fmt::format("<{} type=\"Float\"/>", name), 64, [value](uint64_t r) {
            double v = value(r);
            uint64_t u;
            std::memcpy(&u, &v, 8);
            return u;
          }};
}

const StepClock kFrozen{std::chrono::milliseconds(0)};

TEST(E57, Crc32cCheckValue) {
  const std::string nine = "123456789";
  EXPECT_EQ(e57_crc32c({reinterpret_cast<const uint8_t*>(nine.data()), nine.size()}), 0xE3069283u);
}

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
  EXPECT_EQ(r->buffer.points[400],
            (std::array<double, 3>{(1200 % 1024) * 0.5 - 10, 0.5 - 10, (1200 % 128) * 0.5 - 10}));
  EXPECT_EQ(r->buffer.points[333'334][2], 5 * 0.5 - 10);  // record 0 of the second cloud
  ASSERT_TRUE(r->buffer.coloured());
  EXPECT_EQ(r->buffer.colours[85], (std::array<uint8_t, 3>{255, 255, 0}));  // record 255
  EXPECT_EQ(r->info.bounds,
            (std::array<double, 6>{-10, -10, -10, 1023 * 0.5 - 10, 976 * 0.5 - 10, 127 * 0.5 - 10}));
  EXPECT_FALSE(r->info.partial);
}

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
  r->png.clear();
  r->ms = 0;
  EXPECT_EQ(json::to_text(*r), R"({"format":"E57","version":"1.0","points":4,"estimated":false,)"
                               R"("bounds":[0,0,1e-07,0.30000000000000004,6,1e-07],"crs":" )" +
                                   std::string(79, 'w') +
                                   R"(","attributes":[],"classes":[],"scans":1,"sampled":3,"partial":false,)"
                                   R"("width":3,"height":64,"png":"","ms":0})");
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
