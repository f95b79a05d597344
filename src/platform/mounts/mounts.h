// The mount table: every mounted file system of the process (from /proc/self/mountinfo) with its
// mount point, device, file-system type and source, and the kind of drive it stands for: fixed,
// removable, network, optical, RAM or pseudo. The recycle bin asks it which mount holds a path
// and whether that mount may have a trash; drives and the network-path test read the same kinds,
// so there is one table of network file-system types (`is_network_fs_type`).
// Uses only the C library and the kernel; knows nothing of the application.
// Thread-safe: a MountTable is immutable once built; the functions are stateless.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::platform::mounts {

enum class MountKind { kFixed, kRemovable, kNetwork, kOptical, kRam, kPseudo };

std::string_view mount_kind_name(MountKind kind);  // "fixed", "removable", …

struct Mount {
  std::string mount_point;  // unescaped ("\040" is a blank)
  std::string root;         // the part of the file system mounted there ("/" for a whole one)
  uint32_t major = 0, minor = 0;
  std::string fs_type;  // "ext4", "nfs4", "fuse.sshfs"
  std::string source;   // "/dev/sda1", "server:/export", "tmpfs"
  bool read_only = false;
  MountKind kind = MountKind::kFixed;
};

// Whether the block device major:minor is removable media (sysfs "removable" of the disk).
using RemovableProbe = std::function<bool(uint32_t major, uint32_t minor)>;

// Removable media: /sys/dev/block/<major>:<minor>/removable (or that of the whole disk for a
// partition) reads 1, or the device sits below a USB port (sticks and card readers that report 0).
bool sysfs_removable(uint32_t major, uint32_t minor);
// The same below another sysfs root (tests).
bool sysfs_removable_at(std::string_view sys, uint32_t major, uint32_t minor);

// File systems reached over a network: NFS, SMB/CIFS, sshfs, WebDAV, AFS, Ceph, GlusterFS, 9P …
bool is_network_fs_type(std::string_view fs_type);

// The kind of a mount from its type and source; `removable` is asked only for block devices.
MountKind classify_mount(std::string_view fs_type, std::string_view source, uint32_t major, uint32_t minor,
                         const RemovableProbe& removable);

class MountTable {
 public:
  MountTable() = default;
  explicit MountTable(std::vector<Mount> mounts) : mounts_(std::move(mounts)) {}

  // Parses mountinfo text; lines that do not have the documented fields are skipped.
  static MountTable parse(std::string_view mountinfo, const RemovableProbe& removable = sysfs_removable);
  // The current table of this process; an unreadable mountinfo gives an empty table.
  static MountTable load();

  const std::vector<Mount>& mounts() const { return mounts_; }

  // The mount holding the absolute, resolved path `path`: the last-mounted entry whose mount point
  // is the longest leading run of components (so the mount stacked on top wins). None for an
  // empty table or a relative path.
  const Mount* find(std::string_view path) const;

 private:
  std::vector<Mount> mounts_;  // in mountinfo order (mount order)
};

// "\040" → " ", "\011" → tab, "\012" → line feed, "\134" → "\"; other text unchanged.
std::string unescape_mount_field(std::string_view field);

}  // namespace tolvenar::platform::mounts

namespace tolvenar::platform::mounts {

// The process's mount table, read again only after the kernel reported a change of it (poll on
// /proc/self/mountinfo), so asking per file operation costs one poll. Thread-safe.
class CurrentMounts {
 public:
  CurrentMounts();
  ~CurrentMounts();
  CurrentMounts(const CurrentMounts&) = delete;
  CurrentMounts& operator=(const CurrentMounts&) = delete;

  std::shared_ptr<const MountTable> get();

 private:
  std::mutex mu_;
  int fd_ = -1;                              // guarded by mu_
  std::shared_ptr<const MountTable> table_;  // guarded by mu_
};

}  // namespace tolvenar::platform::mounts
