/*
 * Finds a device's label or UUID by searching a folder of links for one that leads to the same
 * file, and reads a file system's size. Device and links are both resolved to full paths before
 * they are compared, so a device named through another link still matches.
 */
#include "platform/mounts/volumes.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/statvfs.h>

#include <memory>

namespace tolvenar::platform::mounts {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> real_path(const std::string& path) {
  // With a null buffer realpath allocates the result itself, so it must go back through free.
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace

std::string unescape_udev_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    // All four characters must be present: a trailing "\x2" is copied as it stands.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
      int hi = hex_digit(name[i + 2]), lo = hex_digit(name[i + 3]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // For "\x20" hi is 2 and lo is 0, giving 32, a space; the loop's own step skips the fourth
        // character.
        i += 3;
        continue;
      }
    }
    out.push_back(name[i]);
  }
  return out;
}

std::optional<std::string> disk_link_name(std::string_view links, std::string_view kind,
                                          std::string_view device) {
  // A source such as "server:/export" would otherwise be resolved against the working directory.
  if (!device.starts_with('/')) return std::nullopt;
  auto target = real_path(std::string(device));
  if (!target) return std::nullopt;
  const std::string folder = std::string(links) + "/" + std::string(kind);
  // A deleter type: decltype(&closedir) drops closedir's attributes, which GCC warns about.
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  while (const dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // The link is resolved by its escaped name, as it stands on disk; only the result is
    // unescaped. A dangling link resolves to none and cannot match.
    if (real_path(folder + "/" + std::string(name)) == target) return unescape_udev_name(name);
  }
  return std::nullopt;
}

std::optional<Space> fs_space(const std::string& mount_point) {
  struct statvfs s {};
  if (::statvfs(mount_point.c_str(), &s) != 0) return std::nullopt;
  // statvfs counts blocks in f_frsize units; f_bsize steps in when that is zero.
  const uint64_t unit = s.f_frsize ? s.f_frsize : s.f_bsize;
  return Space{static_cast<uint64_t>(s.f_blocks) * unit, static_cast<uint64_t>(s.f_bavail) * unit};
}

}  // namespace tolvenar::platform::mounts
