/*
 * Reads one folder level into FolderEntry records and maps the names shown there back to the bytes
 * on disk. Both list functions only differ in how they open the folder; read_listing then filters,
 * measures and closes it. Since shown names have invalid UTF-8 replaced, several disk names can
 * look the same, and name_on_disk walks a path from the top to find the one that is meant.
 */
#include "fsops/listing.h"

#include <dirent.h>
#include <fcntl.h>

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "fsops/paths.h"
#include "platform/fs/beneath.h"

namespace tolvenar::fsops {

namespace pfs = platform::fs;

// read_listing compares against this function's address to skip building full paths, so a lambda
// that does the same work would take the slower way.
uint32_t listing_attributes(const std::filesystem::path&, const pfs::FileMeta& meta) {
  return meta.attributes;
}

namespace {

// Reads the open `dir` (closed at the end); `folder` names it for the attribute source.
std::vector<FolderEntry> read_listing(DIR* dir, const std::filesystem::path& folder,
                                      const AttributeSource& attributes) {
  int dfd = ::dirfd(dir);
  // The full path of every entry only for an attribute source that reads it.
  using Plain = uint32_t (*)(const std::filesystem::path&, const pfs::FileMeta&);
  const Plain* plain = attributes.target<Plain>();
  const bool by_path = !plain || *plain != &listing_attributes;
  std::vector<FolderEntry> out;
  while (dirent* e = ::readdir(dir)) {
    std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    // Some file systems report DT_UNKNOWN instead of a type; such an entry goes on to the metadata
    // and the surrogate test below.
    if (e->d_type == DT_LNK) continue;
    std::string name = lossy_utf8(raw);
    if (is_ignored_name(name)) continue;
    // Joined from the raw bytes, not from `name`, since the replaced form may not exist on disk.
    std::filesystem::path full = by_path ? folder / raw : std::filesystem::path();
    auto meta = pfs::stat_entry(dfd, e->d_name, full);
    if (!meta) continue;
    if (meta->reparse_tag & pfs::kReparseNameSurrogate) continue;
    FolderEntry fe;
    fe.name = std::move(name);
    fe.is_folder = meta->is_folder();
    fe.size = fe.is_folder ? 0 : meta->size;
    fe.modified_ms = pfs::ms_since_1970(meta->modified);
    fe.created_ms = meta->created ? pfs::ms_since_1970(*meta->created) : 0;
    fe.attributes = by_path ? attributes(full, *meta) : meta->attributes;
    if (fe.is_folder) {
      fe.device = meta->device;
      fe.inode = meta->inode;
    }
    out.push_back(std::move(fe));
  }
  ::closedir(dir);
  return out;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// lstat looks at the entry itself, so a link with a missing target still counts as there.
bool exists_as_written(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The one entry of `folder` that listings show as `shown`; none for none or several.
std::optional<std::string> entry_shown_as(const std::string& folder, std::string_view shown) {
  // For "/a" the text before the last slash is empty, which stands for the root.
  DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
  if (!dir) return std::nullopt;
  std::optional<std::string> found;
  bool twice = false;
  while (dirent* e = ::readdir(dir)) {
    std::string_view raw = e->d_name;
    if (raw == shown || lossy_utf8(raw) != shown) continue;
    // Two names such as "a\xFF" and "a\xFE" are shown alike; picking one could open or delete the
    // wrong entry, so both are given up.
    twice = found.has_value();
    if (twice) break;
    found = std::string(raw);
  }
  ::closedir(dir);
  if (twice) return std::nullopt;
  return found;
}

}  // namespace

std::string name_on_disk(std::string_view path) {
  if (path.find(kReplacement) == std::string_view::npos) return std::string(path);
  std::string out;
  size_t at = 0;
  bool found_all = true;  // below a name not found as shown, nothing is looked up
  // `<=` allows one more round with an empty name after a trailing slash, so "/a/" keeps its
  // slash.
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(at, end - at);
    const std::string folder = out;
    if (at > 0) out.push_back('/');
    // `out` already holds the corrected names of the folders above, so the lookup happens in the
    // real parent.
    if (found_all && name.find(kReplacement) != std::string_view::npos &&
        !exists_as_written(out + std::string(name))) {
      auto raw = entry_shown_as(folder, name);
      found_all = raw.has_value();
      out += raw ? *raw : std::string(name);
    } else {
      out += name;
    }
    at = end + 1;
  }
  return out;
}

Res<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder,
                                          const AttributeSource& attributes) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return fail(os_error_text(errno));
  return read_listing(dir, folder, attributes);
}

Res<std::vector<FolderEntry>> list_folder_beneath(const std::filesystem::path& place, std::string_view rel,
                                                  const AttributeSource& attributes) {
  auto anchor = pfs::open_folder(place);
  if (!anchor) return fail(os_error_text(anchor.error()));
  auto fd = pfs::open_beneath(anchor->get(), rel, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!fd) return fail(os_error_text(fd.error()));
  DIR* dir = ::fdopendir(fd->get());
  if (!dir) return fail(os_error_text(errno));
  // The stream owns the descriptor from here on, and closedir will close it; without the release
  // it would be closed twice. Before this point a failed return leaves the closing to `fd`.
  fd->release();
  return read_listing(dir, rel.empty() ? place : place / rel, attributes);
}

}  // namespace tolvenar::fsops
