/*
 * Starts and ends child processes and adjusts the running process itself. spawn_piped returns a
 * Child holding the pid and our two pipe ends, and stop is its counterpart, which closes the ends
 * and reaps the process. A failed start comes back as an errno value, while priority changes are
 * best effort and their refusal is ignored.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "skarnel/common/processors.h"

extern char** environ;

namespace tolvenar::platform::process {

std::expected<std::filesystem::path, int> self_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.value());
  return p;
}

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Copies our variables except those named in set_env, then appends the new ones. Checking for "="
// right after the name keeps "PATHS=x" when "PATH" is being set.
std::vector<std::string> child_environment(const SpawnOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [k, v] : options.set_env)
      replaced =
          replaced || (entry.size() > k.size() && entry.substr(0, k.size()) == k && entry[k.size()] == '=');
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : options.set_env) env.push_back(k + "=" + v);
  return env;
}

}  // namespace

std::expected<Child, int> spawn_piped(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                      const SpawnOptions& options) {
  int in[2], out[2];
  // O_CLOEXEC keeps these ends out of programs started by other threads; an inherited copy of the
  // writing end would keep this child's input from reaching end of file.
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(errno);
  if (::pipe2(out, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(in[0]), ::close(in[1]);
    return std::unexpected(err);
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // An inherited descriptor would keep files (and their locks) open in the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  std::string exe_text = exe.string();
  std::vector<char*> argv{exe_text.data()};
  std::vector<std::string> arg_copy = args;
  for (auto& a : arg_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env = child_environment(options);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exe_text.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  // posix_spawn returns its error number rather than setting errno.
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return std::unexpected(rc);
  }
  if (options.nice_delta != 0) {
    // -1 is a valid niceness, so errno, cleared first, is what tells a failure apart.
    errno = 0;
    int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
    if (errno == 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), now + options.nice_delta);
  }
  return Child{pid, in[1], out[0]};
}

void stop(Child& child) {
  close_fd(child.stdin_fd);
  // kill with pid -1 would signal every process we are allowed to reach, so an unset pid is
  // skipped. Setting it back to -1 below keeps a second stop from hitting a reused pid.
  if (child.pid > 0) {
    (void)::kill(child.pid, SIGKILL);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.pid = -1;
  }
  close_fd(child.stdout_fd);
}

void limit_openmp_threads(char** argv) {
  const char* set = std::getenv("OMP_THREAD_LIMIT");
  // The restarted program finds "1" here and returns, which ends the restarts after one round.
  if (set && std::string_view(set) == "1") return;
  // Restarting without the variable set would only lead back here, so a failed setenv gives up.
  if (::setenv("OMP_THREAD_LIMIT", "1", 1) != 0) return;
  ::execv("/proc/self/exe", argv);
}

unsigned available_processors() {
  // A count of 0 means the mask gave no answer; hardware_concurrency may itself return 0.
  const unsigned n = skarnel::affinity_processors();
  return n ? n : std::thread::hardware_concurrency();
}

// On Linux both calls accept a thread id, so other threads keep their priority. The I/O class sits
// above 13 bits of level: 3 << 13 is 24576, the idle class with level 0.
void enter_background_mode() {
  pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
  constexpr int kWhoProcess = 1;  // IOPRIO_WHO_PROCESS: a thread id names one thread
  constexpr int kClassIdle = 3;   // IOPRIO_CLASS_IDLE
  constexpr int kClassShift = 13;
  (void)::syscall(SYS_ioprio_set, kWhoProcess, tid, kClassIdle << kClassShift);
}

}  // namespace tolvenar::platform::process
