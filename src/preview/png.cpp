/*
 * Encodes RGBA pixels into an in-memory PNG with libpng, whose output goes through a callback that
 * appends to a vector. A libpng error jumps back to the setjmp point, where both structs are freed
 * and nothing is returned.
 */
#include "preview/png.h"

#include <png.h>

#include <csetjmp>

namespace tolvenar::preview {

namespace {
// The pointer given to png_set_write_fn comes back here as the vector to extend.
void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// Memory output has nothing to flush.
void no_flush(png_structp) {}
}  // namespace

std::optional<std::vector<uint8_t>> encode_png_rgba(std::span<const uint8_t> rgba, uint32_t width,
                                                    uint32_t height) {
  // Widened to 64 bits first: 65,536 x 65,536 would wrap to 0 in 32 bits. The exact size keeps the
  // row pointers below inside the span.
  if (width == 0 || height == 0 || rgba.size() != uint64_t{width} * height * 4) return std::nullopt;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> out;
  // Only trivially destructible locals live between setjmp and a longjmp from libpng.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
  }
  png_set_write_fn(png, &out, append, no_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgba.data() + uint64_t{y} * width * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace tolvenar::preview
