// Text recognition on tesseract: the language from the user's language tags, rendered PDF pages
// and image files (decoded with gdk-pixbuf) to text, one line per recognised line, and the
// clean-up of decimal separators that recognition splits. Uses the base layer and pdf's
// PageBitmap. Thread-safe: each thread keeps its own recognition handle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/text.h"
#include "pdf/pdf.h"

namespace tolvenar::ocr {

// German only, whatever the message language.
inline constexpr std::string_view kNoLanguage = "keine Sprache für die Texterkennung";
inline constexpr uint32_t kMaxImageDimension = 3500;
// Above this many pixels an image file is not decoded (an A0 scan at 400 dpi).
inline constexpr uint64_t kMaxImagePixels = 250'000'000;

struct Engine {
  std::string language;  // the traineddata name, "deu"
  std::filesystem::path datapath;
};

// The recognition data for a language tag ("de-AT" → "deu"); empty when none is known.
std::string traineddata_for(std::string_view tag);
// Where the recognition data lies: TESSDATA_PREFIX, else the system's folder.
std::filesystem::path default_datapath(const EnvFn& env = process_env);
// The first of the user's languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG; C and POSIX count as
// English) whose data is installed, or kNoLanguage.
Res<Engine> engine(const EnvFn& env = process_env);
Res<Engine> engine(const EnvFn& env, const std::filesystem::path& datapath);

// Lines of text, each followed by "\n"; the empty text when nothing was recognised.
Res<std::string> recognize_page(const pdf::PageBitmap& bitmap);
Res<std::string> recognize_file(const std::string& path, uint32_t max_image_dimension = kMaxImageDimension);

// The size an image of width × height is decoded at: the long side at most the smaller of
// `max_image_dimension` and 3500, never enlarged, each side at least 1.
struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
};
Size decode_size(uint32_t width, uint32_t height, uint32_t max_image_dimension = kMaxImageDimension);

}  // namespace tolvenar::ocr

namespace tolvenar {
// Joins decimal separators that recognition split off: ‹3 , 50› → ‹3,50›. Never fails.
std::string normalize_text(std::string_view text);
}  // namespace tolvenar
