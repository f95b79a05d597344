/*
 * Parses a PLY header line by line and turns the vertices behind it into a point sample with
 * bounds and attribute names. Header and ASCII vertices come through one LineReader, so vertex
 * lines continue exactly where the header stopped. Binary vertices are fetched with pread at
 * offsets computed from the header's byte count, however far the buffer has read ahead. Large
 * binary files are sampled in windows, large ASCII files by a line stride under a time budget.
 * Vertex data that ends early keeps the points gathered so far, whereas a bad header or an unknown
 * binary type fails the call.
 */
#include "preview/ply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace tolvenar::preview::points {

namespace {

// Counts the bytes of the whole header, line ends included.
constexpr uint64_t kMaxHeader = 65'536;
constexpr size_t kMaxLine = 65'536;  // longer ASCII vertex lines are skipped unparsed
constexpr uint64_t kWhole = 600'000;
constexpr uint64_t kWindows = 256;
// 256 windows of 2,343 records make 599,808, just under kWhole.
constexpr uint64_t kWindowRecords = 2'343;
// Also the unit of loss at a cut-off end: a chunk that can't be filled adds no points.
constexpr uint64_t kChunkRecords = 2'048;
// Limits the ASCII branch; binary reads are bounded by their record counts instead.
constexpr auto kBudget = std::chrono::milliseconds(2'500);

// Lines of a file through an 8 KiB buffer; a line longer than the limit is consumed unkept.
class LineReader {
 public:
  // kEnd means that no byte was left. A last line without "\n" still comes back as kLine or
  // kTooLong, and the call after it gives kEnd.
  enum Result { kLine, kTooLong, kEnd, kError };
  explicit LineReader(int fd) : fd_(fd) {}
  // The line without its "\n"; `consumed` counts the bytes taken, terminator included.
  Result next(std::string& line, uint64_t& consumed, size_t limit) {
    line.clear();
    consumed = 0;
    bool too_long = false, any = false;
    for (;;) {
      if (pos_ == len_) {
        ssize_t n = ::read(fd_, buf_, sizeof buf_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err_ = errno, kError;
        if (n == 0) return any ? (too_long ? kTooLong : kLine) : kEnd;
        pos_ = 0, len_ = size_t(n);
      }
      any = true;
      const char* start = buf_ + pos_;
      const char* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
      size_t take = nl ? size_t(nl - start) : len_ - pos_;
      // Bytes of an overlong line count too, so a caller that sums `consumed` knows its exact file
      // offset.
      consumed += take + (nl ? 1 : 0);
      // Tested before appending, so `line` never grows past the limit however long the input line
      // is.
      if (!too_long && line.size() + take > limit) too_long = true, line.clear();
      if (!too_long) line.append(start, take);
      pos_ += take + (nl ? 1 : 0);
      if (nl) return too_long ? kTooLong : kLine;
    }
  }
  int error() const { return err_; }

 private:
  int fd_;
  char buf_[8192];
  size_t pos_ = 0, len_ = 0;
  int err_ = 0;
};

// Closes the descriptor on each return path of read_ply. A copy would close the same descriptor
// twice, so keep it in one place.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The pieces are views into `line` and die when it is changed or refilled. "\r" counts as white
// space, so header lines ending in "\r\n" parse alike.
std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Strict check: besides malformed sequences it rejects overlong forms, surrogates and values above
// U+10FFFF. The bytes C0 80 decode to 0, which is below 0x80, and so fail.
bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n = 0;
    uint32_t cp = 0;
    if ((c >> 5) == 6)
      n = 1, cp = c & 0x1f;
    else if ((c >> 4) == 14)
      n = 2, cp = c & 0x0f;
    else if ((c >> 3) == 30)
      n = 3, cp = c & 0x07;
    else
      return false;
    // A lead byte needs n more bytes after it; this keeps the reads of s[i + k] inside the text.
    if (s.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      unsigned char d = s[i + k];
      if ((d >> 6) != 2) return false;
      // Adds six bits per continuation byte: for C3 A4, 3 << 6 | 0x24 gives 0xE4, "ä".
      cp = cp << 6 | (d & 0x3f);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
        (n == 3 && (cp < 0x10000 || cp > 0x10ffff)))
      return false;
    i += n + 1;
  }
  return true;
}

// Accepts decimal digits with at most one leading "+". Empty text, other characters and values
// above 64 bits give nothing.
std::optional<uint64_t> parse_count(std::string_view t) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests before multiplying, since unsigned overflow would wrap silently. With v =
    // 1844674407370955161 the digit 5 still passes and 6 is refused.
    if (v > (UINT64_MAX - uint64_t(c - '0')) / 10) return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
  }
  return v;
}

