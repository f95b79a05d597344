/*
 * Serves a folder on disk: reads come from shared read-only maps, and small files are replaced
 * whole by writing a temporary file and renaming it. Files written through a sink are not synced
 * one by one; on termination their descriptors go to a shared pool, which `sync_directory` syncs
 * together with the folder. A sink-written file is therefore durable only after that call, while
 * `atomic_write` returns success with its file and folder already synced. Copies of a directory
 * share the map cache, the pool and the watcher through one inner object.
 */
#include "skarnel/directory/mmap_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "skarnel/common/log.h"

namespace skarnel::directory {

namespace {

constexpr std::string_view kTarget = "skarnel::directory::mmap_directory";

void log_path(std::string_view what, std::string_view path) {
  if (log_enabled(LogLevel::Debug))
    log(LogLevel::Debug, kTarget, fmt::format("{} {}", what, debug_path(path)));
}

// Reads `errno`, so it must run before `close` or another call that may change it.
IoError last_error(std::string_view context = {}) { return IoError::from_errno(errno, context); }

// A read-only map of a whole file.
struct Mmap {
  // Must be a successful map of at least one byte, as the destructor unmaps it. Copying is deleted
  // so that this happens once.
  void* addr = nullptr;
  size_t len = 0;
  Mmap(void* a, size_t n) : addr(a), len(n) {}
  Mmap(const Mmap&) = delete;
  ~Mmap() { ::munmap(addr, len); }
  const uint8_t* data() const { return static_cast<const uint8_t*>(addr); }
  uint64_t size() const { return len; }
};

// Syncs `fds` at once, on up to kSyncThreads threads: the file system commits its journal for
// all of them together, where one fsync after another waited for the disk each time. Entry i of
// the result is fd i's errno, 0 when it synced.
std::vector<int> fsync_together(std::span<const int> fds) {
  // The calling thread is one of the eight: 3 descriptors start 2 helpers, 20 start 7, and none or
  // one starts no helper.
  constexpr size_t kSyncThreads = 8;
  // Sized up front, and an index is written only by the thread that drew it, so the entries need
  // no lock.
  std::vector<int> errors(fds.size(), 0);
  std::atomic<size_t> next{0};
  auto take = [&] {
    // `fetch_add` gives out an index once; a thread stops when it draws one past the end. `errno`
    // belongs to the thread, so its value is stored here for the caller.
    for (size_t i = next.fetch_add(1); i < fds.size(); i = next.fetch_add(1))
      if (::fsync(fds[i]) != 0) errors[i] = errno;
  };
  {
    // The helpers are joined when this block ends, before `errors` is returned and the counter
    // they use goes away.
    std::vector<std::jthread> helpers;
    try {
      for (size_t t = 1; t < std::min(fds.size(), kSyncThreads); ++t) helpers.emplace_back(take);
    } catch (const std::system_error&) {
      // No thread to be had: the ones there are, this one among them, sync the rest.
    }
    take();
  }
  return errors;
}

// Files terminated since the last `sync_directory`, still open. Syncing them together just before
// the folder lets the file system commit its journal once for all of a commit's files, where one
// fsync per file as each is finished paid a journal commit each time.
class UnsyncedFiles {
 public:
  // Files still waiting are synced and closed here; there is no caller left to take an error.
  ~UnsyncedFiles() { (void)sync_all(); }
  IoResult<void> add(int fd) {
    // Lock order is `sync_mu_`, then `mu_`. Taking the first one here makes `add` wait while a
    // sync is running.
    std::lock_guard sync(sync_mu_);
    {
      std::lock_guard lock(mu_);
      fds_.push_back(fd);
      // Bulk indexing without a commit must not pile up descriptors.
      if (fds_.size() < kMaxHeld) return {};
    }
    // Reached when the new descriptor is the 64th: the terminating caller syncs the whole batch
    // itself and gets its error. The folder is not part of it.
    return sync_locked(nullptr);
  }
  // Held for the whole sync: a caller that returns has every file terminated before its call on
  // stable storage, even one another caller was syncing. With `folder`, that folder is synced in
  // the same batch; a file's failure is reported before the folder's.
  IoResult<void> sync_all(const std::string* folder = nullptr) {
    std::lock_guard sync(sync_mu_);
    return sync_locked(folder);
  }

