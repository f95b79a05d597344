// The preview source check shared by every preview command, and the per-user folder of the front
// end's temporary preview copies.
// Thread-safe: `Roots` takes its own lock.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "fsops/roots.h"
#include "platform/fs/beneath.h"

namespace tolvenar::preview {

// "tolvenar-vorschau" in $XDG_RUNTIME_DIR, else in `cache_folder`: per user, never a shared /tmp.
std::filesystem::path preview_folder(const std::filesystem::path& cache_folder);

// A checked preview source, opened where the check found it: readers and children read the
// descriptor, so a link swapped in on the way afterwards changes nothing.
struct Source {
  std::string path;           // resolved; its name tells the format
  platform::fs::UniqueFd fd;  // O_RDONLY
  // The descriptor as a path this process can open.
  std::string fd_path() const { return "/proc/self/fd/" + std::to_string(fd.get()); }
};

// The source check every preview command makes first: the opened source, else the message text
// to answer.
using SourceCheck = std::function<Res<Source>(const std::string& path)>;

// Accepted when the path lies in `preview_folder`, or inside a root with its links followed and
// is not only in the cloud; it is then opened below that folder without following a link out of
// it. A file that cannot be opened gives the system's text.
Res<Source> local_source(const fsops::Roots& roots, std::string_view path,
                         const std::filesystem::path& preview_folder);

}  // namespace tolvenar::preview
