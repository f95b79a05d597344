/*
 * Reads the point clouds of an E57 file into one thinned buffer. The file header leads to an XML
 * section that describes the clouds, and each cloud's binary section is then decoded packet by
 * packet. Everything after the first header check goes through a paged view that strips and
 * verifies page checksums, so offsets stored as physical positions must be converted to logical
 * ones before use. All clouds share one time budget and a quota of points. Bad headers or
 * descriptions fail the whole read, while damage inside the packets ends that cloud and keeps the
 * points gathered so far.
 */
#include "preview/e57.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "skarnel/common/utf8.h"

namespace tolvenar::preview::points {

namespace {

// File header, at logical offset 0: "ASTM-E57", major u32, minor u32, physical file length u64,
// XML physical offset u64, XML logical length u64, page size u64 (48 bytes, little-endian).
// A compressed-vector section: id u8 (1), 7 reserved, section logical length u64, data physical
// offset u64, index physical offset u64. Packets: type u8 (0 index, 1 data, 2 empty), flags u8,
// logical length − 1 u16; a data packet then has the stream count u16, one u16 byte count per
// stream and the streams' bytes. Each prototype field is one bit-packed stream.
constexpr size_t kFileHeader = 48;
constexpr size_t kSectionHeader = 32;
constexpr size_t kCachePages = 64;
// Shared by all clouds. Because the stride is rounded down, a cloud can keep up to almost twice
// its share: 1,000,000 records in a single cloud still give stride 1.
constexpr uint64_t kQuota = 600'000;
constexpr uint64_t kCheckEvery = 4'096;
constexpr size_t kMaxPending = size_t{64} << 20;  // undecoded bytes of one stream
constexpr auto kBudget = std::chrono::milliseconds(2'500);

// Built once, on first use. The polynomial is in bit-reflected form, so the register shifts right,
// matching the update loop of the checksum function.
const std::array<uint32_t, 256>& crc_table() {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

// Each page of 1,024 bytes ends in a 4-byte checksum that logical offsets skip: physical 2,053 is
// page 2, byte 5, so logical 2,045. Physical 1,021 lies inside a checksum and has no logical
// offset.
std::optional<uint64_t> to_logical(uint64_t physical) {
  if (physical % kE57Page >= kE57Payload) return std::nullopt;
  return physical / kE57Page * kE57Payload + physical % kE57Page;
}

// Logical bytes of the paged file; each page's checksum is tested when a read first touches it.
class PagedFile {
 public:
  // `f_` is declared before `pages_`, so the size is taken from the file already moved in. A
  // trailing partial page isn't counted and can't be read.
  explicit PagedFile(CloudFile f) : f_(std::move(f)), pages_(f_.size() / kE57Page) {}
  uint64_t logical_size() const { return pages_ * kE57Payload; }

  // Copies page by page, so a range may straddle checksums: 4 bytes from logical 1,019 take 1 byte
  // from page 0 and 3 from page 1. On failure `out` may be partly filled.
  Res<void> read(uint64_t logical, uint8_t* out, size_t n) {
    while (n > 0) {
      uint64_t page = logical / kE57Payload;
      if (page >= pages_) return fail("E57: read past the end of the file");
      // Nothing is loaded at first, so the first read always comes through here.
      if (page < first_ || page >= first_ + loaded_)
        if (auto ok = load(page); !ok) return ok;
      if (!checked_[size_t(page - first_)]) {
        const uint8_t* p = cache_.data() + (page - first_) * kE57Page;
        // The checksum is stored big-endian, unlike the little-endian fields of the headers.
        uint32_t stored =
            uint32_t(p[1020]) << 24 | uint32_t(p[1021]) << 16 | uint32_t(p[1022]) << 8 | p[1023];
        if (e57_crc32c({p, size_t(kE57Payload)}) != stored)
          return fail(fmt::format("E57: checksum mismatch in page {}", page));
        // Remembered while this window stays cached; loading another one clears the marks, and a
        // page read again is tested again.
        checked_[size_t(page - first_)] = true;
      }
      size_t within = size_t(logical % kE57Payload);
      size_t take = std::min<size_t>(n, size_t(kE57Payload) - within);
      std::memcpy(out, cache_.data() + (page - first_) * kE57Page + within, take);
      out += take, n -= take, logical += take;
    }
    return {};
  }

 private:
  Res<void> load(uint64_t page) {
    size_t count = size_t(std::min<uint64_t>(kCachePages, pages_ - page));
    cache_.resize(count * kE57Page);
    // The window is declared empty before its bytes are overwritten, so a failed read can't leave
    // the old page range pointing at new or partial data.
    loaded_ = 0;
    auto got = f_.read_at(page * kE57Page, cache_.data(), cache_.size());
    if (!got) return fail(os_error_text(got.error()));
    if (*got < cache_.size()) return fail("E57: read past the end of the file");
    first_ = page, loaded_ = count;
    checked_.assign(count, false);
    return {};
  }

  CloudFile f_;
  uint64_t pages_;
  std::vector<uint8_t> cache_;
  std::vector<bool> checked_;
  uint64_t first_ = 0;
  size_t loaded_ = 0;
};

enum class Kind { kFloat32, kFloat64, kInteger, kScaled };

// `bits` is the width of one value in the stream, and integers are stored as their distance from
// `min`. A field whose minimum equals its maximum has width 0 and takes no bytes at all.
struct Field {
  std::string name;
  Kind kind = Kind::kFloat64;
  int64_t min = 0;
  double scale = 1, offset = 0;
  unsigned bits = 64;
  double lo = 0, hi = 1;  // colour limits
};

// `node` is a handle into the parsed XML document, which must outlive it.
struct Cloud {
  uint64_t records = 0;
  uint64_t file_offset = 0;
  bool colour = false, intensity = false;
  pugi::xml_node node;
};

// One field's bytes gathered over the packets, read least significant bit first.
struct BitStream {
  std::vector<uint8_t> bytes;
  uint64_t bit = 0;
  uint64_t available() const { return bytes.size() * 8 - bit; }
  // Needs at least `bits` available bits, as it makes no check itself. Taking 12 bits from the
  // bytes 0xAB 0xCD gives 0xDAB: the first byte fills the low 8 bits, then the low half of the
  // second follows. Width 0 returns 0 and moves nothing.
  uint64_t take(unsigned bits) {
    uint64_t v = 0;
    for (unsigned got = 0; got < bits;) {
      unsigned shift = unsigned(bit % 8);
      unsigned n = std::min(8 - shift, bits - got);
      uint64_t part = (bytes[size_t(bit / 8)] >> shift) & ((1u << n) - 1);
      v |= part << got;
      got += n, bit += n;
    }
    return v;
  }
  void compact() {
    // Waits until 64 KiB are consumed, so the bytes behind aren't shifted down after every packet.
    if (bit < 8 * 65'536) return;
    size_t drop = size_t(bit / 8);
    bytes.erase(bytes.begin(), bytes.begin() + long(drop));
    bit -= drop * 8;
  }
};

// The whole text must be one decimal integer that fits: "12x", an empty value and an overflow all
// give none, like a missing attribute.
std::optional<int64_t> attr_int(pugi::xml_node n, const char* name) {
  auto a = n.attribute(name);
  if (!a) return std::nullopt;
  const char* s = a.value();
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s, &end, 10);
  if (end == s || *end || errno) return std::nullopt;
  return v;
}

// Unlike the attribute parser it accepts text after the number; an empty or missing element gives
// none.
std::optional<double> node_number(pugi::xml_node n) {
  if (!n) return std::nullopt;
  const char* s = n.text().get();
  char* end = nullptr;
  double v = std::strtod(s, &end);
  if (end == s) return std::nullopt;
  return v;
}

Res<Field> parse_field(pugi::xml_node n, pugi::xml_node cloud) {
  Field f;
  f.name = n.name();
  std::string_view type = n.attribute("type").value();
  if (type == "Float") {
    f.kind = std::string_view(n.attribute("precision").value()) == "single" ? Kind::kFloat32 : Kind::kFloat64;
    f.bits = f.kind == Kind::kFloat32 ? 32 : 64;
  } else if (type == "Integer" || type == "ScaledInteger") {
    f.kind = type == "Integer" ? Kind::kInteger : Kind::kScaled;
    // A missing limit means the end of the 64-bit range, whereas one that is present but
    // unreadable is an error.
    auto lo =
        n.attribute("minimum") ? attr_int(n, "minimum") : std::optional(std::numeric_limits<int64_t>::min());
    auto hi =
        n.attribute("maximum") ? attr_int(n, "maximum") : std::optional(std::numeric_limits<int64_t>::max());
    if (!lo || !hi || *hi < *lo) return fail(fmt::format("E57: field {} has a bad range", f.name));
    f.min = *lo;
    // Subtracted as unsigned, since the full signed range would overflow a signed difference; that
    // range needs all 64 bits.
    uint64_t range = uint64_t(*hi) - uint64_t(*lo);
    // The bits needed for the largest distance: 0 to 255 takes 8 and −1 to 1 takes 2. Zero is
    // handled apart because counting its leading zeros is undefined.
    f.bits = range == 0 ? 0 : unsigned(64 - __builtin_clzll(range));
    if (f.kind == Kind::kScaled) {
      f.scale = n.attribute("scale").as_double(1.0);
      f.offset = n.attribute("offset").as_double(0.0);
    }
    f.lo = double(*lo), f.hi = double(*hi);
  } else {
    return fail(fmt::format("E57: field {} has the unsupported type {}", f.name, type));
  }
  // Colour channels are normalised by the cloud's colour limits when it states them.
  if (f.name == "colorRed" || f.name == "colorGreen" || f.name == "colorBlue") {
    auto limits = cloud.child("colorLimits");
    auto lo = node_number(limits.child((f.name + "Minimum").c_str()));
    auto hi = node_number(limits.child((f.name + "Maximum").c_str()));
    // Both limits are needed; with just one of them stated, the defaults of the field's type stay.
    if (lo && hi) f.lo = *lo, f.hi = *hi;
  }
  return f;
}

double field_value(const Field& f, uint64_t raw) {
  switch (f.kind) {
    case Kind::kFloat32: {
      uint32_t u = uint32_t(raw);
      float v;
      std::memcpy(&v, &u, 4);
      return v;
    }
    case Kind::kFloat64: {
      double v;
      std::memcpy(&v, &raw, 8);
      return v;
    }
    case Kind::kInteger:
      // Added as unsigned so that a negative minimum works without signed overflow: −5 with raw 3
      // gives −2.
      return double(int64_t(uint64_t(f.min) + raw));
    case Kind::kScaled:
      return double(int64_t(uint64_t(f.min) + raw)) * f.scale + f.offset;
  }
  return 0;
}

// Maps the limits to 0 and 1: 51 within 0 to 255 gives 0.2. An empty, reversed or NaN range gives
// 0 instead of a division by zero. Values outside the limits aren't cut here.
float colour_unit(const Field& f, double v) {
  if (!(f.hi > f.lo)) return 0;
  return float(v - f.lo) / float(f.hi - f.lo);
}

// Holds the clock by reference, so the clock must outlive it. One start time serves the whole
// file, not each cloud.
struct Budget {
  const Clock& clock;
  std::chrono::steady_clock::time_point start;
  bool over() const { return clock.steady_now() - start > kBudget; }
};

// Reads one cloud's records, keeping every `stride`-th; false when the budget ran out. A damaged
// stream ends the cloud: its remaining records count as errors and are dropped.
Res<bool> read_cloud_points(PagedFile& file, const Cloud& cloud, uint64_t stride, const Budget& budget,
                            PointBuffer& out) {
  // Kept in prototype order, which is also the order of the streams in a packet: index s means the
  // same field in `fields`, `streams` and `raw`.
  std::vector<Field> fields;
  auto prototype = cloud.node.child("points").child("prototype");
  for (auto n : prototype.children()) {
    if (n.type() != pugi::node_element) continue;
    auto f = parse_field(n, cloud.node);
    if (!f) return fail(f.error());
    fields.push_back(std::move(*f));
  }
  for (auto c : cloud.node.child("points").child("codecs").children())
    if (c.type() == pugi::node_element) return fail("E57: only bit-packed streams are supported");
  auto index = [&](std::string_view name) -> int {
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].name == name) return int(i);
    return -1;
  };
  const int ix = index("cartesianX"), iy = index("cartesianY"), iz = index("cartesianZ");
  const int invalid = index("cartesianInvalidState");
  const int ir = index("colorRed"), ig = index("colorGreen"), ib = index("colorBlue");
  const bool colour = ir >= 0 && ig >= 0 && ib >= 0;

  auto start = to_logical(cloud.file_offset);
  if (!start) return fail("E57: compressed vector offset inside a checksum");
  uint8_t h[kSectionHeader];
  if (auto ok = file.read(*start, h, sizeof h); !ok) return fail(ok.error());
  if (h[0] != 1) return fail("E57: not a compressed vector section");
  // The read above showed that the start lies in the file, and the length is capped at the file's
  // size, so the sum can't wrap.
  const uint64_t section_end = *start + std::min(read_le<uint64_t>(h + 8), file.logical_size());
  auto data = to_logical(read_le<uint64_t>(h + 16));
  if (!data) return fail("E57: compressed vector data offset inside a checksum");

  std::vector<BitStream> streams(fields.size());
  std::vector<uint64_t> raw(fields.size());
  std::vector<uint8_t> packet;
  uint64_t at = *data, record = 0;
  // A multiple of the stride, so the clock is asked once per 4,096 records that are candidates for
  // keeping, the first one included. The product is capped instead of overflowing.
  const uint64_t check = stride > UINT64_MAX / kCheckEvery ? UINT64_MAX : stride * kCheckEvery;
  // Without a stream that carries bits the record count is bounded by nothing in the file.
  if (std::none_of(fields.begin(), fields.end(), [](const Field& f) { return f.bits > 0; })) return true;
  while (record < cloud.records && at < section_end) {
    uint8_t ph[4];
    // From here on damage returns true: the points already pushed stay, and the caller goes on
    // with the next cloud.
    if (!file.read(at, ph, 4)) return true;
    // The length is stored less one, so it is 1 to 65,536 and the loop always moves forward, even
    // over a packet of zeros.
    const size_t length = size_t(read_le<uint16_t>(ph + 2)) + 1;
    if (ph[0] == 1) {
      packet.resize(length);
      if (length < 6 || !file.read(at, packet.data(), length)) return true;
      size_t count = read_le<uint16_t>(packet.data() + 4);
      // The byte counts must fit too, which keeps `length - pos` below from wrapping.
      if (count != fields.size() || 6 + 2 * count > length) return true;
      size_t pos = 6 + 2 * count;
      for (size_t s = 0; s < count; ++s) {
        size_t n = read_le<uint16_t>(packet.data() + 6 + 2 * s);
        if (n > length - pos) return true;
        // Appended rather than decoded at once, because a record's bits may be split over packets
        // and the streams may fill at different speeds.
        streams[s].bytes.insert(streams[s].bytes.end(), packet.begin() + long(pos),
                                packet.begin() + long(pos + n));
        pos += n;
      }
      // Every record whose fields are all complete now.
      uint64_t ready = cloud.records - record;
      // The stream with the fewest complete values decides. With 10 values of x but 7 of y, 7
      // records are decoded and 3 values of x wait for the next packet. Fields of width 0 set no
      // limit.
      for (size_t s = 0; s < fields.size(); ++s)
        if (fields[s].bits) ready = std::min(ready, streams[s].available() / fields[s].bits);
      for (uint64_t r = 0; r < ready; ++r, ++record) {
        if (record % check == 0 && budget.over()) return false;
        // Done before any record is skipped: each stream must advance for every record, or the
        // fields would fall out of step.
        for (size_t s = 0; s < fields.size(); ++s) raw[s] = streams[s].take(fields[s].bits);
        if (record % stride != 0) continue;
        if (ix < 0 || iy < 0 || iz < 0) continue;
        // Any state other than 0 marks the position as unusable, so the point is dropped.
        if (invalid >= 0 && field_value(fields[size_t(invalid)], raw[size_t(invalid)]) != 0) continue;
        std::optional<std::array<uint8_t, 3>> c;
        if (colour) {
          auto channel = [&](int i) {
            return colour_byte(
                colour_unit(fields[size_t(i)], field_value(fields[size_t(i)], raw[size_t(i)])) * 255.0f);
          };
          c = {channel(ir), channel(ig), channel(ib)};
        }
        out.push(field_value(fields[size_t(ix)], raw[size_t(ix)]),
                 field_value(fields[size_t(iy)], raw[size_t(iy)]),
                 field_value(fields[size_t(iz)], raw[size_t(iz)]), c);
      }
      for (auto& s : streams) {
        s.compact();
        // What remains here waits for other streams; a stream that keeps growing while another
        // gets nothing would otherwise use up memory.
        if (s.bytes.size() > kMaxPending) return true;
      }
    } else if (ph[0] != 0 && ph[0] != 2) {
      return true;
    }
    // Index and empty packets are stepped over by their length alone.
    at += length;
  }
  return true;
}

}  // namespace

// Starts from all ones and inverts the result, as CRC-32C requires.
uint32_t e57_crc32c(std::span<const uint8_t> bytes) {
  const auto& t = crc_table();
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : bytes) c = t[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

Res<CloudRead> read_e57(const std::string& path, const Clock& clock) {
  auto opened = CloudFile::open(path);
  if (!opened) return fail(opened.error());
  // Read without the paged view, because the page layout can be relied on only once the signature
  // and page size are known to match.
  uint8_t raw[kFileHeader];
  auto got = opened->read_at(0, raw, sizeof raw);
  if (!got) return fail(os_error_text(got.error()));
  if (*got < kFileHeader || std::memcmp(raw, "ASTM-E57", 8) != 0) return fail("E57: not an E57 file");
  if (read_le<uint64_t>(raw + 40) != kE57Page) return fail("E57: unsupported page size");
  if (read_le<uint64_t>(raw + 16) > opened->size()) return fail("E57: file is shorter than its header says");
  PagedFile file(std::move(*opened));
  uint8_t h[kFileHeader];
  // Read again through the paged view, so that the first page's checksum is verified before the
  // offsets below are used.
  if (auto ok = file.read(0, h, sizeof h); !ok) return fail(ok.error());
  const uint32_t major = read_le<uint32_t>(h + 8), minor = read_le<uint32_t>(h + 12);
  auto xml_at = to_logical(read_le<uint64_t>(h + 24));
  const uint64_t xml_length = read_le<uint64_t>(h + 32);
  // The length is tested first so that the subtraction can't wrap; the same bound limits the
  // allocation that follows.
  if (!xml_at || xml_length > file.logical_size() || *xml_at > file.logical_size() - xml_length)
    return fail("E57: XML section out of range");
  std::vector<uint8_t> xml(static_cast<size_t>(xml_length));
  if (auto ok = file.read(*xml_at, xml.data(), xml.size()); !ok) return fail(ok.error());
  pugi::xml_document doc;
  auto parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) return fail(fmt::format("E57: XML: {}", parsed.description()));
  auto root = doc.child("e57Root");
  if (!root) return fail("E57: XML has no e57Root");

  std::vector<Cloud> clouds;
  // A missing list is an empty node in pugixml, so the loop doesn't run and the file counts as
  // having no clouds.
  for (auto n : root.child("data3D").children()) {
    if (n.type() != pugi::node_element) continue;
    Cloud c;
    c.node = n;
    auto points = n.child("points");
    c.records = points.attribute("recordCount").as_ullong(0);
    c.file_offset = points.attribute("fileOffset").as_ullong(0);
    auto proto = points.child("prototype");
    c.intensity = bool(proto.child("intensity"));
    c.colour = proto.child("colorRed") && proto.child("colorGreen") && proto.child("colorBlue");
    clouds.push_back(c);
  }

  CloudRead out;
  out.info.format = "E57";
  out.info.version = fmt::format("{}.{}", major, minor);
  out.info.scans = clouds.size();
  bool intensity = false, colour = false;
  for (const auto& c : clouds) {
    // The total comes from the declared record counts, not from the points kept, and stops at the
    // maximum instead of wrapping.
    out.info.points = c.records > UINT64_MAX - out.info.points ? UINT64_MAX : out.info.points + c.records;
    intensity |= c.intensity, colour |= c.colour;
  }
  if (intensity) out.info.attributes.push_back("intensity");
  if (colour) out.info.attributes.push_back("rgb");
  if (auto meta = root.child("coordinateMetadata")) {
    std::string text = meta.text().get();
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    bool blank = true;
    size_t end80 = 0;
    for (size_t i = 0, n = 0; i < text.size(); ++n) {
      uint32_t cp;
      skarnel::utf8::next_or_replacement(s, text.size(), i, cp);
      // Remembers the byte position after the 80th code point, so the cut can't split a character:
      // 100 characters of 2 bytes each are cut at byte 160. Text of nothing but white space leaves
      // the field unset.
      if (n < 80) end80 = i;
      if (!unicode_space(cp)) blank = false;
    }
    if (!blank) out.info.crs = text.substr(0, end80);
  }

  // At least 1, so that a file without clouds doesn't divide by zero.
  const uint64_t c = std::max<uint64_t>(clouds.size(), 1);
  const uint64_t quota = c > kQuota ? 1 : std::max<uint64_t>(kQuota / c, 1);
  Budget budget{clock, clock.steady_now()};
  for (const auto& cloud : clouds) {
    if (budget.over()) {
      out.info.partial = true;
      break;
    }
    // With three clouds the quota is 200,000 each, so 1,000,000 records give stride 5 and exactly
    // 200,000 candidates. A cloud smaller than its quota is read in full.
    uint64_t stride = std::max<uint64_t>(cloud.records / quota, 1);
    auto done = read_cloud_points(file, cloud, stride, budget, out.buffer);
    if (!done) return fail(done.error());
    // Running out of time isn't an error: the points gathered so far are returned and the record
    // is marked as partial.
    if (!*done) {
      out.info.partial = true;
      break;
    }
  }
  // Taken from the points kept, not from any bounds the file states, so thinning can make them
  // slightly tighter than the full cloud's.
  out.info.bounds = kept_bounds(out.buffer);
  out.info.sampled = out.buffer.points.size();
  return out;
}

}  // namespace tolvenar::preview::points
