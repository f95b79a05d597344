/*
 * Turns a point-cloud file into a record with a top-view picture. A request passes the source
 * check, then the reader chosen by extension fills a buffer of points, and the drawing step
 * projects them onto a pixel grid where the highest point of a pixel wins. Axis quantiles set the
 * frame and the colour range, so a few outliers can't shrink the rest to a dot. Drawing needs at
 * least one point, so an empty buffer skips it and leaves the picture empty.
 */
#include "preview/cloud.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>

#include "preview/e57.h"
#include "preview/las.h"
#include "preview/ply.h"
#include "preview/png.h"
#include "preview/point_list.h"
#include "skarnel/common/utf8.h"

namespace tolvenar::preview::points {

namespace {

constexpr uint64_t kQuantileSamples = 50'000;
constexpr uint32_t kMinSide = 64, kMaxSide = 2'048;

struct Stop {
  double at;
  double rgb[3];
};
// The stops must rise from 0 to 1: the lookup takes the first one at or above the height, and the
// interpolation divides by the distance to the one before.
constexpr Stop kRamp[] = {{0, {44, 123, 182}},   {0.25, {0, 166, 140}}, {0.5, {166, 217, 106}},
                          {0.7, {253, 174, 97}}, {0.88, {166, 97, 26}}, {1.0, {245, 245, 245}}};

std::array<uint8_t, 3> height_colour(double z, double zlo, double dz) {
  double t = (z - zlo) / dz;
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  for (size_t i = 1; i < std::size(kRamp); ++i) {
    if (kRamp[i].at >= t) {
      const Stop &a = kRamp[i - 1], &b = kRamp[i];
      std::array<uint8_t, 3> c;
      for (int k = 0; k < 3; ++k)
        c[k] = colour_byte(a.rgb[k] + (t - a.at) / (b.at - a.at) * (b.rgb[k] - a.rgb[k]));
      return c;
    }
  }
  return {245, 245, 245};  // NaN fits no segment
}

uint32_t side(double v) {
  double r = std::round(v);
  // The negated test also catches NaN, which must not reach the integer cast.
  if (!(r > 0)) r = 0;
  if (r > 4'294'967'295.0) r = 4'294'967'295.0;
  return std::max<uint32_t>(uint32_t(r), 1);
}

std::string base64(const std::vector<uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // The encoder also writes a terminating NUL, which lands on the string's own terminator; the
  // returned count leaves it out.
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), int(bytes.size()));
  out.resize(size_t(n));
  return out;
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Draws the plan view into `info`; fails only when the encoder does.
Res<void> draw(const PointBuffer& buffer, uint32_t size, PointCloudInfo& info) {
  const auto& pts = buffer.points;
  const double s = std::clamp(size, kMinSide, kMaxSide);
  const double xlo = axis_quantile(pts, 0, 0.002), xhi = axis_quantile(pts, 0, 0.998);
  const double ylo = axis_quantile(pts, 1, 0.002), yhi = axis_quantile(pts, 1, 0.998);
  const double zlo = axis_quantile(pts, 2, 0.01), zhi = axis_quantile(pts, 2, 0.99);
  // The floor keeps the divisions below finite when the points share a coordinate.
  const double dx = std::max(xhi - xlo, 1e-9), dy = std::max(yhi - ylo, 1e-9), dz = std::max(zhi - zlo, 1e-9);
  uint32_t width, height;
  if (dx >= dy)
    width = uint32_t(s), height = side(s * dy / dx);
  else
    height = uint32_t(s), width = side(s * dx / dy);

  const size_t pixels = size_t(width) * height;
  // Minus infinity marks a pixel without a point; any finite height beats it, and the output pass
  // leaves such pixels transparent.
  std::vector<double> z(pixels, -std::numeric_limits<double>::infinity());
  std::vector<std::array<uint8_t, 3>> rgb(pixels, {0, 0, 0});
  // Scaling by the side less one puts the upper quantile on the last column or row, not one past
  // it.
  const double fx = (width - 1.0) / dx, fy = (height - 1.0) / dy;
  const bool coloured = buffer.coloured();
  for (size_t i = 0; i < pts.size(); ++i) {
    const auto& p = pts[i];
    if (!(p[0] >= xlo && p[0] <= xhi && p[1] >= ylo && p[1] <= yhi)) continue;
    uint32_t col = std::min<uint32_t>(uint32_t(std::max(0.0, std::floor(fx * (p[0] - xlo)))), width - 1);
    uint32_t row = std::min<uint32_t>(uint32_t(std::max(0.0, std::floor(fy * (p[1] - ylo)))), height - 1);
    // Image rows run downwards while y grows upwards, hence the flip.
    size_t px = col + size_t(width) * (height - 1 - row);
    if (p[2] > z[px]) {
      z[px] = p[2];
      rgb[px] = coloured ? buffer.colours[i] : height_colour(p[2], zlo, dz);
    }
  }
  std::vector<uint8_t> image(pixels * 4, 0);
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      size_t px = c + size_t(width) * r;
      if (z[px] == -std::numeric_limits<double>::infinity()) continue;
      double f = 1;
      if (c > 0 && r > 0) {
        double up_left = z[px - width - 1];
        if (std::isfinite(up_left)) {
          // With dz 10 the divisor is 0.25: a pixel 1 higher than its upper-left neighbour gives
          // 4, cut to 1, and is brightened by 1.25; one that is 1 lower gets 0.75.
          double d = (z[px] - up_left) / (dz / 40);
          f = std::min(1.25, std::max(0.6, 1 + 0.25 * std::min(1.0, std::max(-1.0, d))));
        }
      }
      uint8_t* out = image.data() + px * 4;
      for (int k = 0; k < 3; ++k) out[k] = c == 0 ? rgb[px][k] : colour_byte(rgb[px][k] * f);
      out[3] = 255;
    }
  }
  auto png = encode_png_rgba(image, width, height);
  if (!png) return fail("PNG: encoding failed");
  info.width = width, info.height = height;
  info.png = base64(*png);
  return {};
}

}  // namespace

