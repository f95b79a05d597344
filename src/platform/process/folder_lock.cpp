/*
 * Takes a non-blocking exclusive flock on a folder's ".lock" file and hands it out as a shared
 * object whose destructor gives it up. A map of weak references under one mutex lets a second
 * caller in this process get the living lock, without the map keeping it alive. When another
 * process has the lock, the file's first line is parsed to name the holder.
 */
#include "platform/process/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <system_error>

namespace tolvenar::platform::process {

namespace fs = std::filesystem;

// The constructor is private, so std::make_shared could not reach it; this friend calls new
// itself.
struct FolderLockAccess {
  static std::shared_ptr<FolderLock> make(fs::path folder, int fd) {
    return std::shared_ptr<FolderLock>(new FolderLock(std::move(folder), fd));
  }
};

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

namespace {

std::mutex g_mu;
std::map<fs::path, std::weak_ptr<FolderLock>> g_taken;  // guarded by g_mu

// Splits the first line at its last space: "alpha 4242" gives host "alpha" and pid 4242. An empty
// file, a missing space or characters after the number give an empty holder.
LockHolder read_holder(int fd) {
  char buf[512];
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  LockHolder h;
  if (n <= 0) return h;
  std::string_view text(buf, static_cast<size_t>(n));
  if (auto nl = text.find('\n'); nl != std::string_view::npos) text = text.substr(0, nl);
  const size_t space = text.rfind(' ');
  if (space == std::string_view::npos) return h;
  long pid = 0;
  auto [end, ec] = std::from_chars(text.data() + space + 1, text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size()) return h;
  h.host = std::string(text.substr(0, space));
  h.pid = static_cast<pid_t>(pid);
  return h;
}

}  // namespace

std::expected<std::shared_ptr<FolderLock>, LockHolder> lock_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::path key = fs::weakly_canonical(folder, ec);
  if (ec) key = folder;
  std::lock_guard lock(g_mu);
  // flock treats a second open of the file as a rival even within one process, so a living lock
  // must be found here first.
  if (auto it = g_taken.find(key); it != g_taken.end())
    if (auto mine = it->second.lock()) return mine;
  const fs::path file = key / ".lock";
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A read-only folder: its lock file, where there is one, still tells of another holder.
  if (fd < 0) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) {
      LockHolder holder = read_holder(fd);
      ::close(fd);
      return std::unexpected(std::move(holder));
    }
    ::close(fd);  // a file system without locks
    fd = -1;
  }
  if (fd >= 0) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    const std::string line = std::string(host) + " " + std::to_string(::getpid()) + "\n";
    // Truncated first, so that a shorter line leaves no tail of the previous holder's.
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, line.data(), line.size(), 0);
  }
  // fd may be -1 here: the caller still gets an object, with held() false.
  auto taken = FolderLockAccess::make(key, fd);
  g_taken[key] = taken;
  return taken;
}

}  // namespace tolvenar::platform::process