 private:
  // The caller holds `sync_mu_`. Takes over the waiting descriptors and closes them whether or not
  // their sync worked.
  IoResult<void> sync_locked(const std::string* folder) {
    std::vector<int> due;
    {
      std::lock_guard lock(mu_);
      due.swap(fds_);
    }
    // Entries below `files` are files; the folder, if it could be opened, sits at index `files`.
    const size_t files = due.size();
    std::optional<IoError> folder_failed;
    if (folder) {
      const int fd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        // Only noted for now, so that the files are still synced.
        folder_failed = last_error(*folder);
      } else {
        due.push_back(fd);
      }
    }
    const std::vector<int> errors = fsync_together(due);
    for (size_t i = 0; i < due.size(); ++i) {
      if (errors[i] != 0) {
        // The failure happened on whichever thread ran the sync, so its number is put back for
        // `last_error` to read.
        errno = errors[i];
        // Keeps the first failure and is not cleared afterwards, so later syncs go on reporting
        // it.
        if (i < files && !failed_) failed_ = last_error("fsync");
        if (i >= files) folder_failed = last_error(*folder);
      }
      ::close(due[i]);
    }
    // A file whose sync failed may be lost: no later sync may claim the folder durable.
    if (failed_) return std::unexpected(*failed_);
    // Unlike a file's failure this one is not kept, so the next call can succeed.
    if (folder_failed) return std::unexpected(std::move(*folder_failed));
    return {};
  }

  static constexpr size_t kMaxHeld = 64;
  std::mutex sync_mu_;
  std::mutex mu_;
  std::vector<int> fds_;           // guarded by mu_
  std::optional<IoError> failed_;  // guarded by sync_mu_
};

// Owns the descriptor until `terminate` passes it to the pool; from then on the pool closes it.
class PlainFileWriter final : public FileSink {
 public:
  PlainFileWriter(int fd, std::shared_ptr<UnsyncedFiles> unsynced)
      : fd_(fd), unsynced_(std::move(unsynced)) {}
  ~PlainFileWriter() override {
    // Still open only if `terminate` was not called; the file is then closed without being handed
    // over for syncing.
    if (fd_ >= 0) ::close(fd_);
  }

  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) return std::unexpected(last_error());
    // May be less than was asked for; the caller has to write the rest.
    return static_cast<size_t>(n);
  }
  IoResult<void> flush() override { return {}; }
  // Writeback starts now; the file is durable after the directory's next `sync_directory`, which
  // comes before any meta.json names it.
  IoResult<void> terminate() override {
    (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    // Setting `fd_` to -1 keeps the destructor from closing a descriptor the pool now owns.
    return unsynced_->add(std::exchange(fd_, -1));
  }

 private:
  int fd_;
  std::shared_ptr<UnsyncedFiles> unsynced_;
};

// The lock belongs to the open descriptor, so closing it releases the lock; the lock file itself
// stays in the folder.
struct LockFileGuard {
  LockFileGuard(std::string p, int f) : path(std::move(p)), fd(f) {}
  LockFileGuard(const LockFileGuard&) = delete;
  std::string path;
  int fd;
  ~LockFileGuard() {
    log_path("Releasing lock", path);
    ::close(fd);
  }
};

IoResult<void> fsync_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error(folder));
  int rc = ::fsync(fd);
  // Built before `close`, which may change `errno`.
  IoError err = rc != 0 ? last_error(folder) : IoError{};
  ::close(fd);
  if (rc != 0) return std::unexpected(std::move(err));
  return {};
}

// ".tmp" and six letters or digits, ten characters in all. `remove_atomic_write_leftovers`
// recognizes exactly this shape, so change both together.
std::string random_temp_name() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name.push_back(kChars[rng() % 62]);
  return name;
}

IoResult<void> write_fd_all(int fd, std::span<const uint8_t> data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error(path));
    }
    // A write may take only part of the data: if 4 of 10 bytes went out, the loop goes on with the
    // last 6.
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

struct MmapDirectory::Inner {
  // The watcher's path is built from `root_path`, which works because that member is declared
  // first.
  Inner(std::string root, std::chrono::milliseconds poll)
      : root_path(std::move(root)), watcher(root_path + "/meta.json", poll) {}
  ~Inner() { watcher.stop(); }

  const std::string root_path;
  mutable std::mutex cache_mu;
  // Weak pointers, so the cache does not keep a file mapped once its last reader is gone.
  mutable std::unordered_map<std::string, std::weak_ptr<const Mmap>> cache;  // guarded by cache_mu
  mutable FileWatcher watcher;
  // Shared with the sinks, which may outlive the directory and still hand over their descriptors.
  const std::shared_ptr<UnsyncedFiles> unsynced = std::make_shared<UnsyncedFiles>();
};