Res<CloudRead> read_cloud(const std::string& path, const std::string& name) {
  std::string ext = std::filesystem::path(name.empty() ? path : name).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  // An extension that isn't UTF-8 counts as none, so the text reader gets the file.
  if (!skarnel::utf8::is_valid(ext)) ext.clear();
  ext = ascii_lower(ext);
  if (ext == "las" || ext == "laz") return read_las(path);
  if (ext == "e57") return read_e57(path);
  if (ext == "ply") return read_ply(path);
  return read_point_list(path, ext);
}

double axis_quantile(const std::vector<std::array<double, 3>>& points, int axis, double q) {
  const size_t step = std::max<size_t>(points.size() / kQuantileSamples, 1);
  std::vector<double> samples;
  samples.reserve(points.size() / step + 1);
  for (size_t i = 0; i < points.size(); i += step) samples.push_back(points[i][size_t(axis)]);
  std::sort(samples.begin(), samples.end());
  // Truncates to an existing sample instead of interpolating: 50,000 samples at 0.5 give index
  // 24,999.
  return samples[size_t(q * double(samples.size() - 1))];
}

Res<PointCloudInfo> read_preview(const std::string& path, uint32_t size, const std::string& name) {
  const auto start = std::chrono::steady_clock::now();
  auto read = read_cloud(path, name);
  if (!read) return fail(read.error());
  PointCloudInfo info = std::move(read->info);
  if (!read->buffer.points.empty())
    if (auto drawn = draw(read->buffer, size, info); !drawn) return fail(drawn.error());
  info.sampled = read->buffer.points.size();
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  info.ms = ms < 0 ? 0 : uint64_t(ms);
  return info;
}

}  // namespace tolvenar::preview::points

namespace tolvenar::preview {

Res<PointCloudInfo> preview_points(const std::string& path, std::optional<uint32_t> size,
                                   const SourceCheck& local_source, const PreviewReader& read) {
  auto source = local_source(path);
  if (!source) return fail(source.error());
  try {
    // `source` has to stay alive during the read, because the path handed over leads to its open
    // descriptor; its own path serves as the name that tells the format.
    return read(source->fd_path(), size.value_or(768), source->path);
  } catch (...) {
    return fail(tr("Punktwolke konnte nicht gelesen werden.", "Could not read the point cloud."));
  }
}

}  // namespace tolvenar::preview
