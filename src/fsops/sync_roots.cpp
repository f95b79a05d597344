/*
 * Finds the local OneDrive and SharePoint folders and marks files in them to be kept offline or
 * not. `files_sync_roots` asks the client's libraries, its accounts, environment variables and the
 * home folder in that order, and `merge` keeps the first entry for a path while later ones fill in
 * a missing address or email. `set_keep_offline` accepts only a path inside one of the given
 * roots, then `set_offline_at` walks the tree through open directory descriptors.
 */
#include "fsops/sync_roots.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/fs/beneath.h"
#include "platform/fs/meta.h"
#include "skarnel/common/json.h"

namespace tolvenar::fsops {

namespace pfs = platform::fs;
namespace src = platform::sync_source;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the argument and must not outlive it. Text of nothing but spaces gives
// an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The last folder name serves as the label; a path without one, such as "/", is its own label.
std::string label_of(const std::string& path) {
  auto parts = split_path(path, /*windows=*/false);
  if (!parts.empty() && parts.back().kind == ComponentKind::kNormal) return parts.back().text;
  return path;
}

// Paths that differ only in letter case or trailing slashes get the same key, so OneDrive/ and
// onedrive count as one folder.
std::string merge_key(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  return unicode_lower(path);
}

bool is_folder_followed(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Takes the host's first label without its "-my" endings: a host beginning with "firm-my." gives
// "firm". Text without "://" gives no tenant.
std::optional<std::string> tenant_of(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(scheme + 3);
  if (auto second = rest.find("://"); second != std::string_view::npos) rest = rest.substr(0, second);
  if (auto dot = rest.find('.'); dot != std::string_view::npos) rest = rest.substr(0, dot);
  while (rest.ends_with("-my")) rest.remove_suffix(3);
  return std::string(rest);
}

SyncRoot from_library(const src::LibraryRow& row) {
  SyncRoot r;
  const std::string type = unicode_lower(row.library_type);
  // Either the library type or a marker in the address is enough to make it a OneDrive; everything
  // else counts as SharePoint.
  const bool onedrive = type == "personal" || type == "mysite" ||
                        row.url_namespace.find(kBusinessPersonalMarker) != std::string::npos ||
                        row.url_namespace.find(kConsumerMarker) != std::string::npos;
  r.kind = onedrive ? "onedrive" : "sharepoint";
  r.path = row.mount_point;
  r.label = label_of(r.path);
  std::string_view url = trim(row.url_namespace);
  while (url.ends_with('/')) url.remove_suffix(1);
  // A blank address leaves `url` unset rather than empty, so `merge` can still fill it from a
  // later source.
  if (!trim(row.url_namespace).empty()) r.url = std::string(url);
  r.tenant = tenant_of(row.url_namespace);
  return r;
}

// The first source to report a folder decides its kind, label, path and tenant. Richer sources
// must therefore be merged before plain folder finds.
void merge(std::vector<SyncRoot>& out, SyncRoot candidate) {
  const std::string key = merge_key(candidate.path);
  for (auto& r : out) {
    if (merge_key(r.path) != key) continue;
    if (!r.url && candidate.url) r.url = std::move(candidate.url);
    if (!r.email && candidate.email) r.email = std::move(candidate.email);
    return;
  }
  out.push_back(std::move(candidate));
}

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

std::vector<SyncRoot> onedrive_folders_in(const std::string& folder) {
  std::vector<SyncRoot> out;
  DIR* d = ::opendir(folder.c_str());
  // A folder that is absent or unreadable simply contributes nothing, so callers can try places
  // that may not exist.
  if (!d) return out;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with("OneDrive")) continue;
    std::string path = join(folder, name);
    // Links to folders count; a plain file whose name starts with "OneDrive" does not.
    if (!is_folder_followed(path)) continue;
    out.push_back({"onedrive", std::string(name), path, std::nullopt, std::nullopt, std::nullopt});
  }
  ::closedir(d);
  return out;
}

