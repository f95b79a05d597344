// Test support: a small E57 writer (bit-packed fields in data packets, the XML after the binary
// sections, the logical stream cut into checked pages). For tests and benchmarks only.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "preview/e57.h"

namespace tolvenar::preview::testing {

using points::kE57Page;
using points::kE57Payload;

// A raw value must fit in `bits`; higher bits would spill into the next value of the stream.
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

// Turns an offset in the payload stream into one in the file by counting the 4 checksum bytes of
// each page before it: 1,020 becomes 1,024 and 2,050 becomes 2,058.
inline uint64_t physical(uint64_t logical) {
  return logical / kE57Payload * kE57Page + logical % kE57Payload;
}

// Overwrites bytes in host order, which must be little-endian to match the format. The string does
// not grow, so the room has to be there already.
template <class T>
void put(std::string& out, size_t at, T v) {
  std::memcpy(out.data() + at, &v, sizeof v);
}

// Lays out the header, one section per cloud and then the XML in logical offsets, and cuts pages
// last. Offsets stored in the file go through physical(), while section and XML lengths stay
// logical.
inline std::string write_e57(const std::vector<Cloud>& clouds, const std::string& metadata) {
  // Room for the file header, which is filled in at the end, once the lengths are known.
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
        // Up to 7 bits are left over from the value before, so a 64-bit value can need 71 bits,
        // more than a uint64_t holds.
        acc |= (unsigned __int128)cloud.fields[f].raw(r) << held;
        for (held += cloud.fields[f].bits; held >= 8; held -= 8, acc >>= 8) s.push_back(char(acc & 0xFF));
      }
      // The last partial byte is padded with zero bits: three 7-bit values take 21 bits, so 3
      // bytes.
      if (held) s.push_back(char(acc & 0xFF));
    }
    const size_t section = logical.size();
    logical.append(32, '\0');
    // A packet's length must fit in 16 bits. Eight full streams make 64,022 bytes with their
    // header; a ninth would not fit.
    constexpr size_t kPerStream = 8'000;
    // Streams of different widths run dry at different times, and a finished one gets length 0.
    // Packets therefore do not end on a common record: 8,000 bytes hold 4,000 values of 16 bits
    // but 64,000 of 1 bit.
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
      // Drops the packet that found no bytes left; a cloud without records gets a section with no
      // packets.
      if (!any) break;
      // Packets are padded to a multiple of 4, and the stored length includes the padding, less
      // one: 111 bytes become 112 and are stored as 111.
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
  // Pads to whole pages. The header gets the XML length from `xml` itself, so the padding is not
  // taken for XML.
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
    uint32_t crc = points::e57_crc32c({reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
    file += payload;
    // The checksum goes out high byte first, unlike the little-endian fields written by put().
    for (int s = 24; s >= 0; s -= 8) file += char(crc >> s & 0xFF);
  }
  return file;
}

// The stored value is raw × 0.5 - 10, so 10 bits cover -10 to 501.5. `bits` must stay below 32 for
// the shift.
inline Field scaled(const char* name, unsigned bits, std::function<uint64_t(uint64_t)> raw) {
  return {
      fmt::format("<{} type=\"ScaledInteger\" minimum=\"0\" maximum=\"{}\" scale=\"0.5\" offset=\"-10\"/>",
                  name, (1u << bits) - 1),
      bits, std::move(raw)};
}
// The format stores an integer as its distance from `min`, so `raw` has to return that distance,
// and `bits` must be the width that max - min needs: 2 bits for 0 to 2.
inline Field integer(const char* name, int64_t min, int64_t max, unsigned bits,
                     std::function<uint64_t(uint64_t)> raw) {
  return {fmt::format("<{} type=\"Integer\" minimum=\"{}\" maximum=\"{}\"/>", name, min, max), bits,
          std::move(raw)};
}
inline Field real(const char* name, std::function<double(uint64_t)> value) {
  return {fmt::format("<{} type=\"Float\"/>", name), 64, [value](uint64_t r) {
            double v = value(r);
            uint64_t u;
            std::memcpy(&u, &v, 8);
            return u;
          }};
}

}  // namespace tolvenar::preview::testing
