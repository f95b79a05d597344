// Running the DWG reader child: argument vector, pipes, standard error to the null device, and
// its time limit.
#include "extract/dwg.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "extract/dwg_wire.h"
#include "extract/extract.h"

extern char** environ;

namespace tolvenar::dwg {

namespace {

namespace fs = std::filesystem;

// Compared before each read, so the collected output can pass this by at most one buffer.
constexpr size_t kOutputCap = size_t{1} << 30;

std::mutex g_path_mu;
fs::path g_reader_path;  // guarded by g_path_mu; empty: beside the executable

// Returns a copy made under the lock, so a later set_reader_path cannot change a path that a
// running call is using.
fs::path reader_path() {
  std::lock_guard lock(g_path_mu);
  if (!g_reader_path.empty()) return g_reader_path;
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path() / "tolvenar-dwg";
}

std::string could_not_read() { return tr("DWG konnte nicht gelesen werden.", "Could not read the DWG."); }

// The child's standard output when it exits with 0 (ok) or 2 (its error text); none when it
// crashed, ran past the limit or could not start.
struct ChildAnswer {
  int status = -1;
  std::string out;
};

std::optional<ChildAnswer> run_reader(std::string_view mode, const std::string& path, int fd = -1) {
  int pipe_fds[2];
  // Close-on-exec keeps the pipe ends out of other children started at the same time; a stray copy
  // of the write end would delay end of file here. The dup2 action below gives the reader its own
  // descriptor 1 without that flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (fd >= 0) posix_spawn_file_actions_adddup2(&actions, fd, 3);
  // argv needs writable, null-terminated strings, so these local copies have to live until
  // posix_spawn returns.
  std::string exe = reader_path().string(), m(mode), p = path;
  char* argv[] = {exe.data(), m.data(), p.data(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
  // The parent's write end has to close as well, because read reports end of file only when no
  // write end is left open.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  ChildAnswer answer;
  auto deadline = std::chrono::steady_clock::now() + kReaderLimit;
  bool killed = false;
  char buf[65536];
  while (true) {
    // The time left is worked out anew from a fixed deadline on each pass, so a child that
    // trickles output cannot extend its limit.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || answer.out.size() > kOutputCap) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    // Waits at most one second per pass: with 300000 ms left the timeout is 1000, and a timeout
    // simply leads back to the checks above.
    int pr = ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) continue;
    ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of file; on this or a read error the loop ends and the exit status decides
    // whether the output counts.
    if (n <= 0) break;
    answer.out.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int wstatus = 0;
  // Reaps the child after a kill too, so no zombie stays behind; a signal that interrupts the wait
  // only restarts it.
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (killed || !WIFEXITED(wstatus)) return std::nullopt;
  answer.status = WEXITSTATUS(wstatus);
  if (answer.status != 0 && answer.status != 2) return std::nullopt;
  return answer;
}

}  // namespace

void set_reader_path(fs::path path) {
  std::lock_guard lock(g_path_mu);
  g_reader_path = std::move(path);
}

// Exit status 2 means the output is the reader's own message, which is passed on as the error;
// with status 0 the output must still decode as a drawing, or the general message is returned.
Res<extract::Drawing> read(const std::string& path) {
  auto answer = run_reader("text", path);
  if (!answer) return fail(could_not_read());
  if (answer->status == 2) return fail(extract::utf8_lossy(answer->out));
  auto drawing = extract::decode_drawing(answer->out);
  if (!drawing) return fail(could_not_read());
  return *drawing;
}

Res<std::string> to_dxf(const std::string& path, int fd) {
  auto answer = run_reader("dxf", path, fd);
  if (!answer) return fail(could_not_read());
  if (answer->status == 2) return fail(extract::utf8_lossy(answer->out));
  // Moved out of the answer because the output can be very large; unlike in read, the bytes are
  // returned without decoding.
  return std::move(answer->out);
}

}  // namespace tolvenar::dwg

namespace tolvenar::extract {

Res<std::string> dwg_text(const std::string& path) {
  auto drawing = dwg::read(path);
  if (!drawing) return std::unexpected(drawing.error());
  return drawing_text(*drawing);
}

}  // namespace tolvenar::extract
