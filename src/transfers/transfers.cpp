#include "transfers/transfers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

#include "base/text.h"
#include "skarnel/common/json.h"

namespace tolvenar::transfers {

namespace fs = std::filesystem;
namespace pfs = platform::fs;

namespace {

std::atomic<uint64_t> g_copied{0};

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

bool exists_no_follow(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

FsRes<void> make_parents(const fs::path& to) {
  fs::path parent = to.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(os_failure(ec.value()));
  return {};
}

FsError not_regular(const fs::path& p) {
  return {EINVAL, trf("{} ist keine gewöhnliche Datei.", "{} is not a regular file.", p.string())};
}

// Writes all of buf; errno on failure.
int write_all(int fd, const char* buf, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, buf, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

// Copies the open regular file `src` (its metadata `st`) into the new file `dst`; errno on
// failure.
int copy_contents(int src, const struct stat& st, int dst) {
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const bool chunked = size >= kLargeFile;
  // Small files go through the kernel's copy (reflinks where the file system has them); large
  // ones through one bounded buffer, counted chunk by chunk.
  std::unique_ptr<char[]> buf;
  bool kernel_copy = !chunked;
  uint64_t written = 0;
  while (true) {
    ssize_t n;
    if (kernel_copy) {
      n = ::copy_file_range(src, nullptr, dst, nullptr, kChunk, 0);
      if (n < 0 && written == 0 &&
          (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        kernel_copy = false;
        continue;
      }
    } else {
      if (!buf) buf.reset(new char[kChunk]);
      n = ::read(src, buf.get(), kChunk);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    if (!kernel_copy)
      if (int err = write_all(dst, buf.get(), static_cast<size_t>(n))) return err;
    written += static_cast<uint64_t>(n);
    if (chunked) g_copied.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
  }
  if (chunked && ::fsync(dst) != 0) return errno;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(dst, times);  // a time that cannot be set is not worth failing the copy
  if (::fchmod(dst, st.st_mode & 07777) != 0) return errno;
  // The file's attributes travel with it; on Linux the cloud bits live in an extended attribute.
  if (uint32_t bits = pfs::read_cloud_bits_of_fd(src))
    if (int err = pfs::write_cloud_bits_of_fd(dst, bits)) return err;
  if (!chunked) g_copied.fetch_add(written, std::memory_order_relaxed);
  return 0;
}

// The target's folder exists; creation with O_EXCL never replaces.
FsRes<void> copy_one_file(const At& from, const At& to) {
  Fd src(::openat(from.dir, from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (src.fd < 0) return std::unexpected(os_failure(errno));
  struct stat st;
  if (::fstat(src.fd, &st) != 0) return std::unexpected(os_failure(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(from.shown));
  Fd dst(::openat(to.dir, to.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (dst.fd < 0) {
    if (errno == EEXIST) return std::unexpected(already_exists(to.shown));
    return std::unexpected(os_failure(errno));
  }
  int err = copy_contents(src.fd, st, dst.fd);
  if (::close(dst.release()) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlinkat(to.dir, to.name.c_str(), 0);
    return std::unexpected(os_failure(err));
  }
  return {};
}

FsRes<void> copy_link(const At& from, const At& to) {
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlinkat(from.dir, from.name.c_str(), target.data(), target.size());
  if (n < 0) return std::unexpected(os_failure(errno));
  target.resize(static_cast<size_t>(n));
  if (::symlinkat(target.c_str(), to.dir, to.name.c_str()) != 0) {
    if (errno == EEXIST) return std::unexpected(already_exists(to.shown));
    return std::unexpected(os_failure(errno));
  }
  return {};
}

FsRes<void> copy_entry(const At& from, const At& to);

FsRes<void> copy_folder(const At& from, const At& to) {
  // Opened without following a link, so that the walk stays in the folder that was checked.
  Fd src(::openat(from.dir, from.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (src.fd < 0) return std::unexpected(os_failure(errno));
  if (::mkdirat(to.dir, to.name.c_str(), 0777) != 0) {
    if (errno == EEXIST) return std::unexpected(already_exists(to.shown));
    return std::unexpected(os_failure(errno));
  }
  Fd dst(::openat(to.dir, to.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dst.fd < 0) return std::unexpected(os_failure(errno));
  // The names are taken before anything is copied, so a copy can never meet its own output.
  std::vector<std::string> names;
  {
    DIR* dir = ::fdopendir(::dup(src.fd));
    if (!dir) return std::unexpected(os_failure(errno));
    while (true) {
      errno = 0;
      dirent* e = ::readdir(dir);
      if (!e) {
        int err = errno;
        ::closedir(dir);
        if (err) return std::unexpected(os_failure(err));
        break;
      }
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      names.emplace_back(n);
    }
  }
  for (const auto& n : names)
    if (auto r = copy_entry({src.fd, n, from.shown / n}, {dst.fd, n, to.shown / n}); !r) return r;
  return {};
}

// Copies one entry into a folder that exists; every creation refuses an existing target itself.
FsRes<void> copy_entry(const At& from, const At& to) {
  struct stat st;
  if (::fstatat(from.dir, from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(os_failure(errno));
  if (S_ISLNK(st.st_mode)) return copy_link(from, to);
  if (S_ISDIR(st.st_mode)) return copy_folder(from, to);
  return copy_one_file(from, to);
}

bool exists_at(const At& at) {
  struct stat st;
  return ::fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string resolved(const fs::path& p) { return pfs::real_path_of(p).lexically_normal().string(); }

bool is_inside(const std::string& inner, const std::string& outer) {
  if (inner == outer) return true;
  std::string o = outer.ends_with('/') ? outer : outer + "/";
  return inner.starts_with(o);
}

}  // namespace

FsError already_exists(const fs::path& path) {
  return {EEXIST, trf("{} existiert bereits.", "{} already exists.", path.string())};
}

FsError os_failure(int err) { return {err, os_error_text(err)}; }

void write_json(skarnel::json::Writer& w, const FileStamp& s) {
  w.begin_object().field("size", s.size).field("mtimeMs", s.mtime_ms).end_object();
}

FsRes<void> refuse_copy_into_itself(const fs::path& from, const fs::path& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && is_inside(resolved(to), resolved(from)))
    return std::unexpected(
        FsError{EINVAL, trf("Das Ziel {} liegt im kopierten Ordner {}.",
                            "The target {} lies inside the copied folder {}.", to.string(), from.string())});
  return {};
}

FsRes<void> copy_tree(const fs::path& from, const fs::path& to) {
  if (exists_no_follow(to)) return std::unexpected(already_exists(to));
  if (auto r = refuse_copy_into_itself(from, to); !r) return r;
  if (auto r = make_parents(to); !r) return r;
  return copy_entry({AT_FDCWD, from.string(), from}, {AT_FDCWD, to.string(), to});
}

FsRes<void> copy_tree_at(const At& from, const At& to) {
  if (exists_at(to)) return std::unexpected(already_exists(to.shown));
  return copy_entry(from, to);
}

FsRes<void> move_at(const At& from, const At& to) {
  bool itself = false;
  struct stat a, b;
  if (::fstatat(to.dir, to.name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0) {
    // Only the source itself under another spelling of its name may be renamed onto.
    if (::fstatat(from.dir, from.name.c_str(), &a, AT_SYMLINK_NOFOLLOW) != 0 || a.st_dev != b.st_dev ||
        a.st_ino != b.st_ino)
      return std::unexpected(already_exists(to.shown));
    itself = true;
  }
  const char* f = from.name.c_str();
  const char* t = to.name.c_str();
  int rc =
      itself ? ::renameat(from.dir, f, to.dir, t) : ::renameat2(from.dir, f, to.dir, t, RENAME_NOREPLACE);
  if (rc != 0 && errno == EINVAL && !itself) {
    // A file system without RENAME_NOREPLACE: look once more, then rename.
    if (exists_at(to)) return std::unexpected(already_exists(to.shown));
    rc = ::renameat(from.dir, f, to.dir, t);
  }
  if (rc == 0) return {};
  int err = errno;
  if (err == EEXIST) return std::unexpected(already_exists(to.shown));
  if (err != EXDEV) return std::unexpected(os_failure(err));
  if (auto r = copy_entry(from, to); !r) return r;
  return remove_at(from);
}

FsRes<void> move_path(const fs::path& from, const fs::path& to) {
  if (auto r = make_parents(to); !r) return r;
  return move_at({AT_FDCWD, from.string(), from}, {AT_FDCWD, to.string(), to});
}

FsRes<void> remove_at(const At& at) {
  struct stat st;
  if (::fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(os_failure(errno));
  if (S_ISDIR(st.st_mode)) {
    Fd folder(::openat(at.dir, at.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.fd < 0) return std::unexpected(os_failure(errno));
    std::vector<std::string> names;
    DIR* dir = ::fdopendir(::dup(folder.fd));
    if (!dir) return std::unexpected(os_failure(errno));
    while (dirent* e = ::readdir(dir)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(dir);
    for (const auto& n : names)
      if (auto r = remove_at({folder.fd, n, at.shown / n}); !r) return r;
    if (::unlinkat(at.dir, at.name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(os_failure(errno));
    return {};
  }
  if (::unlinkat(at.dir, at.name.c_str(), 0) != 0) return std::unexpected(os_failure(errno));
  return {};
}

FsRes<void> remove_path(const fs::path& path) { return remove_at({AT_FDCWD, path.string(), path}); }

FsRes<FileStamp> file_stamp(const fs::path& path) {
  auto m = pfs::stat_path(path, /*follow=*/true);
  if (!m) return std::unexpected(os_failure(m.error()));
  return FileStamp{m->is_folder() ? 0 : m->size, modified_ms(m->modified)};
}

uint64_t modified_ms(std::optional<pfs::Timestamp> t) { return t ? pfs::ms_since_1970(*t) : 0; }

uint64_t copied_bytes() { return g_copied.load(std::memory_order_relaxed); }

}  // namespace tolvenar::transfers
