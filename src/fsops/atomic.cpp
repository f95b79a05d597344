/*
 * Writes a file by filling a temporary one beside it and moving that into place, so a reader finds
 * either the old content or the new. The path-based functions go through `write_impl`, which
 * creates and opens the parent folder; `write_atomic_at` starts from a folder already open. Both
 * end in `write_in`, where the order matters: bytes synced, attributes copied, gate asked, name
 * switched, folder synced. A failure before the switch removes the temporary file. A successful
 * write also clears out old leftovers of the same target.
 */
#include "fsops/atomic.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/fs/beneath.h"
#include "platform/fs/meta.h"

namespace tolvenar::fsops {

namespace {

namespace fs = std::filesystem;

// A write may take fewer bytes than asked, so the loop goes on from `done`; a call interrupted by
// a signal is repeated.
Res<void> write_all_sync(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  // Must come before the rename: otherwise a crash could leave the new name pointing at content
  // that never reached the disk.
  if (::fsync(fd) != 0) return fail(os_error_text(errno));
  return {};
}

// A temporary file older than this was left by a process that stopped mid-write; a younger one
// may belong to a write still under way in another process.
constexpr auto kStaleTempAge = std::chrono::minutes(10);

// Removes stale ".<base>.<tag>.tolvenar-part" files of one target, once per target and process
// (temporary names are unique per write, so nothing else would ever reuse them).
void sweep_stale_temps(int dirfd, const std::string& base) {
  static std::mutex mu;
  static std::unordered_set<std::string> swept;  // guarded by mu
  {
    std::lock_guard lock(mu);
    // The target is marked before the scan, so two writers do not scan for it at once, and a scan
    // that fails is not tried again. The lock is released before the folder is read.
    if (!swept.insert(platform::fs::path_of_fd(dirfd) + "/" + base).second) return;
  }
  // Opens the folder anew because `dirfd` may be an O_PATH descriptor, which cannot be read, and
  // because closedir also closes the descriptor it was given, which must not be the caller's.
  int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  const std::string prefix = "." + base + ".";
  const auto now = std::chrono::system_clock::now();
  while (struct dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    // The exact length keeps other targets' files out. For "s.json" the prefix has 8 characters,
    // so a match has 8 + 16 + 14 = 38; a temporary of "s.json.x" starts with the same prefix but
    // is longer.
    if (n.size() != prefix.size() + 16 + kPartSuffix.size() || !n.starts_with(prefix) ||
        !n.ends_with(kPartSuffix))
      continue;
    struct stat st;
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    auto t = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    // A time in the future gives a negative age, so such a file is kept. A failed removal is
    // ignored.
    if (now - t > kStaleTempAge) ::unlinkat(fd, e->d_name, 0);
  }
  ::closedir(d);
}

void sync_folder_fd(int dirfd) {
  // fsync refuses an O_PATH descriptor, so the folder is opened again for reading.
  int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The cloud bits of an entry of an open folder, a final link not followed.
uint32_t cloud_bits_at(int dirfd, const std::string& name) {
  // The /proc path leads a function that takes paths to the open folder itself, even if that has
  // been moved since.
  return platform::fs::read_cloud_bits("/proc/self/fd/" + std::to_string(dirfd) + "/" + name);
}

// Does not close `dirfd`, which stays the caller's. `target` must be a single name, since a slash
// would lead out of the open folder.
Res<void> write_in(int dirfd, const std::string& target, std::string_view bytes, bool replace,
                   const std::function<Res<void>()>* gate = nullptr) {
  if (target.empty() || target == "." || target == ".." || target.find('/') != std::string::npos)
    return fail(tr("Ziel ohne Dateinamen.", "Destination has no file name."));
  const std::string temp = temp_name_for(target);
  // Takes the name back out of the temporary one, as it may have been cut to fit. For "s.json"
  // that is 38 - 1 - 1 - 16 - 14 = 6 bytes from position 1.
  const std::string base = temp.substr(1, temp.size() - 1 - 1 - 16 - kPartSuffix.size());
  struct stat st;
  // `st` is filled in only when this is true, so later uses of it depend on `had`.
  const bool had = replace && ::fstatat(dirfd, target.c_str(), &st, 0) == 0;
  // A read-only target is left alone, as the user marked it.
  if (had && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return fail(os_error_text(EACCES));
  // O_EXCL makes an existing file of that name an error instead of writing into it. Without an old
  // target, the mode is 0666 less the umask.
  int fd = ::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error_text(errno));
  // Takes the error as a value because close and unlinkat may change errno.
  auto cleanup = [&](int err) {
    ::close(fd);
    ::unlinkat(dirfd, temp.c_str(), 0);
    return fail(os_error_text(err));
  };
  if (auto w = write_all_sync(fd, bytes); !w) {
    ::close(fd);
    ::unlinkat(dirfd, temp.c_str(), 0);
    return w;
  }
  if (had) {
    // The new version keeps the target's attributes: its permission bits and its cloud bits.
    if (::fchmod(fd, st.st_mode & 07777) != 0) return cleanup(errno);
    // Done on the temporary file, so the target does not appear under its name without its bits,
    // even briefly.
    if (uint32_t bits = cloud_bits_at(dirfd, target) & platform::fs::kCloudBits) {
      const std::string text = fmt::format("0x{:x}", bits);
      if (::fsetxattr(fd, platform::fs::kCloudXattr, text.data(), text.size(), 0) != 0) return cleanup(errno);
    }
  }
  // The last point at which the write can be called off with the target untouched.
  if (gate) {
    if (auto open = (*gate)(); !open) {
      ::close(fd);
      ::unlinkat(dirfd, temp.c_str(), 0);
      return open;
    }
  }
  if (replace) {
    // Fails when the target is a folder, and the temporary file is then removed.
    if (::renameat(dirfd, temp.c_str(), dirfd, target.c_str()) != 0) return cleanup(errno);
  } else {
    // Checking for the target beforehand would leave a gap in which another writer could create
    // it; here the kernel checks and renames in one step.
    int rc = ::renameat2(dirfd, temp.c_str(), dirfd, target.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {
      // No RENAME_NOREPLACE on this file system: a hard link never replaces either.
      rc = ::linkat(dirfd, temp.c_str(), dirfd, target.c_str(), 0);
      if (rc == 0) ::unlinkat(dirfd, temp.c_str(), 0);
    }
    if (rc != 0) {
      // Saved first, as the cleanup below may overwrite errno.
      int err = errno;
      ::close(fd);
      ::unlinkat(dirfd, temp.c_str(), 0);
      if (err == EEXIST) return fail("exists");
      return fail(os_error_text(err));
    }
  }
  ::close(fd);
  sync_folder_fd(dirfd);
  sweep_stale_temps(dirfd, base);
  return {};
}

Res<void> write_impl(const fs::path& target, std::string_view bytes, bool replace,
                     const std::function<Res<void>()>* gate = nullptr) {
  fs::path name = target.filename();
  // Checked before any folder is created, so a refused target leaves nothing behind.
  if (name.empty() || name == "." || name == "..")
    return fail(tr("Ziel ohne Dateinamen.", "Destination has no file name."));
  fs::path folder = target.parent_path();
  if (auto made = create_folders_synced(folder); !made) return made;
  // From here on the open folder is used rather than its path, so the temporary file and the
  // target stay in the same folder.
  auto dir = platform::fs::open_folder(folder.empty() ? fs::path(".") : folder);
  if (!dir) return fail(os_error_text(dir.error()));
  return write_in(dir->get(), name.string(), bytes, replace, gate);
}

}  // namespace

void sync_folder(const fs::path& folder) {
  int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// Walks up to the first folder that exists, then creates downwards. For a/b/c with only a present,
// `missing` holds a/b/c and a/b, and is worked through from the back.
Res<void> create_folders_synced(const fs::path& folder) {
  if (folder.empty()) return {};
  // The missing tail, outermost first.
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
      break;
    }
    if (errno != ENOENT) return fail(os_error_text(errno));
    missing.push_back(p);
    // The root is its own parent, so without this the loop would not end there.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another thread or process may have created the folder since the check, which is just as
    // good.
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) return fail(os_error_text(errno));
    // The parent of a single relative name is empty, which `sync_folder` takes as the current
    // folder.
    sync_folder(it->parent_path());
  }
  return {};
}

Res<void> write_atomic(const fs::path& target, std::string_view bytes) {
  return write_impl(target, bytes, true);
}

Res<void> write_atomic_gated(const fs::path& target, std::string_view bytes,
                             const std::function<Res<void>()>& gate) {
  return write_impl(target, bytes, true, &gate);
}

Res<void> write_atomic_new(const fs::path& target, std::string_view bytes) {
  return write_impl(target, bytes, false);
}

// Neither creates nor opens a folder: `dirfd` must already refer to one.
Res<void> write_atomic_at(int dirfd, const std::string& name, std::string_view bytes, bool replace) {
  return write_in(dirfd, name, bytes, replace);
}

}  // namespace tolvenar::fsops