// Kept in header order: the index is both the column of an ASCII line and the slot in the binary
// offsets.
struct Property {
  std::string type, name;
};

}  // namespace

std::optional<size_t> ply_type_size(std::string_view t) {
  if (t == "char" || t == "int8" || t == "uchar" || t == "uint8") return 1;
  if (t == "short" || t == "int16" || t == "ushort" || t == "uint16") return 2;
  if (t == "int" || t == "int32" || t == "uint" || t == "uint32" || t == "float" || t == "float32") return 4;
  if (t == "double" || t == "float64") return 8;
  return std::nullopt;
}

double ply_property_value(std::span<const uint8_t> record, size_t offset, std::string_view t,
                          bool big_endian) {
  // Dereferenced unchecked; read_ply has sized each type before it asks for a value.
  size_t size = *ply_type_size(t);
  uint8_t b[8] = {};
  std::memcpy(b, record.data() + offset, size);
  // Leaves the bytes low first, as a little-endian host expects them. FF FE as a big-endian ushort
  // becomes FE FF and reads as 65,534.
  if (big_endian) std::reverse(b, b + size);
  // The argument merely selects T. Copying the bytes avoids an unaligned load, as packed records
  // give no alignment.
  auto as = [&]<class T>(T) {
    T v;
    std::memcpy(&v, b, sizeof v);
    return double(v);
  };
  if (t == "char" || t == "int8") return as(int8_t{});
  if (t == "uchar" || t == "uint8") return as(uint8_t{});
  if (t == "short" || t == "int16") return as(int16_t{});
  if (t == "ushort" || t == "uint16") return as(uint16_t{});
  if (t == "int" || t == "int32") return as(int32_t{});
  if (t == "uint" || t == "uint32") return as(uint32_t{});
  if (t == "float" || t == "float32") return as(float{});
  return as(double{});
}

