/*
 * Supplies the pieces for reading a point cloud: positional file reads, number parsing, the buffer
 * of kept points and their bounds. Parsed coordinates may be infinite or NaN; PointBuffer::push is
 * where such points are dropped, so kept_bounds compares finite values for a buffer filled through
 * it. Apart from the open descriptor and the buffer, nothing is held between calls.
 */
#include "preview/points.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>

namespace tolvenar::preview::points {

namespace {
// A starting capacity, not a limit: push goes on beyond it. At 24 bytes a point it takes 14.4 MB.
constexpr size_t kReserve = 600'000;

// Setting bit 0x20 lowers ASCII letters, so `word` must consist of lower-case letters; an
// upper-case one would never match.
bool equals_folded(std::string_view a, std::string_view word) {
  if (a.size() != word.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != word[i]) return false;
  return true;
}
bool digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

void PointBuffer::push(double x, double y, double z, std::optional<std::array<uint8_t, 3>> colour) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return;
  // Room for a full sample comes with the first kept point, so reads without points allocate nothing.
  if (points.capacity() == 0) points.reserve(kReserve);
  // Must be worked out before the point is added. Once a point goes in without a colour, say 3
  // points to 2 colours, the sizes can never be equal again, which ends the colour list.
  bool colour_follows = colour && colours.size() == points.size();
  points.push_back({x, y, z});
  if (colour_follows) colours.push_back(*colour);
}

std::optional<std::array<double, 6>> kept_bounds(const PointBuffer& buffer) {
  if (buffer.points.empty()) return std::nullopt;
  std::array<double, 6> b = {buffer.points[0][0], buffer.points[0][1], buffer.points[0][2],
                             buffer.points[0][0], buffer.points[0][1], buffer.points[0][2]};
  for (const auto& p : buffer.points)
    for (int i = 0; i < 3; ++i) b[i] = std::min(b[i], p[i]), b[i + 3] = std::max(b[i + 3], p[i]);
  return b;
}

Res<CloudFile> CloudFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return fail(os_error_text(e));
  }
  return CloudFile(fd, uint64_t(st.st_size));
}

CloudFile::~CloudFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<size_t, int> CloudFile::read_at(uint64_t offset, void* out, size_t n) const {
  size_t got = 0;
  auto* p = static_cast<uint8_t*>(out);
  while (got < n) {
    // off_t is signed, so a larger offset would turn negative; it is treated as the end of the
    // file.
    if (offset + got > uint64_t(INT64_MAX)) break;
    ssize_t r = ::pread(fd_, p + got, n - got, off_t(offset + got));
    if (r < 0 && errno == EINTR) continue;
    // Bytes already read in this call are not reported when a later part fails.
    if (r < 0) return std::unexpected(errno);
    if (r == 0) break;
    got += size_t(r);
  }
  return got;
}

// Takes a decoded code point, not a byte: U+00A0 is two bytes in UTF-8.
bool unicode_space(uint32_t cp) {
  return (cp >= 9 && cp <= 13) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::optional<double> number_token(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  // The sign is taken off here because from_chars rejects a leading "+". A second sign, as in
  // "+-1", then fails for want of digits.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equals_folded(body, "inf") || equals_folded(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equals_folded(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Digits on both sides of the point share one count, so "5." and ".5" pass and "." does not.
  size_t i = 0, mantissa_digits = 0;
  while (i < body.size() && digit(body[i])) ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && digit(body[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // The grammar is checked above; from_chars rounds correctly and ignores the locale.
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (end != body.data() + body.size()) return std::nullopt;
  // from_chars leaves v unchanged for both overflow and underflow, so the exponent's sign decides:
  // 1e400 becomes infinity and 1e-400 becomes 0.
  if (ec == std::errc::result_out_of_range) {
    size_t e = body.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return negative ? -v : v;
}

}  // namespace tolvenar::preview::points
