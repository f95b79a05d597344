// Bug: a sanitizer report or crash while reading any bytes as a user-dirs.dirs file, or a folder
// answered that is not absolute; no answer is expected for most inputs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "downloads/downloads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view home : {"/home/u", ""}) {
    auto dir = tolvenar::downloads::user_dir(text, "XDG_DOWNLOAD_DIR", home);
    if (dir && !dir->starts_with('/')) std::abort();
  }
  // The name rules on the same bytes: never empty, never a separator, never a trailing dot.
  std::string name = tolvenar::downloads::download_name(text);
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.back() == '.' || name.back() == ' ')
    std::abort();
  return 0;
}
