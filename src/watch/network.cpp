/*
 * Tells network shares from local folders: is_network_path resolves a path and takes the current
 * mounts, then leaves the verdict to is_network_path_in.
 */
#include "fsops/paths.h"
#include "platform/fs/meta.h"
#include "watch/watch.h"

namespace tolvenar::watch {

bool is_network_path_in(std::string_view path, const platform::mounts::MountTable& mounts) {
  if (path.size() < 2) return false;
  if (path.starts_with("\\\\")) return true;
  const platform::mounts::Mount* m = mounts.find(path);
  return m && m->kind == platform::mounts::MountKind::kNetwork;
}

bool is_network_path(std::string_view path) {
  // These paths are decided before the table is consulted, so an empty one will do.
  if (path.size() < 2 || path.starts_with("\\\\")) return is_network_path_in(path, {});
  static platform::mounts::CurrentMounts current;
  std::string resolved = platform::fs::real_path_of(fsops::lossy_utf8(path)).string();
  return is_network_path_in(resolved, *current.get());
}

}  // namespace tolvenar::watch
