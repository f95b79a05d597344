/*
 * Samples points from text files that hold one point per line. A file up to 64 MiB is read whole,
 * a larger one as 256 evenly spread windows of 256 KiB. Each block is made valid UTF-8, cut into
 * lines and split into numbers, with header lines of "pts" and "ptx" files treated apart. The
 * point count comes from a "pts" file's first line if that is a single number, else from the
 * average line length.
 */
#include "preview/point_list.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "skarnel/common/utf8.h"

namespace tolvenar::preview::points {

namespace {

constexpr uint64_t kWholeFile = uint64_t{64} << 20;
constexpr uint64_t kWindows = 256;
constexpr size_t kWindowBytes = size_t{256} << 10;
constexpr uint64_t kWholeQuota = 600'000;
// Applies per window: 256 * 2,343 = 599,808, just under the whole-file quota.
constexpr uint64_t kWindowQuota = 2'343;

// Splits valid UTF-8 at white space (and, when `punctuation`, at "," and ";"); calls `piece` for
// every non-empty piece.
template <class F>
void split(std::string_view line, bool punctuation, F&& piece) {
  const auto* s = reinterpret_cast<const uint8_t*>(line.data());
  size_t i = 0, start = 0;
  while (i < line.size()) {
    // Decoding moves `i` past the character, so its start is kept to leave a multi-byte space out
    // of the piece.
    size_t at = i;
    uint32_t cp = s[i];
    if (cp < 0x80)
      ++i;
    else
      skarnel::utf8::next_or_replacement(s, line.size(), i, cp);
    if (unicode_space(cp) || (punctuation && (cp == ',' || cp == ';'))) {
      if (at > start) piece(line.substr(start, at - start));
      start = i;
    }
  }
  if (line.size() > start) piece(line.substr(start));
}

// Point lists are nearly always ASCII: eight bytes at a time before the full UTF-8 check.
bool valid_text(std::string_view s) {
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // The mask finds a set top bit in any of eight bytes. All bytes before `i` were ASCII, so the
    // full check can start there without splitting a character.
    if (w & 0x8080808080808080ull) return skarnel::utf8::is_valid(s.substr(i));
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return skarnel::utf8::is_valid(s.substr(i));
  return true;
}

uint64_t count_value(double v) {
  // Written this way so that NaN also gives 0.
  if (!(v > 0)) return 0;
  // The constant is 2^64; converting a double that large to uint64_t would be undefined.
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return uint64_t(v);
}

}  // namespace

Res<CloudRead> read_point_list(const std::string& path, const std::string& extension) {
  auto opened = CloudFile::open(path);
  if (!opened) return fail(opened.error());
  const CloudFile& f = *opened;
  const uint64_t length = f.size();
  const bool whole = length <= kWholeFile;
  const bool pts = extension == "pts", ptx = extension == "ptx";
  const uint64_t quota = whole ? kWholeQuota : kWindowQuota;

  CloudRead out;
  for (char c : extension) out.info.format += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  uint64_t lines = 0, bytes = 0, count = 0, scan_headers = 0;
  bool count_known = false;
  std::vector<char> buffer(whole ? size_t(length) : kWindowBytes);
  std::vector<double> values;
  for (uint64_t j = 0; j < (whole ? 1 : kWindows); ++j) {
    // 128 bits keep j * length from overflowing before the shift divides by 256.
    const uint64_t start = whole ? 0 : uint64_t((unsigned __int128)j * length >> 8);
    if (::lseek(f.fd(), off_t(start), SEEK_SET) < 0) return fail(os_error_text(errno));
    size_t got = 0;
    while (got < buffer.size()) {
      ssize_t n = ::read(f.fd(), buffer.data() + got, buffer.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // a failed read keeps what came before it
      got += size_t(n);
    }
    std::string_view raw(buffer.data(), got);
    std::string repaired;
    // `repaired` owns the text that `raw` then views, so it has to live as long as the line loop.
    // A window may begin or end inside a character, which makes this repair routine.
    if (!valid_text(raw)) raw = repaired = skarnel::utf8::lossy(raw);
    // A later window usually starts inside a line, so everything through its first "\n" is
    // dropped; a window without one adds nothing.
    if (start != 0) {
      size_t nl = raw.find('\n');
      if (nl == std::string_view::npos) continue;
      raw.remove_prefix(nl + 1);
    }
    uint64_t point_lines = 0;
    while (!raw.empty()) {
      size_t nl = raw.find('\n');
      std::string_view line = raw.substr(0, nl);
      raw.remove_prefix(nl == std::string_view::npos ? raw.size() : nl + 1);
      if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      const bool first_line = start == 0 && lines == 0;
      // The 1 stands for the line end, so bytes / lines is the average length for the estimate
      // below.
      ++lines, bytes += line.size() + 1;
      // Past the quota only a PTX scan header still counts.
      if (point_lines >= quota && !ptx) continue;
      values.clear();
      split(line, true, [&](std::string_view piece) {
        if (auto v = number_token(piece)) values.push_back(*v);
      });
      if (pts && first_line && values.size() == 1) {
        count = count_value(values[0]), count_known = true;
        continue;
      }
      // Column and row counts stand alone on their lines, two per scan, hence the halving at the
      // end.
      if (ptx && values.size() == 1) {
        ++scan_headers;
        continue;
      }
      // Before a window's first point, three tokens separated by white space are taken as header.
      // "1,2,3" is one token here and stays a point.
      if (ptx && values.size() == 3 && point_lines == 0) {
        size_t tokens = 0;
        split(line, false, [&](std::string_view) { ++tokens; });
        if (tokens == 3) continue;
      }
      if (values.size() < 3 || point_lines >= quota) continue;
      ++point_lines;
      std::optional<std::array<uint8_t, 3>> colour;
      // Seven or more numbers carry an intensity at index 3, so colour starts at 4. With exactly
      // six, colour follows z directly; four or five give none.
      if (values.size() >= 7)
        colour = {colour_byte(values[4]), colour_byte(values[5]), colour_byte(values[6])};
      else if (values.size() == 6)
        colour = {colour_byte(values[3]), colour_byte(values[4]), colour_byte(values[5])};
      out.buffer.push(values[0], values[1], values[2], colour);
    }
  }
  if (pts && count_known) {
    out.info.points = count;
  } else {
    out.info.estimated = true;
    if (bytes > 0) {
      // Scales lines to the full length: 1,000 lines in 30,000 bytes of a 3,000,000-byte file give
      // 100,000. An empty file skips this and keeps its count unset.
      unsigned __int128 e = (unsigned __int128)lines * length / bytes;
      out.info.points = e > UINT64_MAX ? UINT64_MAX : uint64_t(e);
    }
  }
  if (ptx) out.info.scans = scan_headers / 2;
  out.info.bounds = kept_bounds(out.buffer);
  out.info.sampled = out.buffer.points.size();
  return out;
}

}  // namespace tolvenar::preview::points
