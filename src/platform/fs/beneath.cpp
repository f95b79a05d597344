/*
 * Opens and creates paths below a held folder descriptor. open_beneath is the centre: it asks the
 * kernel through openat2 and turns to walk() once the kernel has answered ENOSYS, which a
 * process-wide flag remembers. make_folders_beneath calls it for one component at a time, and
 * hold_beneath pairs its result with a /proc path. Failures travel as errno values, descriptors as
 * UniqueFd.
 */
#include "platform/fs/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace tolvenar::platform::fs {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // Without this check a self-move would close the descriptor and then keep its dead number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

std::atomic<bool> no_openat2{false};

// Splits at "/" and drops empty and "." parts: "a//./b/" gives "a", "b". A ".." is kept for the
// callers to refuse. The parts are views, so the text behind `rel` must outlive them.
std::vector<std::string_view> components(std::string_view rel) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view c = rel.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(c);
    i = j + 1;
  }
  return out;
}

// Opens one name per step because O_NOFOLLOW guards only the last component of a path. Any ".." is
// refused beforehand, even one that would stay inside.
std::expected<UniqueFd, int> walk(int dirfd, std::string_view rel, int flags, mode_t mode) {
  auto parts = components(rel);
  for (auto c : parts)
    if (c == "..") return std::unexpected(EXDEV);
  if (parts.empty()) {
    // The folder itself: reopen it with the asked flags.
    int fd = ::openat(dirfd, ".", (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(errno);
    return UniqueFd(fd);
  }
  UniqueFd held;
  int cur = dirfd;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string name(parts[i]);
    int fd = ::openat(cur, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    // Closes the previous folder only now that the next one has been opened through it. The
    // caller's `dirfd` is never owned here.
    held = UniqueFd(fd);
    cur = fd;
  }
  std::string last(parts.back());
  int fd = ::openat(cur, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno);
  if (flags & O_PATH) {
    // O_PATH | O_NOFOLLOW opens a link itself: refuse it like any other link.
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISLNK(st.st_mode)) {
      ::close(fd);
      return std::unexpected(ELOOP);
    }
  }
  return UniqueFd(fd);
}

}  // namespace

std::expected<UniqueFd, int> open_beneath(int dirfd, std::string_view rel, int flags, mode_t mode,
                                          Resolve how) {
  // The system calls take C strings: a path would be cut at the NUL and name something else.
  if (rel.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
  if (how == Resolve::kAuto && !no_openat2.load(std::memory_order_relaxed)) {
    std::string path = components(rel).empty() ? std::string(".") : std::string(rel);
    struct open_how oh {};
    oh.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 rejects a non-zero mode when no creating flag is set, whereas openat ignores it.
    oh.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    oh.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int tries = 0; tries < 8; ++tries) {
      long fd = ::syscall(SYS_openat2, dirfd, path.c_str(), &oh, sizeof oh);
      if (fd >= 0) return UniqueFd(static_cast<int>(fd));
      // EAGAIN: a rename raced the lookup; the kernel asks for a retry.
      if (errno == EAGAIN || errno == EINTR) continue;
      if (errno != ENOSYS) return std::unexpected(errno);
      no_openat2.store(true, std::memory_order_relaxed);
      break;
    }
    // The flag still being false means that all eight tries were used up, not that the call is
    // absent; the limit keeps endless renames from holding the caller.
    if (!no_openat2.load(std::memory_order_relaxed)) return std::unexpected(EAGAIN);
  }
  return walk(dirfd, rel, flags, mode);
}

std::expected<UniqueFd, int> make_folders_beneath(int dirfd, std::string_view rel, Resolve how) {
  auto parts = components(rel);
  auto here = open_beneath(dirfd, "", O_PATH | O_DIRECTORY, 0, how);
  if (!here) return here;
  UniqueFd cur = std::move(*here);
  for (auto c : parts) {
    if (c == "..") return std::unexpected(EXDEV);
    std::string name(c);
    auto next = open_beneath(cur.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW, 0, how);
    if (!next && next.error() == ENOENT) {
      // EEXIST means another process was faster; the second open below then checks that its entry
      // is a folder and no link. The parent is reopened for reading to sync it, since fsync
      // refuses O_PATH descriptors.
      if (::mkdirat(cur.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
      // The new entry must survive a crash together with what is later written into it.
      if (auto sync = open_beneath(cur.get(), "", O_RDONLY | O_DIRECTORY, 0, how)) ::fsync(sync->get());
      next = open_beneath(cur.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW, 0, how);
    }
    if (!next) return std::unexpected(next.error() == ELOOP ? ENOTDIR : next.error());
    cur = std::move(*next);
  }
  return cur;
}

std::expected<UniqueFd, int> open_folder(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

std::expected<HeldFile, int> hold_beneath(const std::filesystem::path& place, std::string_view rel,
                                          int flags) {
  auto anchor = open_folder(place);
  if (!anchor) return std::unexpected(anchor.error());
  auto fd = open_beneath(anchor->get(), rel, flags | O_NOFOLLOW);
  if (!fd) return std::unexpected(fd.error());
  // Uses the process number, not "self": in a child "self" would mean the child, where O_CLOEXEC
  // has closed the descriptor after an exec. Process 1234 with descriptor 7 gives
  // "/proc/1234/fd/7".
  std::string path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd->get());
  return HeldFile{std::move(*fd), std::move(path)};
}

std::string path_of_fd(int fd) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? std::string() : p.string();
}

}  // namespace tolvenar::platform::fs
