/*
 * Replaces the running AppImage with a downloaded package and starts the program again. The
 * package is copied to a temporary file beside the target, flushed, and renamed over it, so the
 * target path holds either the old file or the complete new one. The installed path is remembered
 * for the restart, which goes to an injected callback if there is one and otherwise executes the
 * file in place of this process. The package's signature is not examined here, so it has to be
 * verified before install is called.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/updater/updater.h"

namespace tolvenar::platform::updater {

namespace {

std::string errno_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string not_self_updating() {
  return "this installation does not update itself (no AppImage); install the new version through the "
         "system's package manager";
}

// Every descriptor above stderr closes on exec, the single-instance socket included.
void cloexec_all() {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return;
  int self = dirfd(d);
  while (dirent* e = readdir(d)) {
    int fd = std::atoi(e->d_name);
    // Marking the descriptors instead of closing them keeps them usable if execv fails and this
    // process goes on.
    if (fd > 2 && fd != self) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  closedir(d);
}

// Returns only when execv failed, with its error.
std::string exec_again(const std::string& file) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  // Arguments are separated by NUL bytes: "app\0--x\0" gives "app" and "--x". The last NUL moves
  // start to the end, so no empty argument is added, while empty ones in between are kept.
  while (start < raw.size()) {
    size_t nul = raw.find('\0', start);
    if (nul == std::string::npos) nul = raw.size();
    args.push_back(raw.substr(start, nul - start));
    start = nul + 1;
  }
  if (args.empty()) args.push_back(file);
  args[0] = file;
  // These pointers refer into args, which must not change again before execv.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  cloexec_all();
  execv(file.c_str(), argv.data());
  return errno_text(errno);
}

// Copies in the kernel where the file systems allow it, else through a small buffer; the package
// is never held in this process whole. 0 or the errno.
int copy_all(int in, int out) {
  bool kernel = true;
  char buf[1 << 16];
  while (true) {
    ssize_t n;
    if (kernel) {
      // With null offsets the call advances both file positions, so a later switch to read and
      // write continues where the kernel copy stopped.
      n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        kernel = false;
        continue;
      }
    } else {
      n = ::read(in, buf, sizeof buf);
      for (ssize_t done = 0; n > 0 && done < n;) {
        ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        done += w;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
  }
}

class AppImageInstaller : public Installer {
 public:
  AppImageInstaller(EnvFn env, std::function<void(const std::string&)> restart)
      : env_(std::move(env)), restart_(std::move(restart)) {}

  Result<void> install(const std::filesystem::path& package) override {
    auto target = env_("APPIMAGE");
    if (!target || target->empty() || (*target)[0] != '/') return std::unexpected(not_self_updating());
    struct stat st {};
    // lstat does not follow links, so a symbolic link is refused here rather than replaced by the
    // rename.
    if (lstat(target->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(not_self_updating());
    std::filesystem::path path(*target);
    // The same directory keeps the rename within one file system: /opt/App.AppImage is prepared as
    // /opt/.App.AppImage.tolvenar-update.
    std::filesystem::path temp = path.parent_path() / ("." + path.filename().string() + ".tolvenar-update");
    ::unlink(temp.c_str());  // a leftover of an interrupted install
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
    if (fd < 0) return std::unexpected(temp.string() + ": " + errno_text(errno));
    auto fail = [&](int err) -> Result<void> {
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(temp.string() + ": " + errno_text(err));
    };
    // The mode given to open is cut by the umask, for instance to 0700 under 077; this sets the
    // full mode.
    if (::fchmod(fd, 0755) != 0) return fail(errno);
    int in = ::open(package.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return fail(errno);
    int err = copy_all(in, fd);
    ::close(in);
    if (err) return fail(err);
    // The data must reach the disk before the rename, or a power loss could leave the new name on
    // an incomplete file.
    if (::fsync(fd) != 0) return fail(errno);
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
      // Saved first, because unlink may overwrite errno.
      int err = errno;
      ::unlink(temp.c_str());
      return std::unexpected(path.string() + ": " + errno_text(err));
    }
    // Flushes the directory entry changed by the rename. The new file is already in place, so a
    // failure here is not reported.
    if (int dfd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    installed_ = *target;
    return {};
  }

  Result<void> restart() override {
    std::string file = installed_.empty() ? env_("APPIMAGE").value_or("") : installed_;
    // The callback comes before the empty check, so it may receive an empty path.
    if (restart_) {
      restart_(file);
      return {};
    }
    if (file.empty()) return std::unexpected(not_self_updating());
    return std::unexpected(exec_again(file));
  }

 private:
  EnvFn env_;
  std::function<void(const std::string&)> restart_;
  std::string installed_;
};

}  // namespace

std::shared_ptr<Installer> make_appimage_installer(EnvFn env,
                                                   std::function<void(const std::string&)> restart) {
  return std::make_shared<AppImageInstaller>(std::move(env), std::move(restart));
}

}  // namespace tolvenar::platform::updater