std::expected<MmapDirectory, OpenDirectoryError> MmapDirectory::open(
    const std::string& path, std::chrono::milliseconds poll_interval) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR means that a parent in the path is a file: with a file "f", "f/x" does not exist,
    // whereas "f" itself ends up as not a directory below.
    if (errno == ENOENT || errno == ENOTDIR) return std::unexpected(OpenDirectoryError::does_not_exist(path));
    return std::unexpected(OpenDirectoryError::io_error(last_error(), path));
  }
  // Resolves links and relative parts once, so a later change of the working directory does not
  // move the root. The buffer comes from `malloc` and is freed below.
  char* canonical = ::realpath(path.c_str(), nullptr);
  if (!canonical) return std::unexpected(OpenDirectoryError::io_error(last_error(), path));
  std::string root(canonical);
  std::free(canonical);
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(OpenDirectoryError::not_a_directory(path));
  return MmapDirectory(std::make_shared<Inner>(std::move(root), poll_interval));
}

std::unique_ptr<Directory> MmapDirectory::box_clone() const { return std::make_unique<MmapDirectory>(*this); }

std::string MmapDirectory::debug_string() const {
  return fmt::format("MmapDirectory({})", debug_path(root_path()));
}

const std::string& MmapDirectory::root_path() const { return inner_->root_path; }

std::string MmapDirectory::full_path(std::string_view path) const {
  std::string out = inner_->root_path;
  // Avoids a doubled slash when the root is "/": "a" becomes "/a".
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(path);
  return out;
}

size_t MmapDirectory::cached_maps_for_test() const {
  std::lock_guard lock(inner_->cache_mu);
  size_t n = 0;
  // Entries whose map is already gone do not count.
  for (const auto& [k, v] : inner_->cache) n += !v.expired();
  return n;
}

std::expected<std::shared_ptr<const FileHandle>, OpenReadError> MmapDirectory::get_file_handle(
    std::string_view path) const {
  log_path("Open Read", path);
  const std::string full = full_path(path);
  // Held through opening and mapping, so that two readers of one path cannot both miss and map it
  // twice.
  std::lock_guard lock(inner_->cache_mu);
  auto it = inner_->cache.find(full);
  if (it != inner_->cache.end()) {
    // `lock` comes back empty if the last reader has dropped the map; the entry is then removed
    // and the file mapped anew.
    if (auto map = it->second.lock()) return slab_file_handle(SlabRef::from_owner(std::move(map)));
    inner_->cache.erase(it);
  }
  int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::unexpected(OpenReadError::file_does_not_exist(full));
    return std::unexpected(OpenReadError::io_error(last_error(), full));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    IoError e = last_error();
    ::close(fd);
    return std::unexpected(OpenReadError::io_error(std::move(e), full));
  }
  // `mmap` refuses a length of zero, so an empty file gets shared empty bytes and no cache entry.
  if (st.st_size == 0) {
    ::close(fd);
    return slab_file_handle(empty_shared_bytes());
  }
  // The map stays valid after the descriptor is closed and after the file is unlinked, so readers
  // may go on while it is deleted.
  void* addr = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  IoError map_error = addr == MAP_FAILED ? last_error() : IoError{};
  ::close(fd);
  if (addr == MAP_FAILED) return std::unexpected(OpenReadError::io_error(std::move(map_error), full));
  auto map = std::make_shared<const Mmap>(addr, static_cast<size_t>(st.st_size));
  inner_->cache[full] = map;
  return slab_file_handle(SlabRef::from_owner(std::move(map)));
}

std::expected<void, FileDeleteError> MmapDirectory::delete_file(std::string_view path) const {
  if (::unlink(full_path(path).c_str()) != 0) {
    // Told apart from other failures because garbage collection treats a missing file as deleted.
    if (errno == ENOENT)
      return std::unexpected(FileDeleteError{FileDeleteError::Kind::FileDoesNotExist, std::string(path), {}});
    return std::unexpected(FileDeleteError{FileDeleteError::Kind::IoError, std::string(path),
                                           std::make_shared<const IoError>(last_error())});
  }
  return {};
}

