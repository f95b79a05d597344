#include "transfers/transfers.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include "base/text.h"
#include "platform/fs/beneath.h"
#include "skarnel/common/json.h"

namespace tolvenar::transfers {

namespace fs = std::filesystem;
namespace pfs = platform::fs;

namespace {

std::atomic<uint64_t> g_copied{0};
std::atomic<uint64_t> g_folder_syncs{0};
std::atomic<bool> g_named_temporaries{false};

std::mutex g_record_mu;
int g_record_fd = -1;  // guarded by g_record_mu

// ".", the base name, ".", 16 hex digits and the suffix must stay within 255 bytes.
constexpr size_t kMaxBaseInTemp = 255 - 1 - 1 - 16 - kPartSuffix.size();

std::string unique_tag() {
  uint64_t r = 0;
  if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) r = static_cast<uint64_t>(getpid()) << 32;
  return fmt::format("{:016x}", r);
}

// One record line: "%" and line feeds escaped, as a name may hold them.
std::string record_line(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 1);
  for (char c : path) {
    if (c == '%')
      out += "%25";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  out += '\n';
  return out;
}

std::string from_record_line(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line.substr(i, 3) == "%25") {
      out += '%';
      i += 2;
    } else if (line.substr(i, 3) == "%0A") {
      out += '\n';
      i += 2;
    } else {
      out += line[i];
    }
  }
  return out;
}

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

// Copies the open regular file `src` (its metadata `st`) into the new file `dst`, synced when
// `sync`; errno on failure.
int copy_contents(int src, const struct stat& st, int dst, bool sync) {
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
  if (sync && ::fsync(dst) != 0) return errno;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(dst, times);  // a time that cannot be set is not worth failing the copy
  if (::fchmod(dst, st.st_mode & 07777) != 0) return errno;
  // The file's attributes travel with it; on Linux the cloud bits live in an extended attribute.
  if (uint32_t bits = pfs::read_cloud_bits_of_fd(src))
    if (int err = pfs::write_cloud_bits_of_fd(dst, bits)) return err;
  if (!chunked) g_copied.fetch_add(written, std::memory_order_relaxed);
  return 0;
}

bool exists_at(const At& at) {
  struct stat st;
  return ::fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The temporary beside `to`: its name as `to.dir` reaches it, and its absolute path for the
// record.
struct Temp {
  std::string name, full;
};
Temp temp_beside(const At& to) {
  const fs::path rel(to.name);
  const fs::path name = rel.parent_path() / temp_name_for(rel.filename().string());
  fs::path folder;
  if (to.dir == AT_FDCWD) {
    std::error_code ec;
    folder = fs::absolute(rel, ec).parent_path();
  } else {
    folder = fs::path(pfs::path_of_fd(to.dir)) / rel.parent_path();
  }
  return {name.string(), (folder / name.filename()).lexically_normal().string()};
}

}  // namespace

int rename_new(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // No RENAME_NOREPLACE on this file system: a file's hard link never replaces either; a folder
  // is looked for once more.
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
    ::unlinkat(dir, from.c_str(), 0);
    return 0;
  }
  if (errno != EPERM) return errno;
  if (exists_at({dir, to, {}})) return EEXIST;
  return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : errno;
}

