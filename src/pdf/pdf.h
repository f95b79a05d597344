// PDF engine access: finds and loads the engine library "libpdfium.so" once per process (the
// folder set at start-up, then TOLVENAR_PDFIUM, then the executable's folder), and offers the
// text of every page and one page rendered for text recognition. Uses the base layer and the
// content records; the engine is reached only through the C interface of adapter/engine_abi.h.
// Thread-safe: engine calls are made one at a time under one process-wide lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "fulltext/records.h"

namespace tolvenar::pdf {

// "pdfium fehlt": the text of every PDF operation while no engine could be loaded (German only).
inline constexpr std::string_view kEngineMissing = "pdfium fehlt";
inline constexpr std::string_view kLibraryName = "libpdfium.so";

// A rendered page: BGRA bytes, 4 per pixel, rows top to bottom without gaps.
struct PageBitmap {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The library folder of this process (start-up stores the resource folder).
void set_library_path(std::optional<std::filesystem::path> folder);
std::optional<std::filesystem::path> library_path();

// Loads the engine on first use (once per process); true when it is loaded.
bool load_library();
// The folder the engine was loaded from; none while it is not loaded (this never loads it).
std::optional<std::filesystem::path> loaded_folder();

Res<fulltext::ExtractedText> page_texts(const std::string& path);
// `page` counts from 1; 0 is the first page. The long side is at most `limit` pixels, at most 300 dpi.
Res<PageBitmap> render_page(const std::string& path, uint32_t page, uint32_t limit);

// The rules of the two operations, apart from the engine.
// Characters of `text` (UTF-8) that are not Unicode White_Space.
size_t visible_chars(std::string_view text);
struct PixelSize {
  int32_t width = 0;
  int32_t height = 0;
};
// Page size in points → render size in pixels at 300 dpi, the long side at most `limit`.
PixelSize render_size(float width_pt, float height_pt, uint32_t limit);

// One loaded engine library. Tests load candidates directly; the process keeps one for good.
class Engine;
struct EngineDeleter {
  void operator()(Engine* e) const;
};
using EnginePtr = std::unique_ptr<Engine, EngineDeleter>;
// The first folder whose library loads and has every engine function; null when none.
EnginePtr load_first(const std::vector<std::filesystem::path>& folders);
// The folder the engine was loaded from.
std::filesystem::path engine_folder(const Engine& e);

}  // namespace tolvenar::pdf
