// Child processes and thread priority: the running executable's path, starting a child with
// piped standard input and output, stopping it, and background mode for the calling thread.
// Uses the C library, the kernel and the engine's processor count. Thread-safe: no shared state.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tolvenar::platform::process {

// The path of the running executable; the errno value when the kernel cannot name it.
std::expected<std::filesystem::path, int> self_executable();

struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;   // writing end of the child's standard input
  int stdout_fd = -1;  // reading end of the child's standard output
};

struct SpawnOptions {
  std::vector<std::pair<std::string, std::string>> set_env;  // added to (or replacing in) our environment
  int nice_delta = 0;                                        // added to the child's CPU niceness
};

// Starts `exe` with `args` (argv[1…]); standard error goes to the null device and the child
// holds no descriptor but 0–2. The errno value on failure.
std::expected<Child, int> spawn_piped(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                      const SpawnOptions& options);

// SIGKILL, then waits for the child; closes the pipe ends still open in `child`.
void stop(Child& child);

// The logical processors this process may run on: its affinity mask, which a container or a
// `taskset` narrows below what the machine has. 0 when the system cannot tell.
unsigned available_processors();

// The calling thread at background priority: lowest CPU priority and the idle I/O class.
void enter_background_mode();

// The recognition engine's OpenMP runtime reads its thread limit once, when it is loaded before
// main, and then runs each job on every core. So the program sets the limit to one thread (for
// itself and every child) and starts itself again; this returns when the limit was already set or
// the new start failed. Call first thing in main, before any thread exists.
void limit_openmp_threads(char** argv);

}  // namespace tolvenar::platform::process
