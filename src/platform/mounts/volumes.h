// Facts of one mounted volume beyond the mount table: its label and UUID from udev's links in
// /dev/disk, and its capacity from statvfs. The drive list reads these; the mount table stays the
// one reader of mountinfo. Thread-safe: stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::platform::mounts {

inline constexpr std::string_view kDiskLinks = "/dev/disk";

// udev writes unsafe bytes of link names as "\xHH" ("USB\x20STICK"); other text unchanged.
std::string unescape_udev_name(std::string_view name);

// The name of the link in `<links>/<kind>` ("by-label", "by-uuid") that resolves to the same file
// as `device` ("/dev/sdb1", "/dev/mapper/x"), unescaped; none when no link does or the folder is
// missing. Touches the disk.
std::optional<std::string> disk_link_name(std::string_view links, std::string_view kind,
                                          std::string_view device);

struct Space {
  uint64_t total = 0;  // capacity in bytes
  uint64_t free = 0;   // bytes free for an unprivileged caller (f_bavail)
};

// statvfs of the mount point; none when it fails. May block for as long as the file system does
// (a network mount whose server is gone).
std::optional<Space> fs_space(const std::string& mount_point);

}  // namespace tolvenar::platform::mounts
