/*
 * Writes the application log and records how the process dies. Ordinary entries go from `log_line`
 * through the global `g_log` to `LogFile::write`, which locks and lets `write_locked` rotate,
 * redact and append. The terminate handler and the panic sink go through `panic_log` to
 * `write_fatal`, which can do without the lock. The signal handler bypasses `LogFile` and writes
 * from fixed buffers to a path copied beforehand. `applog_init` has to come first: until then
 * `log_line` drops its entry and `panic_log` prints to stderr.
 */
#include "applog/applog.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "skarnel/common/signal_stack.h"

namespace tolvenar::applog {

namespace fs = std::filesystem;

namespace {

void write_all(int fd, const char* data, size_t size) {
  // `write` may take fewer bytes than offered, so the loop sends the rest. EINTR repeats the same
  // piece; other errors drop what remains.
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void write_all(int fd, std::string_view s) { write_all(fd, s.data(), s.size()); }

void sleep_ms(long ms) {
  // `nanosleep` accepts less than one second in the nanosecond field, so `ms` has to stay below
  // 1000.
  timespec ts{0, ms * 1'000'000L};
  ::nanosleep(&ts, nullptr);
}

// Frames as "#i symbol+0xoff (object)": demangled names keep the token redaction from eating them.
std::string backtrace_text(int skip) {
  // At most the 64 innermost frames are captured. `skip` leaves out the first ones, and the
  // printed numbers start at #0 after them.
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::string out = "backtrace:";
  for (int i = skip; i < n; ++i) {
    Dl_info info{};
    std::string symbol = "?";
    std::string object = "?";
    uintptr_t offset = 0;
    if (::dladdr(frames[i], &info) != 0) {
      if (info.dli_fname) object = fs::path(info.dli_fname).filename().string();
      if (info.dli_sname) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        // When demangling fails, as it can for C functions, the raw name is used. `symbol` holds
        // its own copy, so the buffer can be freed at once, and `free` accepts null.
        symbol = status == 0 && demangled ? demangled : info.dli_sname;
        std::free(demangled);
        offset = reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(info.dli_saddr);
      } else if (info.dli_fbase) {
        // Without a symbol the offset counts from the load address of the object, which still pins
        // down the place within it.
        offset = reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(info.dli_fbase);
      }
    }
    out += fmt::format("\n#{} {} +{:#x} ({})", i - skip, symbol, offset, object);
  }
  return out;
}

// Set at most once and never reset or deleted, so a loaded pointer stays valid until the process
// ends.
std::atomic<LogFile*> g_log{nullptr};
std::mutex g_webview_mu;
std::optional<std::string> g_last_webview_failure;  // guarded by g_webview_mu
// Shared by `on_terminate` and `on_fatal_signal`: whichever comes first writes the entry. The
// panic sink leaves it alone, so a fatal entry can still follow a reported panic.
std::atomic<bool> g_fatal_logged{false};
std::terminate_handler g_previous_terminate = nullptr;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Indexed by signal number; holds the action that `on_fatal_signal` puts back before it raises the
// signal again.
struct sigaction g_previous_actions[NSIG];
char g_signal_log_path[4096];  // "…/app.log", filled before the handlers go in

// Signal-safe decimal formatting into `out`; returns the length.
size_t format_uint(char* out, uint64_t v, int min_digits) {
  // The largest uint64_t has 20 digits, so 24 bytes suffice while `min_digits` stays small. Digits
  // arrive lowest first: 7 with two digits is collected as "70" and copied out reversed as "07".
  // The do-while makes 0 print as "0".
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n < min_digits) tmp[n++] = '0';
  for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return static_cast<size_t>(n);
}

// The timestamp without allocation, for the signal handler.
size_t signal_timestamp(char* out) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  int64_t secs = now.tv_sec < 0 ? 0 : now.tv_sec;
  // Days are counted from 0000-03-01, so the leap day falls at the end of a year, and `era` is a
  // block of 400 years. For secs = 0: z = 719468, era = 4, doe = 135080, yoe = 369, doy = 306, mp
  // = 10, which gives d = 1, m = 1 and y = 369 + 1600 + 1 = 1970.
  int64_t z = secs / 86400 + 719468;
  int64_t rest = secs % 86400;
  const int64_t era = z / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
  size_t n = format_uint(out, static_cast<uint64_t>(y), 4);
  const uint64_t fields[] = {m, d, static_cast<uint64_t>(rest / 3600), static_cast<uint64_t>(rest / 60 % 60),
                             static_cast<uint64_t>(rest % 60)};
  // Each separator is written ahead of its field, the first one directly behind the year.
  const char seps[] = {'-', '-', ' ', ':', ':'};
  for (int i = 0; i < 5; ++i) {
    out[n++] = seps[i];
    n += format_uint(out + n, fields[i], 2);
  }
  out[n++] = 'Z';
  return n;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

void write_signal_entry(int fd, int sig) {
  // The longest head is the one for SIGSEGV: 20 bytes of timestamp, 7 of level, 13 of text, 2
  // digits and 11 for the name part, 53 in all.
  char head[128];
  size_t n = signal_timestamp(head);
  const char* level = " panic ";
  std::memcpy(head + n, level, std::strlen(level));
  n += std::strlen(level);
  const char* text = "fatal signal ";
  std::memcpy(head + n, text, std::strlen(text));
  n += std::strlen(text);
  n += format_uint(head + n, static_cast<uint64_t>(sig), 1);
  head[n++] = ' ';
  head[n++] = '(';
  const char* name = signal_name(sig);
  std::memcpy(head + n, name, std::strlen(name));
  n += std::strlen(name);
  head[n++] = ')';
  head[n++] = '\n';
  write_all(fd, head, n);
  void* frames[64];
  int count = ::backtrace(frames, 64);
  // Frames are written one by one so that each gets the four-space indent of continuation lines in
  // ordinary entries.
  for (int i = 0; i < count; ++i) {
    write_all(fd, "    ", 4);
    ::backtrace_symbols_fd(frames + i, 1, fd);  // one frame and its line feed
  }
}

// Lock-free on purpose: the faulting thread may hold the log lock, and a signal handler cannot
// wait for another thread safely. O_APPEND keeps each write whole.
void on_fatal_signal(int sig, siginfo_t*, void*) {
  static std::atomic<bool> inside{false};
  // A further fatal signal, whether raised during logging or in another thread, skips the entry
  // and goes straight to the previous action.
  if (!inside.exchange(true) && !g_fatal_logged.exchange(true)) {
    if (g_log.load() != nullptr) {
      int fd = ::open(g_signal_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) {
        write_signal_entry(fd, sig);
        ::close(fd);
      }
    }
  }
  // Hand the signal to whoever handled it before (the default action ends the process).
  ::sigaction(sig, &g_previous_actions[sig], nullptr);
  ::raise(sig);
}

void on_terminate() {
  // Remains in use when no exception is being handled, for instance after a direct call of
  // `std::terminate`.
  std::string description = "terminate called without an active exception";
  if (auto ex = std::current_exception()) {
    try {
      std::rethrow_exception(ex);
    } catch (const std::exception& e) {
      description = fmt::format("terminate called after an uncaught exception: {}", e.what());
    } catch (...) {
      description = "terminate called after an uncaught exception of unknown type";
    }
  }
  // Setting the flag here keeps the SIGABRT from the coming `abort` from adding a second entry for
  // the same failure.
  if (!g_fatal_logged.exchange(true)) panic_log(description);
  if (g_previous_terminate) g_previous_terminate();
  // Reached when there is no previous handler or when it returns; a terminate handler must not
  // return.
  std::abort();
}

void panic_sink(std::string_view message) {
  panic_log(message);
  // What the base layer's default sink does, kept as the previous hook.
  std::fprintf(stderr, "panic: %.*s\n", static_cast<int>(message.size()), message.data());
}

void install_fatal_handlers(const LogFile& log) {
  std::string path = log.file().string();
  // The terminating NUL has to fit too. A longer path leaves the buffer empty, so `open` fails in
  // the signal handler and no signal entry is written.
  if (path.size() < sizeof g_signal_log_path) std::memcpy(g_signal_log_path, path.c_str(), path.size() + 1);
  // The first backtrace loads the unwinder; do it now, not inside a signal handler.
  void* warm[4];
  ::backtrace(warm, 4);
  // An alternate stack so that a stack overflow still reaches the handler; every other thread
  // installs its own when it starts.
  skarnel::install_signal_stack();
  for (int sig : kFatalSignals) {
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    // SA_NODEFER is not set, so a signal stays blocked while its handler runs, and the `raise` at
    // the end of `on_fatal_signal` takes effect once the handler returns.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, &g_previous_actions[sig]);
  }
  g_previous_terminate = std::set_terminate(on_terminate);
  set_panic_sink(panic_sink);
}

}  // namespace

