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

std::optional<size_t> ply_type_size(std::string_view type);

// REQUIRES: offset + ply_type_size(type) <= record.size() and the type has a size.
double ply_property_value(std::span<const uint8_t> record, size_t offset, std::string_view type,
                          bool big_endian);

Res<CloudRead> read_ply(const std::string& path);

}  // namespace tolvenar::preview::points
