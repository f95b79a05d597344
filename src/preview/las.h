// The LAS point reader: header, variable-length and extended records, the coordinate reference
// system, and a windowed sample of the points. Compressed (LAZ) point data is refused: there is
// no decoder here. Stateless; each call reads its own file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/emitter.h"
#include "preview/points.h"

namespace tolvenar::preview::points {

// The first point of each window over `count` points: one window at 0 up to 600,000 points,
// else 256 spread windows, each start moved down to a multiple of `chunk` (at least 1).
std::vector<uint64_t> las_window_starts(uint64_t count, uint64_t chunk);

// The CRS of a WKT record's text: the name after the first `["` up to the next `"`, else the
// first 80 characters.
std::string wkt_crs_name(const std::string& text);

// `clock` times the 5-second budget, checked after each window.
Res<CloudRead> read_las(const std::string& path, const Clock& clock = Clock::system());

}  // namespace tolvenar::preview::points
