#include "fsops/atomic.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/fs/meta.h"

namespace tolvenar::fsops {

namespace {

namespace fs = std::filesystem;

// ".", the base name, ".", 16 hex digits and the suffix must stay within 255 bytes.
constexpr size_t kMaxBaseInTemp = 255 - 1 - 1 - 16 - 14;

std::string unique_tag() {
  uint64_t r = 0;
  if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) r = static_cast<uint64_t>(getpid()) << 32;
  return fmt::format("{:016x}", r);
}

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
  if (::fsync(fd) != 0) return fail(os_error_text(errno));
  return {};
}

// A temporary file older than this was left by a process that stopped mid-write; a younger one
// may belong to a write still under way in another process.
constexpr auto kStaleTempAge = std::chrono::minutes(10);

// Removes stale ".<base>.<tag>.tolvenar-part" files of one target, once per target and process
// (temporary names are unique per write, so nothing else would ever reuse them).
void sweep_stale_temps(const fs::path& folder, const std::string& base) {
  static std::mutex mu;
  static std::unordered_set<std::string> swept;  // guarded by mu
  {
    std::lock_guard lock(mu);
    if (!swept.insert((folder / base).string()).second) return;
  }
  const std::string prefix = "." + base + ".";
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.size() != prefix.size() + 16 + kPartSuffix.size() || !n.starts_with(prefix) ||
        !n.ends_with(kPartSuffix))
      continue;
    std::error_code tec;
    auto t = fs::last_write_time(it->path(), tec);
    if (!tec && now - t > kStaleTempAge && it->is_regular_file(tec)) fs::remove(it->path(), tec);
  }
}

Res<void> write_impl(const fs::path& target, std::string_view bytes, bool replace) {
  fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..")
    return fail(tr("Ziel ohne Dateinamen.", "Destination has no file name."));
  fs::path folder = target.parent_path();
  if (auto made = create_folders_synced(folder); !made) return made;
  // A long name is cut so the temporary name still fits the file system's limit.
  std::string base = name.string();
  if (base.size() > kMaxBaseInTemp) base.resize(kMaxBaseInTemp);
  fs::path temp = folder / ("." + base + "." + unique_tag() + std::string(kPartSuffix));
  struct stat st;
  // A read-only target is left alone, as the user marked it.
  if (replace && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)
    return fail(os_error_text(EACCES));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error_text(errno));
  auto cleanup = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  };
  if (auto w = write_all_sync(fd, bytes); !w) {
    ::close(fd);
    ::unlink(temp.c_str());
    return w;
  }
  if (replace && ::stat(target.c_str(), &st) == 0) {
    // The new version keeps the target's attributes: its permission bits and its cloud bits.
    if (::fchmod(fd, st.st_mode & 07777) != 0) return cleanup(errno);
    if (uint32_t bits = platform::fs::read_cloud_bits(target))
      if (int err = platform::fs::write_cloud_bits(temp, bits)) return cleanup(err);
  }
  if (replace) {
    if (::rename(temp.c_str(), target.c_str()) != 0) return cleanup(errno);
  } else {
    int rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {
      // No RENAME_NOREPLACE on this file system: a hard link never replaces either.
      rc = ::link(temp.c_str(), target.c_str());
      if (rc == 0) ::unlink(temp.c_str());
    }
    if (rc != 0) {
      int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      if (err == EEXIST) return fail("exists");
      return fail(os_error_text(err));
    }
  }
  ::close(fd);
  sync_folder(folder);
  sweep_stale_temps(folder, base);
  return {};
}

}  // namespace

void sync_folder(const fs::path& folder) {
  int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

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
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) return fail(os_error_text(errno));
    sync_folder(it->parent_path());
  }
  return {};
}

Res<void> write_atomic(const fs::path& target, std::string_view bytes) {
  return write_impl(target, bytes, true);
}

Res<void> write_atomic_new(const fs::path& target, std::string_view bytes) {
  return write_impl(target, bytes, false);
}

}  // namespace tolvenar::fsops
