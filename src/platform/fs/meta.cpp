#include "platform/fs/meta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace tolvenar::platform::fs {

uint64_t ms_since_1970(Timestamp t) {
  if (t.sec < 0) return 0;
  return static_cast<uint64_t>(t.sec) * 1000u + t.nsec / 1'000'000u;
}

uint32_t attributes_for(FileType type, std::string_view name, uint32_t mode, uint32_t cloud_bits) {
  uint32_t a = cloud_bits & kCloudBits;
  if (!name.empty() && name.front() == '.') a |= kAttrHidden;
  switch (type) {
    case FileType::kFolder:
      a |= kAttrDirectory;
      break;
    case FileType::kSymlink:
      a |= kAttrReparsePoint;
      break;
    case FileType::kOther:
      a |= kAttrDevice;
      break;
    case FileType::kFile:
      if ((mode & 0222) == 0) a |= kAttrReadOnly;
      break;
  }
  return a;
}

namespace {

uint32_t parse_bits(const char* text, size_t n) {
  std::string s(text, n);
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 0);
  if (end == s.c_str()) return 0;
  return static_cast<uint32_t>(v) & kCloudBits;
}

FileType type_of(uint32_t mode) {
  if (S_ISDIR(mode)) return FileType::kFolder;
  if (S_ISLNK(mode)) return FileType::kSymlink;
  if (S_ISREG(mode)) return FileType::kFile;
  return FileType::kOther;
}

std::atomic<bool> no_xattr_at{false};

// The cloud attribute of `name` relative to `dirfd`: the entry's own folder is not looked up again
// by its full path, so a listing costs one path walk less per entry. -1 with ENOSYS on kernels
// without the call.
ssize_t xattr_at(int dirfd, const char* name, int at_flags, char* buf, size_t size) {
  if (no_xattr_at.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  constexpr long kGetxattrat = 464;  // the same number on every architecture
  struct {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
  } args{reinterpret_cast<uintptr_t>(buf), static_cast<uint32_t>(size), 0};
  long n =
      ::syscall(kGetxattrat, dirfd, name, static_cast<unsigned>(at_flags), kCloudXattr, &args, sizeof args);
  if (n < 0 && errno == ENOSYS) no_xattr_at.store(true, std::memory_order_relaxed);
  return n;
}

std::expected<FileMeta, int> from_statx(int dirfd, const char* name, int flags,
                                        const std::filesystem::path& full, std::string_view base_name) {
  struct statx sx;
  if (::statx(dirfd, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return std::unexpected(errno);
  FileMeta m;
  m.mode = sx.stx_mode;
  m.type = type_of(sx.stx_mode);
  m.size = m.type == FileType::kFolder ? 0 : sx.stx_size;
  m.on_disk = sx.stx_blocks * 512u;
  m.modified = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  if (sx.stx_mask & STATX_BTIME) m.created = Timestamp{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
  m.device = uint64_t(sx.stx_dev_major) << 32 | sx.stx_dev_minor;
  m.inode = sx.stx_ino;
  uint32_t cloud = 0;
  // The system keeps user attributes on files and folders only: for other entries it answers
  // "none" without asking the file system.
  if (m.type == FileType::kFile || m.type == FileType::kFolder) {
    char buf[32];
    ssize_t n = xattr_at(dirfd, name, flags & AT_SYMLINK_NOFOLLOW, buf, sizeof buf);
    // EPERM too: a system-call filter may refuse a call it does not know.
    if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
      // Through the folder's own link in /proc where the caller gave no full path.
      const std::string path = !full.empty() || dirfd == AT_FDCWD
                                   ? full.string()
                                   : "/proc/self/fd/" + std::to_string(dirfd) + "/" + name;
      n = (flags & AT_SYMLINK_NOFOLLOW) ? ::lgetxattr(path.c_str(), kCloudXattr, buf, sizeof buf)
                                        : ::getxattr(path.c_str(), kCloudXattr, buf, sizeof buf);
    }
    if (n > 0) cloud = parse_bits(buf, static_cast<size_t>(n));
  }
  m.attributes = attributes_for(m.type, base_name, m.mode, cloud);
  if (m.type == FileType::kSymlink) m.reparse_tag = kReparseTagSymlink;
  return m;
}

}  // namespace

std::filesystem::path real_path_of(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  std::vector<std::filesystem::path> names;
  while (true) {
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(p, ec);
    if (!ec) {
      for (auto it = names.rbegin(); it != names.rend(); ++it) real /= *it;
      return real;
    }
    if (!p.has_filename() || !p.has_parent_path() || p.parent_path() == p) return path;
    names.push_back(p.filename());
    p = p.parent_path();
  }
}

uint32_t read_cloud_bits(const std::filesystem::path& path) {
  char buf[32];
  ssize_t n = ::lgetxattr(path.c_str(), kCloudXattr, buf, sizeof buf);
  if (n <= 0) return 0;
  return parse_bits(buf, static_cast<size_t>(n));
}

uint32_t read_cloud_bits_of_fd(int fd) {
  char buf[32];
  // Through the descriptor's own link in /proc: works for O_PATH descriptors too.
  ssize_t n = ::getxattr(("/proc/self/fd/" + std::to_string(fd)).c_str(), kCloudXattr, buf, sizeof buf);
  if (n <= 0) return 0;
  return parse_bits(buf, static_cast<size_t>(n));
}

namespace {

std::string cloud_bits_text(uint32_t bits) {
  char b[16];
  int n = std::snprintf(b, sizeof b, "%x", bits);
  return "0x" + std::string(b, static_cast<size_t>(n));
}

}  // namespace

int write_cloud_bits(const std::filesystem::path& path, uint32_t bits) {
  bits &= kCloudBits;
  if (bits == 0) {
    if (::lremovexattr(path.c_str(), kCloudXattr) != 0 && errno != ENODATA) return errno;
    return 0;
  }
  std::string text = cloud_bits_text(bits);
  if (::lsetxattr(path.c_str(), kCloudXattr, text.data(), text.size(), 0) != 0) return errno;
  return 0;
}

int write_cloud_bits_of_fd(int fd, uint32_t bits) {
  bits &= kCloudBits;
  // Through the descriptor's own link in /proc, as the read: O_PATH descriptors too.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (bits == 0) {
    if (::removexattr(path.c_str(), kCloudXattr) != 0 && errno != ENODATA) return errno;
    return 0;
  }
  std::string text = cloud_bits_text(bits);
  if (::setxattr(path.c_str(), kCloudXattr, text.data(), text.size(), 0) != 0) return errno;
  return 0;
}

std::expected<FileMeta, int> stat_path(const std::filesystem::path& path, bool follow) {
  std::string base = path.filename().string();
  return from_statx(AT_FDCWD, path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, path, base);
}

std::expected<FileMeta, int> stat_entry(int dirfd, const char* name, const std::filesystem::path& full_path) {
  return from_statx(dirfd, name, AT_SYMLINK_NOFOLLOW, full_path, name);
}

}  // namespace tolvenar::platform::fs
