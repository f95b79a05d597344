/*
 * Gets a thumbnail by running the program as a child process that writes a PNG into a private
 * folder. preview_shell_image checks the source and the folder, spawns the child with the open
 * file as descriptor 3, then polls until it ends or the time limit passes. The output file is read
 * and removed after that, and its bytes count only if the child exited with 0.
 */
#include "preview/shell_image.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace tolvenar::preview {

namespace fs = std::filesystem;

namespace {

constexpr auto kPoll = std::chrono::milliseconds(15);
constexpr auto kLimit = std::chrono::seconds(5);

// A missing file gives empty bytes, and a symbolic link at that name is not followed. The name is
// removed in either case.
std::vector<uint8_t> read_and_remove(const fs::path& file) {
  std::vector<uint8_t> out;
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    uint8_t buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
    ::close(fd);
  }
  ::unlink(file.c_str());
  return out;
}

}  // namespace

// A given size is clamped, so 0 becomes 32 and 5000 becomes 2560.
uint32_t shell_image_edge(std::optional<uint32_t> size) {
  return size ? std::clamp<uint32_t>(*size, 32, 2560) : 1024;
}

Res<void> ensure_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  // lstat looks at the name itself, so a link to a folder is refused. A mode of 0755 fails too, as
  // 0755 & 077 is 055.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return fail(trf("{} ist kein privater Ordner.", "{} is not a private folder.", folder.string()));
  return {};
}

fs::path fresh_temp_name(const fs::path& folder, std::string_view stem, std::string_view extension) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return folder / fmt::format("{}-{}-{}{}", stem, ::getpid(), ns, extension);
}

Res<std::vector<uint8_t>> preview_shell_image(const std::string& path, std::optional<uint32_t> size,
                                              const ShellImageSetup& setup) {
  auto source = setup.local_source(path);
  if (!source) return fail(source.error());
  if (setup.executable.empty())
    return fail(tr("Programmpfad nicht verfügbar.", "The program path is not available."));
  if (auto ok = ensure_private_folder(setup.temp_folder); !ok) return fail(ok.error());
  fs::path out = fresh_temp_name(setup.temp_folder, "tolvenar-vorschaubild", ".png");

  // argv points into these strings, so they must live until posix_spawn returns.
  std::string exe = setup.executable.string(), mode = "--vorschaubild",
              edge = std::to_string(shell_image_edge(size)), target = out.string();
  // The child reads the checked file through its descriptor 3; the resolved path names it in the
  // desktop's thumbnail cache.
  std::string read_from = "/proc/self/fd/3", cache_name = source->path;
  char* argv[] = {exe.data(),    mode.data(),       read_from.data(), edge.data(),
                  target.data(), cache_name.data(), nullptr};
  // Standard streams to the null device and no other descriptor inherited.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, source->fd.get(), 3);
  // Actions run in the order added: closing from 4 upwards before the dup2 could close the source
  // descriptor.
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  pid_t pid = 0;
  // The error comes back as the return value, not through errno.
  int err = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return fail(os_error_text(err));

  auto start = std::chrono::steady_clock::now();
  int status = 0;
  // Needed besides the status: when the child is killed at the limit, `status` is still 0, which
  // would read as a normal exit with code 0.
  bool ended_by_itself = false;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      ended_by_itself = true;
      break;
    }
    if (r < 0 && errno != EINTR) {
      int e = errno;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ::unlink(out.c_str());
      return fail(os_error_text(e));
    }
    if (std::chrono::steady_clock::now() - start > kLimit) {
      ::kill(pid, SIGKILL);
      // Reaps the killed child, so no zombie stays and it can no longer write when the file is
      // read.
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  // Comes before the result is judged, so the file is also removed after a failure or timeout.
  std::vector<uint8_t> bytes = read_and_remove(out);
  if (ended_by_itself && WIFEXITED(status) && WEXITSTATUS(status) == 0 && bytes.size() > 8) return bytes;
  return std::vector<uint8_t>{};
}

}  // namespace tolvenar::preview
