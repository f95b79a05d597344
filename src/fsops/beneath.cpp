/*
 * Turns a path given as text into a descriptor opened from a root's own folder. locate_in_roots
 * resolves the path on disk, matches it to a root and splits it into that root and a relative
 * rest; the functions after it open the root and walk the rest from that descriptor. Writers get
 * the parent folder plus the last name, so they can act on an entry that does not exist yet. The
 * open checks the way again, since the disk may change between the two steps.
 */
#include "fsops/beneath.h"

#include <fcntl.h>

#include <cerrno>
#include <filesystem>

#include "fsops/atomic.h"
#include "fsops/commands.h"
#include "fsops/listing.h"

namespace tolvenar::fsops {

namespace fs = std::filesystem;
namespace pfs = platform::fs;

namespace {

// `real` relative to `base` when it lies inside it.
std::optional<std::string> tail_within(const std::string& real, const std::string& base, PathRules rules) {
  if (!path_is_within(real, base, rules)) return std::nullopt;
  auto rc = path_components(real, rules.windows);
  auto bc = path_components(base, rules.windows);
  std::string rel;
  // Skips as many parts as the base has: /srv/a/b in /srv gives "a/b". Equal paths give "", which
  // the callers take for the folder itself.
  for (size_t i = bc.size(); i < rc.size(); ++i) {
    if (!rel.empty()) rel += '/';
    rel += rc[i];
  }
  return rel;
}

// fs::path gives an empty filename for "/r/link/", so the slash has to go before the last name is
// split off. A lone "/" stays.
std::string without_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// `create`: a root folder that is not there yet is made (its own path is the user's choice).
Res<pfs::UniqueFd> open_root(const Located& at, bool create = false) {
  auto root = pfs::open_folder(at.root);
  if (!root && root.error() == ENOENT && create) {
    if (auto made = create_folders_synced(at.root); !made) return fail(made.error());
    root = pfs::open_folder(at.root);
  }
  if (!root) return fail(os_error_text(root.error()));
  return std::move(*root);
}

// Error numbers read as a way out of the root; locating callers answer them with the outside text
// and pass other numbers through os_error_text.
bool escaped(int err) { return err == EXDEV || err == ELOOP; }

}  // namespace

Res<Located> locate_in_roots(const Roots& roots, std::string_view shown, Reach reach) {
  if (shown.find('\0') != std::string_view::npos) return fail(invalid_path_text());
  const std::string on_disk = name_on_disk(shown);
  const std::string_view path = on_disk;
  if (!roots.contains(path)) return fail(outside_storage(shown));
  const PathRules rules = roots.rules();
  std::vector<std::string> bases, others;
  for (const auto& [id, folder] : roots.folders())
    (path_is_within(path, folder, rules) ? bases : others).push_back(folder);
  // A root folder is its own anchor, even when it is itself a link.
  for (const auto& folder : bases)
    if (same_path(path, folder, rules.windows)) return Located{roots.resolve(folder), ""};
  // The naming roots stay in front. With roots /a and /b and a folder link /a/l to /b, the path
  // /a/l/f is found as "f" in /b for a read, but refused for a write, whose list holds /a alone.
  if (reach.any_root) bases.insert(bases.end(), others.begin(), others.end());

  std::string real;
  if (reach.follow_last) {
    real = roots.resolve(std::string(path));
  } else {
    // The last name is put back unresolved, so a link is itself the target and a name that does
    // not exist yet can be located.
    fs::path p(without_trailing_separators(path));
    std::string folder = roots.resolve(p.parent_path().string());
    real = (fs::path(folder) / p.filename()).string();
  }
  // `real` has its links followed, so the root must be resolved as well; a root reached through a
  // link would otherwise not match.
  for (const auto& folder : bases)
    if (auto rel = tail_within(real, roots.resolve(folder), rules))
      return Located{roots.resolve(folder), *rel};
  return fail(outside_storage(shown));
}

Res<pfs::UniqueFd> open_located(const Located& at, std::string_view path, int flags, mode_t mode) {
  auto root = open_root(at);
  if (!root) return fail(root.error());
  auto fd = pfs::open_beneath(root->get(), at.rel, flags, mode);
  if (!fd) return fail(escaped(fd.error()) ? outside_storage(path) : os_error_text(fd.error()));
  return std::move(*fd);
}

Res<pfs::UniqueFd> open_in_roots(const Roots& roots, std::string_view path, Reach reach, int flags,
                                 mode_t mode) {
  auto at = locate_in_roots(roots, path, reach);
  if (!at) return fail(at.error());
  return open_located(*at, path, flags, mode);
}

std::optional<Res<Opened>> open_in_folder(const fs::path& folder, std::string_view path, int flags,
                                          PathRules rules) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code e1, e2;
  fs::path real = fs::canonical(fs::path(path), e1);
  fs::path base = fs::canonical(folder, e2);
  // Nothing, not an error: canonical fails for an entry that does not exist, and the caller may
  // then try the path by other rules.
  if (e1 || e2) return std::nullopt;
  auto rel = tail_within(real.string(), base.string(), rules);
  if (!rel) return std::nullopt;
  auto anchor = pfs::open_folder(base);
  // The path is known to be inside by now, so failures from here on are final answers and not
  // "nothing".
  if (!anchor) return fail(os_error_text(anchor.error()));
  auto fd = pfs::open_beneath(anchor->get(), *rel, flags);
  if (!fd) return fail(os_error_text(fd.error()));
  return Opened{real.string(), std::move(*fd)};
}

Res<HeldTarget> hold_write_target(const Roots& roots, std::string_view path) {
  auto at = locate_in_roots(roots, path, kWriteReach);
  if (!at) return fail(at.error());
  if (at->rel.empty()) return fail(tr("Ziel ohne Dateinamen.", "Destination has no file name."));
  auto root = open_root(*at, /*create=*/true);
  if (!root) return fail(root.error());
  fs::path rel(at->rel);
  auto folder = pfs::make_folders_beneath(root->get(), rel.parent_path().string());
  if (!folder) return fail(escaped(folder.error()) ? outside_storage(path) : os_error_text(folder.error()));
  return HeldTarget{std::move(*folder), rel.filename().string()};
}

Res<HeldTarget> hold_entry(const Roots& roots, std::string_view path, Reach reach) {
  auto at = locate_in_roots(roots, path, reach);
  if (!at) return fail(at.error());
  if (at->rel.empty()) {
    const fs::path root(at->root);
    // A root cannot be reached by name from its own descriptor, so its parent is opened directly.
    auto folder = pfs::open_folder(root.parent_path());
    if (!folder) return fail(os_error_text(folder.error()));
    return HeldTarget{std::move(*folder), root.filename().string()};
  }
  auto root = open_root(*at);
  if (!root) return fail(root.error());
  const fs::path rel(at->rel);
  auto folder = pfs::open_beneath(root->get(), rel.parent_path().string(), O_PATH | O_DIRECTORY);
  if (!folder) return fail(escaped(folder.error()) ? outside_storage(path) : os_error_text(folder.error()));
  return HeldTarget{std::move(*folder), rel.filename().string()};
}

Res<void> make_folders_in_roots(const Roots& roots, std::string_view path) {
  auto at = locate_in_roots(roots, path, kFolderReach);
  if (!at) return fail(at.error());
  auto root = open_root(*at, /*create=*/true);
  if (!root) return fail(root.error());
  auto made = pfs::make_folders_beneath(root->get(), at->rel);
  if (!made) return fail(escaped(made.error()) ? outside_storage(path) : os_error_text(made.error()));
  return {};
}

}  // namespace tolvenar::fsops
