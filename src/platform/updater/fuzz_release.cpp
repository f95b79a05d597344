// Bug: a sanitizer report or crash while reading any bytes as a release document, or an accepted
// document whose version is not strict semantic-version text (it names a backup folder later).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/updater/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvenar::platform::updater;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = parse_release_document(text, "1.0.0");
  if (r) {
    if (!parse_semver(r->version)) std::abort();
    if (r->version.find('/') != std::string::npos || r->version.find('\\') != std::string::npos ||
        r->version.find("..") != std::string::npos)
      std::abort();
    (void)semver_newer(r->version, "1.0.0");
  }
  return 0;
}
