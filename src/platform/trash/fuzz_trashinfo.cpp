// Bug: a sanitizer report or crash while reading any bytes as a .trashinfo file, an accepted path
// holding a ".." component or a NUL, or an accepted file that does not read back the same after
// writing; error returns are expected.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/trash/trash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvenar::platform::trash;
  auto info = parse_trashinfo(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!info) return 0;
  const std::string& p = info->path;
  if (p.empty() || p.find('\0') != std::string::npos) std::abort();
  if (p == ".." || p.starts_with("../") || p.ends_with("/..") || p.find("/../") != std::string::npos)
    std::abort();
  auto again = parse_trashinfo(format_trashinfo(p, info->deletion_time));
  if (!again || again->path != p) std::abort();
  return 0;
}
