// The E57 point reader: the paged file with its checksums, the XML part, and the Cartesian and
// colour fields of the point clouds' compressed vectors (bit-packed streams), sampled per cloud.
// Stateless; each call reads its own file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/emitter.h"
#include "preview/points.h"

namespace tolvenar::preview::points {

// The page layout: 1,024 bytes on disk, 1,020 of them payload, then the CRC-32C of the payload
// (Castagnoli polynomial), stored big-endian.
inline constexpr uint64_t kE57Page = 1024;
inline constexpr uint64_t kE57Payload = 1020;
uint32_t e57_crc32c(std::span<const uint8_t> bytes);

// `clock` times the 2.5-second budget, checked before each cloud and every stride × 4,096 records.
Res<CloudRead> read_e57(const std::string& path, const Clock& clock = Clock::system());

}  // namespace tolvenar::preview::points
