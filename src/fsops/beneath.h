// Paths of file commands held below their root on disk: the path is resolved, matched to the
// root whose resolved folder holds it, and then opened from a descriptor of that folder with
// `platform::fs::open_beneath`, so a link swapped in after the check cannot lead out of it.
// Thread-safe: stateless.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "fsops/roots.h"
#include "platform/fs/beneath.h"

namespace tolvenar::fsops {

// How a path is resolved before it is held to the roots.
struct Reach {
  bool follow_last;  // resolve the last name too (else only its folder: a final link stays a link)
  bool any_root;     // accept every root's folder (else only the roots that hold the path's text)
};
// Reads: every link followed, links between roots allowed.
inline constexpr Reach kReadReach{true, true};
// Write, delete and move targets: the folder resolved inside the root that names the path.
inline constexpr Reach kWriteReach{false, false};
// Folders to create: the whole path resolved inside the root that names it.
inline constexpr Reach kFolderReach{true, false};

struct Located {
  std::string root;  // the root's resolved folder
  std::string rel;   // the resolved path relative to it; "" for the folder itself
};

// Where `path` lies on disk below some root. NUL: "Ungültiger Pfad." / "Invalid path."; else
// outside the roots: "<path> liegt außerhalb der Ablage." / "<path> is outside the storage
// location.". A root folder itself always passes. Touches the disk.
Res<Located> locate_in_roots(const Roots& roots, std::string_view path, Reach reach);

// Opens a located path below its root (`flags` as for open(2)); `path` is the caller's text for
// the outside message. A link met on the way that leads out gives the outside text; other
// failures the system's text.
Res<platform::fs::UniqueFd> open_located(const Located& at, std::string_view path, int flags,
                                         mode_t mode = 0);

// `locate_in_roots`, then opens the located path below its root (`flags` as for open(2)). A link
// met on the way that leads out gives the outside text; other failures the system's text.
Res<platform::fs::UniqueFd> open_in_roots(const Roots& roots, std::string_view path, Reach reach, int flags,
                                          mode_t mode = 0);

// An entry opened where its check found it, with its resolved path.
struct Opened {
  std::string path;
  platform::fs::UniqueFd fd;
};

// When `path` resolves to an entry inside `folder` (resolved as well): that entry opened below the
// folder without following a link out of it (`flags` as for open(2)), else the system's text.
// Nothing when either does not resolve, the path lies elsewhere or holds NUL.
std::optional<Res<Opened>> open_in_folder(const std::filesystem::path& folder, std::string_view path,
                                          int flags, PathRules rules);

// The located path's folder, its missing folders made below the root (a folder another program
// removed is the page's to know of; a write, copy, move or restore makes it again), and its last name.
struct HeldTarget {
  platform::fs::UniqueFd folder;  // O_PATH descriptor
  std::string name;
};
Res<HeldTarget> hold_write_target(const Roots& roots, std::string_view path);

// The located entry's folder, opened below its root, and its last name (a root itself: the
// folder that holds it). Nothing is created.
Res<HeldTarget> hold_entry(const Roots& roots, std::string_view path, Reach reach);

// Creates the missing folders of `path` below its root.
Res<void> make_folders_in_roots(const Roots& roots, std::string_view path);

}  // namespace tolvenar::fsops
