#include "transfers/transfers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

// The target's folder exists; creation with O_EXCL never replaces.
FsRes<void> copy_one_file(const fs::path& from, const fs::path& to) {
  Fd src(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (src.fd < 0) return std::unexpected(os_failure(errno));
  struct stat st;
  if (::fstat(src.fd, &st) != 0) return std::unexpected(os_failure(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(from));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const bool chunked = size >= kLargeFile;

  Fd dst(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (dst.fd < 0) {
    if (errno == EEXIST) return std::unexpected(already_exists(to));
    return std::unexpected(os_failure(errno));
  }
  auto failed = [&](int err) -> FsRes<void> {
    ::close(dst.release());
    ::unlink(to.c_str());
    return std::unexpected(os_failure(err));
  };

  // Small files go through the kernel's copy (reflinks where the file system has them); large
  // ones through one bounded buffer, counted chunk by chunk.
  std::unique_ptr<char[]> buf;
  bool kernel_copy = !chunked;
  uint64_t written = 0;
  while (true) {
    ssize_t n;
    if (kernel_copy) {
      n = ::copy_file_range(src.fd, nullptr, dst.fd, nullptr, kChunk, 0);
      if (n < 0 && written == 0 &&
          (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        kernel_copy = false;
        continue;
      }
    } else {
      if (!buf) buf.reset(new char[kChunk]);
      n = ::read(src.fd, buf.get(), kChunk);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (n == 0) break;
    if (!kernel_copy)
      if (int err = write_all(dst.fd, buf.get(), static_cast<size_t>(n))) return failed(err);
    written += static_cast<uint64_t>(n);
    if (chunked) g_copied.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
  }
  if (chunked && ::fsync(dst.fd) != 0) return failed(errno);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(dst.fd, times);  // a time that cannot be set is not worth failing the copy
  if (::fchmod(dst.fd, st.st_mode & 07777) != 0) return failed(errno);
  // The file's attributes travel with it; on Linux the cloud bits live in an extended attribute.
  if (uint32_t bits = pfs::read_cloud_bits(from))
    if (int err = pfs::write_cloud_bits(to, bits)) return failed(err);
  if (::close(dst.release()) != 0) {
    int err = errno;
    ::unlink(to.c_str());
    return std::unexpected(os_failure(err));
  }
  if (!chunked) g_copied.fetch_add(written, std::memory_order_relaxed);
  return {};
}

FsRes<void> copy_link(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::path target = fs::read_symlink(from, ec);
  if (ec) return std::unexpected(os_failure(ec.value()));
  if (::symlink(target.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return std::unexpected(already_exists(to));
    return std::unexpected(os_failure(errno));
  }
  return {};
}

FsRes<void> copy_entry(const fs::path& from, const fs::path& to);

FsRes<void> copy_folder(const fs::path& from, const fs::path& to) {
  if (::mkdir(to.c_str(), 0777) != 0) {
    if (errno == EEXIST) return std::unexpected(already_exists(to));
    return std::unexpected(os_failure(errno));
  }
  // The names are taken before anything is copied, so a copy can never meet its own output.
  std::vector<std::string> names;
  {
    DIR* dir = ::opendir(from.c_str());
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
    if (auto r = copy_entry(from / n, to / n); !r) return r;
  return {};
}

// Copies one entry into a folder that exists; every creation refuses an existing target itself.
FsRes<void> copy_entry(const fs::path& from, const fs::path& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return std::unexpected(os_failure(errno));
  if (S_ISLNK(st.st_mode)) return copy_link(from, to);
  if (S_ISDIR(st.st_mode)) return copy_folder(from, to);
  return copy_one_file(from, to);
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

FsRes<void> copy_tree(const fs::path& from, const fs::path& to) {
  if (exists_no_follow(to)) return std::unexpected(already_exists(to));
  struct stat st;
  if (::lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && is_inside(resolved(to), resolved(from)))
    return std::unexpected(
        FsError{EINVAL, trf("Das Ziel {} liegt im kopierten Ordner {}.",
                            "The target {} lies inside the copied folder {}.", to.string(), from.string())});
  if (auto r = make_parents(to); !r) return r;
  return copy_entry(from, to);
}

FsRes<void> move_path(const fs::path& from, const fs::path& to) {
  bool itself = false;
  if (exists_no_follow(to)) {
    std::error_code e1, e2;
    auto a = fs::canonical(from, e1);
    auto b = fs::canonical(to, e2);
    if (e1 || e2 || a != b) return std::unexpected(already_exists(to));
    itself = true;
  }
  if (auto r = make_parents(to); !r) return r;
  int rc = itself ? ::rename(from.c_str(), to.c_str())
                  : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && errno == EINVAL && !itself) {
    // A file system without RENAME_NOREPLACE: look once more, then rename.
    if (exists_no_follow(to)) return std::unexpected(already_exists(to));
    rc = ::rename(from.c_str(), to.c_str());
  }
  if (rc == 0) return {};
  int err = errno;
  if (err == EEXIST) return std::unexpected(already_exists(to));
  if (err != EXDEV) return std::unexpected(os_failure(err));
  if (auto r = copy_tree(from, to); !r) return r;
  return remove_path(from);
}

FsRes<void> remove_path(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(os_failure(errno));
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return std::unexpected(os_failure(ec.value()));
    return {};
  }
  if (::unlink(path.c_str()) != 0) return std::unexpected(os_failure(errno));
  return {};
}

FsRes<FileStamp> file_stamp(const fs::path& path) {
  auto m = pfs::stat_path(path, /*follow=*/true);
  if (!m) return std::unexpected(os_failure(m.error()));
  return FileStamp{m->is_folder() ? 0 : m->size, modified_ms(m->modified)};
}

uint64_t modified_ms(std::optional<pfs::Timestamp> t) { return t ? pfs::ms_since_1970(*t) : 0; }

uint64_t copied_bytes() { return g_copied.load(std::memory_order_relaxed); }

}  // namespace tolvenar::transfers
