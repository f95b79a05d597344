// The point sample of a point-cloud preview: the points a reader keeps, in reading order, and the
// number tokens of the text formats. Thread-compatible: one reader fills one buffer.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "preview/records.h"

namespace tolvenar::preview::points {

struct PointBuffer {
  std::vector<std::array<double, 3>> points;
  std::vector<std::array<uint8_t, 3>> colours;

  // Appends a point whose coordinates are all finite, with its colour while every point so far
  // had one; the first kept point without a colour stops the colour list for good.
  void push(double x, double y, double z, std::optional<std::array<uint8_t, 3>> colour);

  // Every kept point has its colour.
  bool coloured() const { return colours.size() == points.size(); }
};

// What a reader gives: the kept points and the record's file facts (format, version, points,
// estimated, bounds, crs, attributes, classes, scans, partial).
struct CloudRead {
  PointBuffer buffer;
  PointCloudInfo info;
};

// Minimum and maximum x, y, z of the kept points; nothing when there are none.
std::optional<std::array<double, 6>> kept_bounds(const PointBuffer& buffer);

// A file opened for reading by position. Owns its descriptor; one reader at a time.
class CloudFile {
 public:
  // Fails with the system's text.
  static Res<CloudFile> open(const std::string& path);
  CloudFile(CloudFile&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
  CloudFile& operator=(CloudFile&&) = delete;
  ~CloudFile();
  uint64_t size() const { return size_; }
  int fd() const { return fd_; }
  // Reads up to `n` bytes at `offset`, retrying interrupted and short reads; the count read
  // (less at the end of the file), or the errno of a failed read.
  std::expected<size_t, int> read_at(uint64_t offset, void* out, size_t n) const;

 private:
  CloudFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  uint64_t size_;
};

// A colour channel from a number: limited to 0…255 and truncated; NaN gives 0.
inline uint8_t colour_byte(double v) {
  if (!(v > 0)) return 0;
  return v >= 255 ? 255 : uint8_t(v);
}

// Unicode white space (the White_Space property).
bool unicode_space(uint32_t cp);

// A little-endian value at `p`. REQUIRES: sizeof(T) readable bytes.
template <class T>
T read_le(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The value of a text that is, in full, a decimal number (sign, digits with an optional point,
// optional exponent) or inf, infinity or nan in any case with an optional sign; else nothing.
std::optional<double> number_token(std::string_view text);

}  // namespace tolvenar::preview::points