LogFile::LogFile(fs::path folder, const Clock& clock) : folder_(std::move(folder)), clock_(clock) {}

void LogFile::write(std::string_view level, std::string_view message) {
  std::lock_guard lock(mu_);
  // Set after locking and cleared before unlocking, so a thread that finds its own id here knows
  // that it owns `mu_`.
  holder_.store(std::this_thread::get_id());
  write_locked(level, message);
  holder_.store(std::thread::id());
}

void LogFile::write_fatal(std::string_view level, std::string_view message) {
  // Has to precede the loop: `try_lock` on a `std::mutex` that the calling thread already owns is
  // undefined behaviour.
  if (holder_.load() == std::this_thread::get_id()) {
    // This thread failed inside `write`; the lock is ours and will never be released.
    write_locked(level, message);
    return;
  }
  for (int i = 0; i < 1000; ++i) {
    if (mu_.try_lock()) {
      holder_.store(std::this_thread::get_id());
      write_locked(level, message);
      holder_.store(std::thread::id());
      mu_.unlock();
      return;
    }
    sleep_ms(1);
  }
  // The holder may be stuck for good, so after 1000 tries about 1 ms apart the entry goes out
  // without the lock.
  write_locked(level, message);
}

void LogFile::hold_lock_for_tests(const std::function<void()>& f) {
  std::lock_guard lock(mu_);
  holder_.store(std::this_thread::get_id());
  f();
  holder_.store(std::thread::id());
}