namespace {

int open_parent(int dir, const std::string& name) {
  const fs::path parent = fs::path(name).parent_path();
  return ::openat(dir, parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Errors are ignored, as the entry's own data is on disk either way.
void sync_folder(int fd) {
  ::fsync(fd);
  g_folder_syncs.fetch_add(1, std::memory_order_relaxed);
}

// Syncs the folder that holds the entry `name` of `dir`, now or by `later`.
void sync_parent(int dir, const std::string& name, FolderSyncs* later) {
  if (later) return later->add(dir, name);
  Fd folder(open_parent(dir, name));
  if (folder.fd >= 0) sync_folder(folder.fd);
}

// Copies one file. In a folder being filled under a temporary name (`hidden`) it is written
// under its own name, as nothing there is seen before the folder is complete; elsewhere it is
// written without a name, or under a temporary one, and linked to its name once complete and
// synced. Creation and linking never replace what is there.
FsRes<void> copy_one_file(const At& from, const At& to, bool hidden, FolderSyncs* later) {
  Fd src(::openat(from.dir, from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (src.fd < 0) return std::unexpected(os_failure(errno));
  struct stat st;
  if (::fstat(src.fd, &st) != 0) return std::unexpected(os_failure(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(from.shown));
  if (!hidden && exists_at(to)) return std::unexpected(already_exists(to.shown));
  std::optional<Temp> named;
  Fd dst;
  if (hidden) {
    dst.fd = ::openat(to.dir, to.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } else {
    if (!g_named_temporaries.load(std::memory_order_relaxed)) {
      const fs::path parent = fs::path(to.name).parent_path();
      dst.fd =
          ::openat(to.dir, parent.empty() ? "." : parent.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    }
    if (dst.fd < 0) {
      // A file system that cannot make a file without a name: a temporary one, noted first.
      named = temp_beside(to);
      note_unfinished(named->full);
      dst.fd =
          ::openat(to.dir, named->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
  }
  if (dst.fd < 0) {
    if (errno == EEXIST && hidden) return std::unexpected(already_exists(to.shown));
    return std::unexpected(os_failure(errno));
  }
  int err =
      copy_contents(src.fd, st, dst.fd, /*sync=*/!hidden || st.st_size >= static_cast<off_t>(kLargeFile));
  if (err == 0 && !hidden) {
    if (named) {
      err = rename_new(to.dir, named->name, to.name);
    } else {
      const std::string self = fmt::format("/proc/self/fd/{}", dst.fd);
      if (::linkat(AT_FDCWD, self.c_str(), to.dir, to.name.c_str(), AT_SYMLINK_FOLLOW) != 0) err = errno;
    }
    if (err == 0) sync_parent(to.dir, to.name, later);
  }
  if (::close(dst.release()) != 0 && err == 0) err = errno;
  if (err != 0) {
    if (hidden) ::unlinkat(to.dir, to.name.c_str(), 0);
    if (named) ::unlinkat(to.dir, named->name.c_str(), 0);
    if (err == EEXIST) return std::unexpected(already_exists(to.shown));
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

FsRes<void> copy_entry(const At& from, const At& to, bool hidden, FolderSyncs* later = nullptr);

// Creates the folder `to` and copies the entries of `from` into it, nothing of which is seen
// yet (`to` has a temporary name, or lies in a folder that has one).
FsRes<void> fill_folder(const At& from, const At& to) {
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
    if (auto r = copy_entry({src.fd, n, from.shown / n}, {dst.fd, n, to.shown / n}, true); !r) return r;
  return {};
}

// A folder is filled under a temporary name beside its target, synced and renamed to the
// target's name; a failure on the way still gives what was copied that name.
FsRes<void> copy_folder(const At& from, const At& to, bool hidden, FolderSyncs* later) {
  if (hidden) return fill_folder(from, to);
  if (exists_at(to)) return std::unexpected(already_exists(to.shown));
  const Temp temp = temp_beside(to);
  note_unfinished(temp.full);
  const At filling{to.dir, temp.name, to.shown};
  auto filled = fill_folder(from, filling);
  if (!exists_at(filling)) return filled;
  if (filled) {
    Fd folder(::openat(to.dir, temp.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The files in it were written unsynced: one sync of their file system instead of one each.
    if (folder.fd < 0 || ::syncfs(folder.fd) != 0) filled = std::unexpected(os_failure(errno));
  }
  if (int err = rename_new(to.dir, temp.name, to.name); err != 0) {
    (void)remove_at(filling);
    if (!filled) return filled;
    if (err == EEXIST) return std::unexpected(already_exists(to.shown));
    return std::unexpected(os_failure(err));
  }
  sync_parent(to.dir, to.name, later);
  return filled;
}

// Copies one entry into a folder that exists; every creation refuses an existing target itself.
FsRes<void> copy_entry(const At& from, const At& to, bool hidden, FolderSyncs* later) {
  struct stat st;
  if (::fstatat(from.dir, from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(os_failure(errno));
  if (S_ISLNK(st.st_mode)) return copy_link(from, to);
  if (S_ISDIR(st.st_mode)) return copy_folder(from, to, hidden, later);
  return copy_one_file(from, to, hidden, later);
}

std::string resolved(const fs::path& p) { return pfs::real_path_of(p).lexically_normal().string(); }

bool is_inside(const std::string& inner, const std::string& outer) {
  if (inner == outer) return true;
  std::string o = outer.ends_with('/') ? outer : outer + "/";
  return inner.starts_with(o);
}

}  // namespace

std::string temp_name_for(std::string_view name) {
  // A long name is cut, on a character boundary, so the temporary name still fits the limit.
  size_t keep = std::min(name.size(), kMaxBaseInTemp);
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return fmt::format(".{}.{}{}", name.substr(0, keep), unique_tag(), kPartSuffix);
}

bool is_temp_name(std::string_view name) {
  return name.size() > kPartSuffix.size() && name.ends_with(kPartSuffix);
}

void use_unfinished_record(const fs::path& record) {
  std::lock_guard lock(g_record_mu);
  if (g_record_fd >= 0) ::close(g_record_fd);
  g_record_fd = -1;
  Fd fd(::open(record.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.fd < 0) return;
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  // Only whole lines: a line cut by a stop names no path.
  for (size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
    const fs::path path = from_record_line(std::string_view(text).substr(pos, end - pos));
    if (path.is_absolute() && is_temp_name(path.filename().string()) && exists_no_follow(path))
      (void)remove_path(path);
  }
  if (::ftruncate(fd.fd, 0) != 0) return;
  g_record_fd = ::open(record.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
}

void note_unfinished(const std::string& path) {
  std::lock_guard lock(g_record_mu);
  if (g_record_fd < 0) return;
  const std::string line = record_line(path);
  (void)write_all(g_record_fd, line.data(), line.size());
}

void use_named_temporaries(bool on) { g_named_temporaries = on; }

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
  return copy_entry({AT_FDCWD, from.string(), from}, {AT_FDCWD, to.string(), to}, false);
}

FsRes<void> copy_tree_at(const At& from, const At& to, FolderSyncs* later) {
  if (exists_at(to)) return std::unexpected(already_exists(to.shown));
  return copy_entry(from, to, false, later);
}

void FolderSyncs::add(int dir, const std::string& name) {
  Fd folder(open_parent(dir, name));
  struct stat st;
  if (folder.fd < 0 || ::fstat(folder.fd, &st) != 0) return;
  for (const auto& h : held_)
    if (h.dev == st.st_dev && h.ino == st.st_ino) return;
  if (held_.size() >= kHeld) sync();
  held_.push_back({st.st_dev, st.st_ino, folder.release()});
}

void FolderSyncs::sync() {
  for (const auto& h : held_) {
    sync_folder(h.fd);
    ::close(h.fd);
  }
  held_.clear();
}

uint64_t folder_syncs() { return g_folder_syncs.load(std::memory_order_relaxed); }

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
  if (auto r = copy_entry(from, to, false); !r) return r;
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
