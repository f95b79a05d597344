// Opening paths below an open folder without ever leaving it, so that a link swapped in by
// another process between a check and the use cannot lead a read or a write out of the folder:
// openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS, or, where the kernel lacks it, a walk
// component by component with O_NOFOLLOW (which follows no link at all). The callers pass paths
// whose links they have resolved already, so a link met on the way means the disk changed.
// Thread-safe: stateless apart from remembering that the kernel lacks openat2.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvenar::platform::fs {

// An owned descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// kWalk forces the component walk (kernels without openat2, and its tests).
enum class Resolve { kAuto, kWalk };

// Opens `rel` ("/"-separated, relative; "" is the folder itself) below the open folder `dirfd`
// with `flags` (O_CLOEXEC is added). A ".." that climbs above `dirfd`, an absolute link, or a
// link whose target lies outside fails with EXDEV (openat2) or ELOOP/ENOTDIR (walk); the walk
// also refuses links that stay inside. The error is the errno value.
std::expected<UniqueFd, int> open_beneath(int dirfd, std::string_view rel, int flags, mode_t mode = 0,
                                          Resolve how = Resolve::kAuto);

// Creates the missing folders of `rel` below `dirfd` (no link followed on the way, each new
// folder's parent synced) and opens the last one (O_PATH | O_DIRECTORY).
std::expected<UniqueFd, int> make_folders_beneath(int dirfd, std::string_view rel,
                                                  Resolve how = Resolve::kAuto);

// Opens a folder by its absolute path (O_PATH | O_DIRECTORY, links followed): the anchor.
std::expected<UniqueFd, int> open_folder(const std::filesystem::path& path);

// A file opened below a folder, with a path that names the open file itself
// ("/proc/<pid>/fd/<n>"): readers that take a path, in this process or in a child of it, read
// what was opened, whatever another process put at the name since. Valid while `fd` is open.
struct HeldFile {
  UniqueFd fd;
  std::string path;
};

// Opens `rel` below the folder `place` (`flags` as for open_beneath, O_NOFOLLOW added) and
// gives it with its descriptor path; the error is the errno value.
std::expected<HeldFile, int> hold_beneath(const std::filesystem::path& place, std::string_view rel,
                                          int flags);

// The path a descriptor names now ("/proc/self/fd/N" read back); empty when unknown.
std::string path_of_fd(int fd);

}  // namespace tolvenar::platform::fs
