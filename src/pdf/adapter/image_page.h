// Scanned pages without the general rasteriser: a page that holds nothing but opaque, upright
// images is drawn by decoding each image once and averaging it straight into the target pixels.
#pragma once

#include <cstddef>
#include <string>

namespace tolvenar::pdf::engine {

struct Target {
  int width = 0;
  int height = 0;
  unsigned char* bgra = nullptr;  // already opaque white
  size_t stride = 0;
};

// Draws page `index` (from 0) of the file at `path` into `target` at xres × yres dpi. False when
// the page holds anything else (text, paths, masks, transparency, rotation): the target is then
// left as it was and the page needs the full rasteriser.
bool draw_image_page(const std::string& path, int index, double xres, double yres, const Target& target);

}  // namespace tolvenar::pdf::engine
