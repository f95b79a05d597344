// The text point-list reader (PTS, PTX, XYZ, TXT, CSV and the like): one point per line, files
// above 64 MiB sampled in 256 windows, the point count estimated unless a PTS file states it.
// Stateless; each call reads its own file.
#pragma once

#include <string>

#include "preview/points.h"

namespace tolvenar::preview::points {

// `extension` is the lower-cased extension ("pts" and "ptx" have their own rules).
Res<CloudRead> read_point_list(const std::string& path, const std::string& extension);

}  // namespace tolvenar::preview::points
