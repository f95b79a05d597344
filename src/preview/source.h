// The preview source check shared by every preview command, and the per-user folder of the front
// end's temporary preview copies.
// Thread-safe: `Roots` takes its own lock.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/text.h"
#include "fsops/roots.h"

namespace tolvenar::preview {

// "tolvenar-vorschau" in $XDG_RUNTIME_DIR, else in `cache_folder`: per user, never a shared /tmp.
std::filesystem::path preview_folder(const std::filesystem::path& cache_folder);

// Accepted when the path lies in `preview_folder`, or inside a root with its links followed and
// is not only in the cloud; the answer is the path to read, resolved (open it without following a
// link). A path inside a root that cannot be resolved is answered as given: the read reports it.
Res<std::string> local_source(const fsops::Roots& roots, std::string_view path,
                              const std::filesystem::path& preview_folder);

}  // namespace tolvenar::preview