Res<CloudRead> read_ply(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(os_error_text(errno));
  uint64_t file_length = uint64_t(st.st_size);

  LineReader lines(f.fd);
  std::string format;
  uint64_t count = 0, header = 0;
  std::vector<Property> props;
  // Binary vertices are read only when no element precedes them, because just then do they start
  // right after the header.
  bool inside_vertex = false, element_seen = false, vertex_first = false;
  std::string line;
  for (;;) {
    uint64_t used = 0;
    auto r = lines.next(line, used, kMaxLine);
    // Added before the end_header test, so after the loop it is the offset of the first data byte.
    header += used;
    if (r == LineReader::kEnd) return fail("PLY: Kopf ohne end_header");
    if (r == LineReader::kError) return fail(os_error_text(lines.error()));
    if (r == LineReader::kTooLong || header > kMaxHeader) return fail("PLY: Kopf zu lang");
    if (!valid_utf8(line)) return fail("stream did not contain valid UTF-8");
    auto t = tokens(line);
    if (t.size() == 1 && t[0] == "end_header") break;
    if (t.size() >= 2 && t[0] == "format") {
      format = std::string(t[1]);
    } else if (t.size() == 3 && t[0] == "element" && t[1] == "vertex") {
      // A count that doesn't parse becomes 0 and yields an empty sample, not an error.
      count = parse_count(t[2]).value_or(0);
      inside_vertex = true;
      vertex_first = !element_seen;
      element_seen = true;
    } else if (!t.empty() && t[0] == "element") {
      // From here on properties belong to another element, so a face's list is neither refused nor
      // recorded.
      inside_vertex = false;
      element_seen = true;
    } else if (inside_vertex && t.size() >= 2 && t[0] == "property" && t[1] == "list") {
      // A list makes record lengths vary, which the fixed offsets can't express.
      return fail("PLY: Listen in Punkten nicht unterstützt");
    } else if (inside_vertex && t.size() == 3 && t[0] == "property") {
      props.push_back({std::string(t[1]), std::string(t[2])});
    }
  }
  auto index_of = [&](std::string_view name) -> std::optional<size_t> {
    for (size_t i = 0; i < props.size(); ++i)
      if (props[i].name == name) return i;
    return std::nullopt;
  };
  auto ix = index_of("x"), iy = index_of("y"), iz = index_of("z");
  if (!ix) return fail("PLY: x fehlt");
  if (!iy) return fail("PLY: y fehlt");
  if (!iz) return fail("PLY: z fehlt");
  auto ir = index_of("red"), ig = index_of("green"), ib = index_of("blue");
  bool colour = ir && ig && ib;

  CloudRead out;
  out.info.format = "PLY";
  out.info.version = format;
  out.info.points = count;
  for (const auto& p : props)
    if (p.name != "x" && p.name != "y" && p.name != "z") out.info.attributes.push_back(p.name);

  if (format == "ascii") {
    // 1,199,999 vertices still give a stride of 1, and 1,200,000 give 2; the sample therefore
    // stays below 1.2 million points.
    uint64_t stride = std::max<uint64_t>(1, count / kWhole);
    auto start = std::chrono::steady_clock::now();
    std::vector<double> numbers;
    for (uint64_t n = 0; n < count; ++n) {
      uint64_t used = 0;
      auto r = lines.next(line, used, kMaxLine);
      if (r == LineReader::kEnd) break;
      if (n % stride != 0) continue;
      if (std::chrono::steady_clock::now() - start > kBudget) {
        out.info.partial = true;
        break;
      }
      if (r == LineReader::kError) break;
      if (r == LineReader::kTooLong) continue;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      numbers.clear();
      for (auto tok : tokens(line))
        if (auto v = number_token(tok)) numbers.push_back(*v);
      // Tokens that aren't numbers are dropped and later ones move up. A line with too few numbers
      // is skipped, which also keeps the column indexes below in range; surplus numbers are
      // ignored.
      if (numbers.size() < props.size()) continue;
      std::optional<std::array<uint8_t, 3>> c;
      if (colour) c = {colour_byte(numbers[*ir]), colour_byte(numbers[*ig]), colour_byte(numbers[*ib])};
      out.buffer.push(numbers[*ix], numbers[*iy], numbers[*iz], c);
    }
  } else if (vertex_first) {
    // Anything but the little-endian name counts as big-endian, a missing format line included.
    bool big = format != "binary_little_endian";
    std::vector<size_t> offsets;
    size_t record = 0;
    // Running sum without padding: three floats get offsets 0, 4 and 8 and a record of 12 bytes.
    for (const auto& p : props) {
      auto s = ply_type_size(p.type);
      if (!s) return fail("PLY: unbekannter Typ");
      offsets.push_back(record);
      record += *s;
    }
    std::vector<uint8_t> chunk(record * kChunkRecords);
    auto value = [&](std::span<const uint8_t> rec, size_t i) {
      return ply_property_value(rec, offsets[i], props[i].type, big);
    };
    // Returns false when a chunk starts beyond the file or can't be read in full. Chunks pushed
    // before that stay in the sample.
    auto read_window = [&](uint64_t first, uint64_t records) {
      for (uint64_t done = 0; done < records;) {
        uint64_t take = std::min(kChunkRecords, records - done);
        // `count` is whatever the header claims, so the product can exceed 64 bits. The comparison
        // below also guarantees that the cast to off_t fits.
        unsigned __int128 pos = (unsigned __int128)header + (unsigned __int128)record * (first + done);
        if (pos >= file_length) return false;
        size_t bytes = size_t(take * record), got = 0;
        while (got < bytes) {
          ssize_t n = ::pread(f.fd, chunk.data() + got, bytes - got, off_t(pos) + off_t(got));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return false;
          got += size_t(n);
        }
        for (uint64_t k = 0; k < take; ++k) {
          std::span<const uint8_t> rec(chunk.data() + k * record, record);
          std::optional<std::array<uint8_t, 3>> c;
          if (colour)
            c = {colour_byte(value(rec, *ir)), colour_byte(value(rec, *ig)), colour_byte(value(rec, *ib))};
          out.buffer.push(value(rec, *ix), value(rec, *iy), value(rec, *iz), c);
        }
        done += take;
      }
      return true;
    };
    if (count <= kWhole) {
      read_window(0, count);
    } else {
      for (uint64_t j = 0; j < kWindows; ++j) {
        // Starts are at least 2,343 records apart, so windows don't overlap: for 600,001 vertices
        // window 1 starts at 2,343.
        uint64_t first = uint64_t(((unsigned __int128)j * count) >> 8);
        // Later windows lie further into the file and would fail too.
        if (!read_window(first, std::min(kWindowRecords, count - first))) break;
      }
    }
  }
  out.info.bounds = kept_bounds(out.buffer);
  out.info.sampled = out.buffer.points.size();
  return out;
}

}  // namespace tolvenar::preview::points
