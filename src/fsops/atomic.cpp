#include "fsops/atomic.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

void sync_folder(const fs::path& folder) {
  int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

Res<void> write_impl(const fs::path& target, std::string_view bytes, bool replace) {
  fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..")
    return fail(tr("Ziel ohne Dateinamen.", "Destination has no file name."));
  fs::path folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(os_error_text(ec.value()));
  }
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
  if (replace && ::stat(target.c_str(), &st) == 0 && ::fchmod(fd, st.st_mode & 07777) != 0)
    return cleanup(errno);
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
  return {};
}

}  // namespace

Res<void> write_atomic(const fs::path& target, std::string_view bytes) {
  return write_impl(target, bytes, true);
}

Res<void> write_atomic_new(const fs::path& target, std::string_view bytes) {
  return write_impl(target, bytes, false);
}

}  // namespace tolvenar::fsops
