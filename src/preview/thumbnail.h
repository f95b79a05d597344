// The thumbnail mode ("--vorschaubild"): a file's thumbnail as PNG, from the user's thumbnail
// cache, else drawn by the image loader or, for a PDF, from its first page. Never a type icon.
// Runs in its own short-lived child process; nothing here is shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvenar::preview {

// The edge length argument: decimal unsigned 32-bit, an optional leading "+"; nothing otherwise.
std::optional<uint32_t> parse_thumbnail_size(const std::string& text);

// Turns BGRA pixels into RGBA in place. When every alpha byte is zero the picture had no alpha
// channel and comes out opaque; otherwise alpha is kept.
void bgra_to_rgba(std::span<uint8_t> pixels);

// The thumbnail of `path` at about `size` x `size` pixels as PNG bytes; nothing when the file has
// no thumbnail or its picture is not between 1 and 4096 pixels on each side. `cache_name`, when
// given, is the path the desktop's thumbnail cache knows the file by (`path` may be a descriptor's).
std::optional<std::vector<uint8_t>> shell_thumbnail_png(const std::string& path, uint32_t size,
                                                        const std::string& cache_name = {});

// The mode's entry with the arguments after "--vorschaubild" (source, size, output and, optional,
// the name in the thumbnail cache): 0 written, 1 no thumbnail or not written, 2 bad arguments.
int thumbnail_main(const std::vector<std::string>& args);

}  // namespace tolvenar::preview
