// The PLY point reader: the vertices of an ASCII or binary PLY file into a point sample, with the
// header subset the previews need. Stateless; each call reads its own file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/text.h"
#include "preview/points.h"
#include "preview/records.h"

namespace tolvenar::preview::points {

// What a reader gives: the kept points and the record's file facts (format, version, points,
// estimated, bounds, crs, attributes, classes, scans, partial).
struct CloudRead {
  PointBuffer buffer;
  PointCloudInfo info;
};

std::optional<size_t> ply_type_size(std::string_view type);

// REQUIRES: offset + ply_type_size(type) <= record.size() and the type has a size.
double ply_property_value(std::span<const uint8_t> record, size_t offset, std::string_view type,
                          bool big_endian);

Res<CloudRead> read_ply(const std::string& path);

// Minimum and maximum x, y, z of the kept points; nothing when there are none.
std::optional<std::array<double, 6>> kept_bounds(const PointBuffer& buffer);

}  // namespace tolvenar::preview::points
