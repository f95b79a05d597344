/*
 * Reads a LAS file's header, its projection records and a sample of its points. read_las first
 * checks the header and walks the variable-length records, where a failure ends the read with an
 * error. It then fills the metadata and decodes points window by window; from there on, short data
 * or a failed read only makes the sample smaller. las_window_starts chooses the windows, and
 * wkt_crs_name or geotiff_crs turns a projection record into a short CRS text.
 */
#include "preview/las.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "skarnel/common/utf8.h"

namespace tolvenar::preview::points {

namespace {

// Public header: "LASF" at 0, version 24/25, header size 94, point data offset 96, record count
// 100, point format 104, record length 105, legacy point count 107, scales 131, offsets 155,
// bounds 179 (max x, min x, max y, min y, max z, min z); from 1.4 on the extended records at 235
// (start u64, count u32) and the 64-bit point count at 247. Records: 54-byte header (reserved,
// user id [16], record id, length u16, description [32]); extended ones 60 bytes (length u64).
constexpr size_t kHeader12 = 227;
constexpr size_t kHeader14 = 375;
constexpr size_t kVlrHeader = 54;
constexpr size_t kEvlrHeader = 60;
constexpr uint16_t kWktRecord = 2112;
constexpr uint16_t kGeoKeys = 34735;
// Up to this many points are read in full. Larger files give 256 windows of 2,343 points, 599,808
// in all, which stays just under the same limit.
constexpr uint64_t kWhole = 600'000;
constexpr uint64_t kWindows = 256;
constexpr uint64_t kWindowPoints = 2'343;
constexpr size_t kBlockBytes = size_t{1} << 20;
constexpr auto kBudget = std::chrono::seconds(5);
// Minimal record length of point formats 0 to 10.
constexpr std::array<uint16_t, 11> kRecordLength = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

struct Record {
  std::string user;  // lower case, up to the first NUL
  uint16_t id = 0;
  std::vector<uint8_t> data;  // kept only for the projection records
};

// The field may fill all 16 bytes without a NUL, hence the bounded length. Only ASCII letters are
// folded, so the result does not depend on the locale.
std::string user_id(const uint8_t* p) {
  std::string s(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 16));
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

bool wanted(const Record& r) {
  return r.user == "lasf_projection" && (r.id == kWktRecord || (r.id >= kGeoKeys && r.id <= kGeoKeys + 2));
}

// Reads `count` records from `offset`; extended ones have a 64-bit length.
Res<std::vector<Record>> read_records(const CloudFile& f, uint64_t offset, uint64_t count, bool extended) {
  std::vector<Record> out;
  const size_t head = extended ? kEvlrHeader : kVlrHeader;
  uint8_t h[kEvlrHeader];
  // The count comes from the file, but every turn has to find a full record header in it, so a
  // huge count ends at the end of the file.
  for (uint64_t i = 0; i < count; ++i) {
    auto got = f.read_at(offset, h, head);
    if (!got) return fail(os_error_text(got.error()));
    if (*got < head) return fail(fmt::format("LAS: record {} runs past the end of the file", i));
    // User id, record id and length start at the same offsets in both kinds of record; only the
    // width of the length differs.
    Record r{user_id(h + 2), read_le<uint16_t>(h + 18), {}};
    uint64_t length = extended ? read_le<uint64_t>(h + 20) : read_le<uint16_t>(h + 20);
    offset += head;
    // The first test keeps the subtraction from wrapping: with a 1,000-byte file and a length of
    // 1,200, f.size() - length would be enormous. It also limits the resize below to the size of
    // the file.
    if (length > f.size() || offset > f.size() - length)
      return fail(fmt::format("LAS: record {} runs past the end of the file", i));
    if (wanted(r)) {
      r.data.resize(size_t(length));
      auto d = f.read_at(offset, r.data.data(), r.data.size());
      if (!d) return fail(os_error_text(d.error()));
      if (*d < length) return fail(fmt::format("LAS: record {} runs past the end of the file", i));
    }
    offset += length;
    out.push_back(std::move(r));
  }
  return out;
}

// Ordinary records come before extended ones, and the first match wins. The pointer refers into
// the given vectors, so they must outlive it and stay unchanged. Returns null when there is no
// match.
const Record* find_record(const std::vector<Record>& vlrs, const std::vector<Record>& evlrs, uint16_t id) {
  for (const auto* list : {&vlrs, &evlrs})
    for (const auto& r : *list)
      if (r.user == "lasf_projection" && r.id == id) return &r;
  return nullptr;
}

// The EPSG code of a GeoTIFF key directory: projected key 3072, else geographic key 2048, each
// only with its value in the entry itself.
std::optional<std::string> geotiff_crs(const std::vector<uint8_t>& d) {
  if (d.size() < 8) return std::nullopt;
  size_t keys = read_le<uint16_t>(d.data() + 6);
  // The directory is an 8-byte header and 8 bytes per key, so 3 keys need 32 bytes. This check
  // covers every entry that value_of reads.
  if (d.size() < 8 + keys * 8) return std::nullopt;
  auto value_of = [&](uint16_t key) -> std::optional<uint16_t> {
    for (size_t k = 0; k < keys; ++k) {
      const uint8_t* e = d.data() + 8 + k * 8;
      // A location of 0 means that the last field is the value itself; otherwise it is an index
      // into another record.
      if (read_le<uint16_t>(e) == key && read_le<uint16_t>(e + 2) == 0) return read_le<uint16_t>(e + 6);
    }
    return std::nullopt;
  };
  auto code = value_of(3072);
  // The geographic key is tried only when the projected one is absent. A projected key of 0 or
  // 32767 (undefined or user-defined) gives no CRS, because the geographic code alone would
  // misdescribe projected coordinates.
  if (!code) code = value_of(2048);
  if (!code || *code == 0 || *code == 32767) return std::nullopt;
  return fmt::format("EPSG:{}", *code);
}

}  // namespace

// Returns a single start at 0 for a file read in full, else 256 evenly spaced starts, each rounded
// down to a multiple of `chunk`. With a large chunk, neighbouring starts can be equal.
std::vector<uint64_t> las_window_starts(uint64_t count, uint64_t chunk) {
  if (count <= kWhole) return {0};
  chunk = std::max<uint64_t>(chunk, 1);
  std::vector<uint64_t> starts;
  for (uint64_t j = 0; j < kWindows; ++j) {
    // The shift by 8 divides by kWindows and must change with it. The product is 128 bits wide
    // because the count may be any 64-bit number. For 1,000,000 points window 1 starts at 3,906.
    uint64_t s = uint64_t((unsigned __int128)j * count >> 8);
    starts.push_back(s / chunk * chunk);
  }
  return starts;
}

// Takes the first quoted text after a bracket, so PROJCS["WGS 84 / UTM zone 33N", ... gives WGS 84
// / UTM zone 33N. Text without such a name is cut to its beginning.
std::string wkt_crs_name(const std::string& text) {
  size_t open = text.find("[\"");
  if (open != std::string::npos) {
    size_t close = text.find('"', open + 2);
    if (close != std::string::npos) return text.substr(open + 2, close - open - 2);
  }
  // The first 80 characters, not bytes: the text is valid UTF-8 here.
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  size_t i = 0;
  for (int n = 0; n < 80 && i < text.size(); ++n) {
    uint32_t cp;
    // Moves `i` past one whole character, so the cut cannot split a multi-byte sequence.
    skarnel::utf8::next_or_replacement(s, text.size(), i, cp);
  }
  return text.substr(0, i);
}

Res<CloudRead> read_las(const std::string& path, const Clock& clock) {
  auto opened = CloudFile::open(path);
  if (!opened) return fail(opened.error());
  const CloudFile& f = *opened;
  uint8_t h[kHeader14] = {};
  auto got = f.read_at(0, h, sizeof h);
  if (!got) return fail(os_error_text(got.error()));
  // Only the 227 bytes of the older header are required, as a small file may be shorter than the
  // 375 asked for.
  if (*got < kHeader12 || std::memcmp(h, "LASF", 4) != 0) return fail("LAS: not a LAS file");
  const uint8_t major = h[24], minor = h[25];
  const uint16_t header_size = read_le<uint16_t>(h + 94);
  if (header_size < kHeader12 || header_size > f.size()) return fail("LAS: header size out of range");
  const uint32_t data_offset = read_le<uint32_t>(h + 96);
  const uint8_t format_byte = h[104];
  const uint16_t record_length = read_le<uint16_t>(h + 105);
  uint64_t count = read_le<uint32_t>(h + 107);
  std::array<double, 3> scale{}, offset{};
  for (int i = 0; i < 3; ++i)
    scale[i] = read_le<double>(h + 131 + 8 * i), offset[i] = read_le<double>(h + 155 + 8 * i);
  std::array<double, 6> bounds;
  for (int i = 0; i < 3; ++i) {
    // The file stores the maximum before the minimum for each axis, while `bounds` holds the three
    // minima first. For y, the maximum is at 195 and the minimum at 203.
    bounds[i + 3] = read_le<double>(h + 179 + 16 * i);
    bounds[i] = read_le<double>(h + 187 + 16 * i);
  }
  uint64_t evlr_start = 0, evlr_count = 0;
  // The longer header must be both declared and really read before its fields count. A 64-bit
  // point count of zero leaves the legacy count in force.
  if ((major > 1 || minor >= 4) && header_size >= kHeader14 && *got >= kHeader14) {
    evlr_start = read_le<uint64_t>(h + 235);
    evlr_count = read_le<uint32_t>(h + 243);
    if (uint64_t wide = read_le<uint64_t>(h + 247); wide != 0) count = wide;
  }
  auto vlrs = read_records(f, header_size, read_le<uint32_t>(h + 100), false);
  if (!vlrs) return fail(vlrs.error());
  std::vector<Record> evlrs;
  if (evlr_count > 0) {
    auto e = read_records(f, evlr_start, evlr_count, true);
    if (!e) return fail(e.error());
    evlrs = std::move(*e);
  }

  // Bits 6 and 7 mark compressed point data; the low six bits are the point format.
  const bool compressed = (format_byte & 0xC0) != 0;
  const uint8_t number = format_byte & 0x3F;
  const bool valid = number <= 10;
  if (compressed) return fail("LAZ: compressed point data cannot be decoded");
  // Longer records are fine, as the extra bytes are skipped. The minimum keeps the fixed offsets
  // used below inside each record, and keeps the divisions by record_length away from zero.
  if (valid && record_length < kRecordLength[number])
    return fail(
        fmt::format("LAS: point record length {} is too short for point format {}", record_length, number));
  const bool colour =
      valid && (number == 2 || number == 3 || number == 5 || number == 7 || number == 8 || number == 10);
  const bool gps = valid && number != 0 && number != 2;
  // Colour follows the 20 basic bytes in format 2, and the 8-byte GPS time as well in formats 3
  // and 5. The newer formats have 30 bytes before it.
  const size_t colour_at = number == 2 ? 20 : number < 6 ? 28 : 30;

  CloudRead out;
  out.info.format = "LAS";
  out.info.version = fmt::format("{}.{} \u00b7 PDRF {}", major, minor, valid ? number : 0);
  out.info.points = count;
  out.info.bounds = bounds;
  out.info.attributes = {"intensity", "classification"};
  if (colour) out.info.attributes.push_back("rgb");
  if (gps) out.info.attributes.push_back("gps_time");
  // A WKT record takes precedence; the GeoTIFF keys are looked at only when there is none.
  if (const Record* wkt = find_record(*vlrs, evlrs, kWktRecord)) {
    out.info.crs = wkt_crs_name(skarnel::utf8::lossy(
        std::string_view(reinterpret_cast<const char*>(wkt->data.data()), wkt->data.size())));
  } else if (const Record* keys = find_record(*vlrs, evlrs, kGeoKeys)) {
    out.info.crs = geotiff_crs(keys->data);
  }

  std::array<uint64_t, 256> classes{};
  const auto start = clock.steady_now();
  if (valid && count > 0) {
    const size_t block_points = std::max<size_t>(kBlockBytes / record_length, 1);
    std::vector<uint8_t> block(block_points * record_length);
    const uint64_t per_window = count <= kWhole ? count : kWindowPoints;
    // Uncompressed records can be reached one by one, so a chunk of 1 leaves the starts unrounded.
    // Above 600,000 points they lie at least 2,343 apart, so no point is read twice.
    for (uint64_t first : las_window_starts(count, 1)) {
      const uint64_t end = std::min(count, first + per_window);
      for (uint64_t i = first; i < end;) {
        const size_t take = size_t(std::min<uint64_t>(block_points, end - i));
        // The count is the file's own claim, so this position could overflow 64 bits. It is
        // compared with the file size before being narrowed.
        const unsigned __int128 at = (unsigned __int128)data_offset + (unsigned __int128)i * record_length;
        if (at >= f.size()) break;
        auto n = f.read_at(uint64_t(at), block.data(), take * record_length);
        if (!n) break;
        // A record cut off by the end of the file is dropped.
        const size_t whole = *n / record_length;
        for (size_t k = 0; k < whole; ++k) {
          const uint8_t* p = block.data() + k * record_length;
          double x = read_le<int32_t>(p) * scale[0] + offset[0];
          double y = read_le<int32_t>(p + 4) * scale[1] + offset[1];
          double z = read_le<int32_t>(p + 8) * scale[2] + offset[2];
          // Formats 0 to 5 share the byte with three flag bits, so 0x22 is class 2 with a flag
          // set. Later formats use a whole byte, which is why the table has 256 entries.
          ++classes[number < 6 ? (p[15] & 0x1F) : p[16]];
          std::optional<std::array<uint8_t, 3>> c;
          if (colour)
            c = {uint8_t(read_le<uint16_t>(p + colour_at) >> 8),
                 uint8_t(read_le<uint16_t>(p + colour_at + 2) >> 8),
                 uint8_t(read_le<uint16_t>(p + colour_at + 4) >> 8)};
          out.buffer.push(x, y, z, c);
        }
        if (whole < take) break;  // the end of the file ends the window
        i += take;
      }
      // Checked after a window, so at least the first one is sampled however slow the disk is.
      if (clock.steady_now() - start > kBudget) {
        out.info.partial = true;
        break;
      }
    }
  }
  // Lists the classes met, in ascending order. The counts cover the records decoded here, so for a
  // large file they describe the sample and not the whole file.
  for (int c = 0; c < 256; ++c)
    if (classes[c]) out.info.classes.emplace_back(uint8_t(c), classes[c]);
  out.info.sampled = out.buffer.points.size();
  return out;
}

}  // namespace tolvenar::preview::points