std::vector<SyncRoot> files_sync_roots(const src::SyncSource& source, const EnvFn& env) {
  std::vector<SyncRoot> out;
  if (source.libraries)
    for (const auto& row : source.libraries()) {
      if (trim(row.mount_point).empty()) continue;
      merge(out, from_library(row));
    }
  if (source.accounts)
    for (const auto& row : source.accounts()) {
      if (row.user_folder.empty()) continue;
      SyncRoot r{"onedrive",  label_of(row.user_folder), row.user_folder, std::nullopt, std::nullopt,
                 std::nullopt};
      if (!row.user_email.empty()) r.email = row.user_email;
      merge(out, std::move(r));
    }
  for (const char* var : {"OneDriveCommercial", "OneDriveConsumer", "OneDrive"}) {
    auto v = env(var);
    // Variables can be stale or malformed, so the value must be valid UTF-8 and name an existing
    // folder. Library and account paths are taken without that look at the disk.
    if (!v || !skarnel::json::is_utf8(*v) || v->empty() || !is_folder_followed(*v)) continue;
    merge(out, {"onedrive", label_of(*v), *v, std::nullopt, std::nullopt, std::nullopt});
  }
  auto home = env("HOME");
  // The Windows variable is consulted only when HOME is not set.
  if (!home) home = env("USERPROFILE");
  if (home) {
    for (auto& r : onedrive_folders_in(*home)) merge(out, std::move(r));
    // On macOS cloud providers place their folders in Library/CloudStorage; elsewhere the folder
    // is usually absent and the list comes back empty.
    for (auto& r : onedrive_folders_in(join(join(*home, "Library"), "CloudStorage")))
      merge(out, std::move(r));
  }
  return out;
}

const std::vector<std::string>& SyncFolderList::get() const {
  // Gathering runs once even with concurrent callers, and the returned reference stays valid as
  // long as this object. Folders that appear later are not picked up.
  std::call_once(once_, [this] {
    if (!gather_) return;
    for (auto& r : gather_()) folders_.push_back(std::move(r.path));
  });
  return folders_;
}

Res<uint64_t> set_keep_offline(const std::string& path, bool keep, const std::vector<SyncRoot>& sync_roots,
                               PathRules rules, int dir, const std::string& name) {
  for (const auto& root : sync_roots) {
    if (!path_is_within(path, root.path, rules)) continue;
    uint64_t counter = 0;
    // With an open `dir` the walk starts at `name` inside it, and `path` serves only for the root
    // check, so both must mean the same entry. A negative `dir` walks by `path`.
    auto r = dir >= 0 ? set_offline_at(dir, name, keep, counter) : set_offline_tree(path, keep, counter);
    // An error discards the count, but entries already changed stay changed.
    if (!r) return fail(r.error());
    return counter;
  }
  return fail(tr("Geht nur in einem OneDrive-Ordner.", "Only possible inside a OneDrive folder."));
}

Res<void> set_offline_tree(const std::string& path, bool keep, uint64_t& counter) {
  // `AT_FDCWD` makes a relative path start at the working directory; an absolute path is
  // unaffected.
  return set_offline_at(AT_FDCWD, path, keep, counter);
}

Res<void> set_offline_at(int dir, const std::string& name, bool keep, uint64_t& counter) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(os_error_text(errno));
  // A link is counted but neither changed nor followed, so the walk cannot leave the folder or
  // loop through one.
  if (S_ISLNK(st.st_mode)) {
    ++counter;
    return {};
  }
  // `O_PATH` needs no read permission on the entry and does not open a pipe or device for input.
  pfs::UniqueFd entry(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry) return fail(os_error_text(errno));
  // The recall bits stay: the desktop's attribute call cannot clear them either.
  const uint32_t old_bits = pfs::read_cloud_bits_of_fd(entry.get());
  // Of the old bits only those in `kCloudOnlyMask` survive; `keep` then chooses the one pin state
  // that is added.
  const uint32_t bits = (old_bits & pfs::kCloudOnlyMask) | (keep ? pfs::kAttrPinned : pfs::kAttrUnpinned);
  if (int err = pfs::write_cloud_bits_of_fd(entry.get(), bits); err != 0) return fail(os_error_text(err));
  // A folder counts before its children: one holding two files and a link adds 4 in all.
  ++counter;
  if (!S_ISDIR(st.st_mode)) return {};
  // An `O_PATH` descriptor cannot list a folder, so it is reopened through "."; this reaches the
  // same folder even if its name has changed meanwhile.
  pfs::UniqueFd folder(::openat(entry.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return fail(os_error_text(errno));
  // `closedir` closes the descriptor it was given. The duplicate leaves `folder` open for the
  // calls on the children.
  DIR* d = ::fdopendir(::dup(folder.get()));
  if (!d) return fail(os_error_text(errno));
  // Names are collected first so that the directory stream is closed before the recursion and does
  // not stay open at each level.
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  for (const auto& n : names) {
    struct stat child;
    if (::fstatat(folder.get(), n.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0)
      continue;  // unreadable: skipped
    // Unlike a child that cannot be examined, a failure while changing one ends the whole walk.
    if (auto r = set_offline_at(folder.get(), n, keep, counter); !r) return r;
  }
  return {};
}

}  // namespace tolvenar::fsops