void LogFile::write_locked(std::string_view level, std::string_view message) {
  // The error is ignored: if the folder cannot be made, `open` below fails and the entry is
  // dropped.
  std::error_code ec;
  fs::create_directories(folder_, ec);
  const fs::path path = file();
  struct stat st;
  // The size is checked before appending, so a file of exactly 2,097,152 bytes still takes one
  // more entry and is moved by the write after that. `rename` replaces an existing app.1.log.
  if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kRotateAboveBytes) {
    ::rename(path.c_str(), (folder_ / "app.1.log").c_str());
  }
  // Opened anew for each entry, so no descriptor goes on pointing at a file that has been renamed.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string entry = log_timestamp_at(clock_.now_unix_ms() / 1000);
  // Pads the level to five columns so that messages line up; a longer level is not cut.
  entry += fmt::format(" {:<5} ", level);
  entry += prepare_message(message);
  entry += '\n';
  // The entry is built completely beforehand so that it can go out in one append.
  write_all(fd, entry);
  ::close(fd);
}

void applog_init(const fs::path& data_dir) {
  auto* log = new LogFile(data_dir);  // lives until the process ends, also for the fatal handler
  LogFile* expected = nullptr;
  // Only one caller can replace the null pointer. Leaving early also matters for the handlers: a
  // second installation would store `on_fatal_signal` as its own predecessor.
  if (!g_log.compare_exchange_strong(expected, log)) {
    delete log;
    return;
  }
  install_fatal_handlers(*log);
}

void log_line(std::string_view level, std::string_view message) {
  if (LogFile* log = g_log.load()) log->write(level, message);
}

LogFile* process_log_for_tests() { return g_log.load(); }

std::optional<fs::path> log_folder() {
  if (LogFile* log = g_log.load()) return log->folder();
  return std::nullopt;
}

void panic_log(std::string_view description) {
  // Leaves out two frames, those of `backtrace_text` and this function when neither is inlined, so
  // the trace begins at the caller.
  std::string message = fmt::format("{}\n{}", description, backtrace_text(2));
  if (LogFile* log = g_log.load()) {
    log->write_fatal("panic", message);
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

void log_webview(std::string_view note) {
  // The log lock is released again before `g_webview_mu` is taken, so the two are not nested here.
  log_line("error", fmt::format("[webview] {}", note));
  std::lock_guard lock(g_webview_mu);
  g_last_webview_failure = std::string(note);
}

std::optional<std::string> take_last_webview_failure() {
  std::lock_guard lock(g_webview_mu);
  // Reading and clearing happen under one lock, so two callers cannot both receive the same note.
  return std::exchange(g_last_webview_failure, std::nullopt);
}

void install_webview_watch(const std::function<Res<void>()>& register_on_ui_thread) {
  if (auto r = register_on_ui_thread(); !r)
    log_line("warn", fmt::format("[webview] with_webview: {}", r.error()));
}

skarnel::json::Result<LogLine> read_log_line(const skarnel::json::Json& value) {
  LogLine out;
  skarnel::json::RecordReader r(value, "struct LogLine", 2);
  r.required("level", out.level, skarnel::json::read_string);
  r.required("msg", out.msg, skarnel::json::read_string);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return out;
}

// Unknown levels, including "panic" and "WARN", become "info". The result refers to a literal and
// so does not depend on the lifetime of the argument.
std::string_view front_end_level(std::string_view level) {
  if (level == "warn") return "warn";
  if (level == "error") return "error";
  return "info";
}

void app_log(std::span<const LogLine> lines) {
  // The lock is taken per line, so entries of other threads may appear between these.
  for (const auto& line : lines) log_line(front_end_level(line.level), line.msg);
}

Res<void> app_log_open_dir(const std::function<Res<void>(const fs::path&)>& open_folder) {
  auto folder = log_folder();
  if (!folder) return fail("kein Datenordner");
  return open_folder(*folder);
}

void app_open_devtools(std::string_view window_label, const std::function<void()>& open_devtools) {
  // Logged ahead of the call, so the entry exists whatever `open_devtools` does.
  log_line("info", fmt::format("[devtools] ge\u00f6ffnet ({})", window_label));
  open_devtools();
}

}  // namespace tolvenar::applog