std::expected<bool, OpenReadError> MmapDirectory::exists(std::string_view path) const {
  struct stat st;
  if (::stat(full_path(path).c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(OpenReadError::io_error(last_error(), std::string(path)));
}

std::expected<std::unique_ptr<BufferedFileSink>, OpenWriteError> MmapDirectory::open_write(
    std::string_view path) const {
  log_path("Open Write", path);
  // O_EXCL makes creation fail on an existing name, so a sink cannot overwrite a file.
  int fd = ::open(full_path(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return std::unexpected(OpenWriteError::file_already_exists(std::string(path)));
    return std::unexpected(OpenWriteError::io_error(last_error(), std::string(path)));
  }
  return std::make_unique<BufferedFileSink>(std::make_unique<PlainFileWriter>(fd, inner_->unsynced));
}

// Opens the file afresh rather than using the map cache. If the file is replaced by a rename
// meanwhile, the open descriptor still reads the old one to its end, so the result is one whole
// version.
std::expected<std::vector<uint8_t>, OpenReadError> MmapDirectory::atomic_read(std::string_view path) const {
  int fd = ::open(full_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::unexpected(OpenReadError::file_does_not_exist(std::string(path)));
    return std::unexpected(OpenReadError::io_error(last_error(), std::string(path)));
  }
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      IoError e = last_error();
      ::close(fd);
      return std::unexpected(OpenReadError::io_error(std::move(e), std::string(path)));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

IoResult<void> MmapDirectory::atomic_write(std::string_view path, std::span<const uint8_t> data) const {
  log_path("Atomic Write", path);
  const std::string full = full_path(path);
  const size_t slash = full.rfind('/');
  if (slash == std::string::npos) {
    return std::unexpected(IoError{IoErrorKind::InvalidInput, std::nullopt,
                                   fmt::format("Path {} does not have parent directory.", debug_path(full))});
  }
  // The temporary file goes beside its target, since a rename works only within one file system.
  // "/data/idx/meta.json" gives "/data/idx", and "/meta.json" gives "/".
  const std::string folder = slash == 0 ? "/" : full.substr(0, slash);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 65536; ++attempt) {
    temp = folder + "/" + random_temp_name();
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) break;
    // Only a name already taken is worth another try; other errors would come back with a new name
    // as well.
    if (errno != EEXIST) return std::unexpected(last_error(temp));
  }
  if (fd < 0) {
    return std::unexpected(IoError{IoErrorKind::AlreadyExists, std::nullopt,
                                   fmt::format("too many temporary files exist in {}", debug_path(folder))});
  }
  // Removes the temporary file and closes it if still open. The error is built by the caller
  // before these calls can change `errno`.
  auto fail = [&](IoError e) -> IoResult<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  };
  if (auto w = write_fd_all(fd, data, temp); !w) return fail(w.error());
  // Must come before the rename, or a crash could leave the final name on a file whose content did
  // not reach the disk.
  if (::fsync(fd) != 0) return fail(last_error(temp));
  ::close(fd);
  // Tells `fail` that the descriptor is already closed.
  fd = -1;
  // Replaces an existing target in one step, so a reader finds either the old content or the new.
  if (::rename(temp.c_str(), full.c_str()) != 0) return fail(last_error(full));
  // The rename survives a crash only once the folder is synced.
  return fsync_folder(folder);
}

IoResult<void> MmapDirectory::sync_directory() const {
  return inner_->unsynced->sync_all(&inner_->root_path);
}

// Looks at the root folder only. It must not run while an `atomic_write` is under way there: that
// temporary file matches too, and without it the rename would fail.
IoResult<std::vector<std::string>> MmapDirectory::remove_atomic_write_leftovers() const {
  DIR* d = ::opendir(inner_->root_path.c_str());
  if (!d) return std::unexpected(last_error(inner_->root_path));
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    // Exactly the names `random_temp_name` makes.
    if (name.size() != 10 || !name.starts_with(".tmp")) continue;
    // The cast is needed because `isalnum` is undefined for negative values.
    if (std::all_of(name.begin() + 4, name.end(),
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
      names.emplace_back(name);
  }
  ::closedir(d);
  // Deleting starts after the listing is closed, so the folder does not change while it is read.
  std::vector<std::string> removed;
  for (const auto& n : names) {
    // A name that has vanished meanwhile counts as removed; another failure is logged and the rest
    // are still tried.
    if (::unlink(full_path(n).c_str()) == 0 || errno == ENOENT) {
      removed.push_back(n);
    } else {
      log(LogLevel::Warn, kTarget, fmt::format("Failed to delete {}", debug_path(n)));
    }
  }
  return removed;
}

std::expected<HeldLock, AcquireLockError> MmapDirectory::acquire_lock(const Lock& lock) const {
  // A fresh descriptor per call, so two holders exclude each other even within one process.
  int fd = ::open(full_path(lock.filepath).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(AcquireLockError::io_error(last_error()));
  if (lock.is_blocking) {
    int rc;
    // A signal can interrupt the wait, which then starts again.
    do {
      rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      IoError e = last_error();
      ::close(fd);
      return std::unexpected(AcquireLockError::io_error(std::move(e)));
    }
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::unexpected(AcquireLockError::lock_busy());
  }
  // The guard keeps the descriptor open, and with it the lock, until its last owner lets go.
  return HeldLock(std::make_shared<LockFileGuard>(lock.filepath, fd));
}

std::expected<WatchSubscription, EngineError> MmapDirectory::watch(WatchCallback callback) const {
  return inner_->watcher.watch(std::move(callback));
}

}  // namespace skarnel::directory
