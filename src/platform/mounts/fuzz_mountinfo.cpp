// Bug: a sanitizer report or crash while reading any bytes as mountinfo, a mount whose point is
// not absolute, or a lookup that answers a mount not holding the path; skipped lines are expected.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/mounts/mounts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvenar::platform::mounts;
  auto table = MountTable::parse(std::string_view(reinterpret_cast<const char*>(data), size),
                                 [](uint32_t major, uint32_t) { return major == 8; });
  for (const auto& m : table.mounts()) {
    if (!m.mount_point.starts_with('/')) std::abort();
    const std::string path = m.mount_point + "/x";
    const Mount* found = table.find(path);
    if (!found) std::abort();
    const std::string& p = found->mount_point;
    if (p != "/" && path != p && !path.starts_with(p + "/")) std::abort();
  }
  return 0;
}
