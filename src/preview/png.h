// PNG encoding of RGBA pixels, shared by the thumbnail mode and the point-cloud picture.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tolvenar::preview {

// Encodes width x height RGBA8 pixels (rows top to bottom, 4 bytes per pixel) as a PNG: colour
// type RGBA, 8 bits per channel, not interlaced, the encoder's default compression and filters.
// REQUIRES: rgba.size() == width * height * 4. Nothing on an encoder failure or a zero size.
std::optional<std::vector<uint8_t>> encode_png_rgba(std::span<const uint8_t> rgba, uint32_t width,
                                                    uint32_t height);

}  // namespace tolvenar::preview
