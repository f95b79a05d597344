/*
 * Checks the log by comparing what ends up in its files. The `LogFile` tests build their own
 * object in a temporary folder, with a fixed clock where the timestamp is compared. Tests that
 * call `applog_init` do so inside `run_child`, because the process log cannot be replaced and some
 * of them crash on purpose; the parent then judges the wait status and the app.log left behind.
 * `NothingBeforeInit` runs in the parent and relies on `applog_init` not having been called there.
 */
#include "applog/applog.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include "platform/fs/testing.h"
#include "skarnel/common/signal_stack.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace tolvenar::applog {
namespace {

namespace fs = std::filesystem;

using platform::fs::testing::TempDir;

using platform::fs::testing::slurp;

class FixedClock : public Clock {
 public:
  explicit FixedClock(int64_t ms) : ms_(ms) {}
  int64_t now_unix_ms() const override { return ms_; }

 private:
  int64_t ms_;
};

// Lives at namespace scope because a `LogFile` keeps only a reference to its clock.
const FixedClock kClock(1772600767'000);  // 2026-03-04 05:06:07Z

TEST(LogFile, EntryFormatPadsTheLevel) {
  TempDir dir;
  // The folder "sub" does not exist yet, so the first write has to create it.
  LogFile log(dir.path / "sub", kClock);
  log.write("info", "");
  log.write("warn", "[zustand] w");
  log.write("error", "[x] a\nb");
  // Seven letters exceed the five-column padding; the level stays whole and a single space
  // follows.
  log.write("verbose", "long level");
  EXPECT_EQ(slurp(log.file()),
            "2026-03-04 05:06:07Z info  \n"
            "2026-03-04 05:06:07Z warn  [zustand] w\n"
            "2026-03-04 05:06:07Z error [x] a\n    b\n"
            "2026-03-04 05:06:07Z verbose long level\n");
}

TEST(LogFile, RotatesOnlyAboveTwoMebibytes) {
  TempDir dir;
  LogFile log(dir.path, kClock);
  const std::string entry = "2026-03-04 05:06:07Z info  neu\n";
  {
    std::ofstream(dir.path / "app.log", std::ios::binary) << std::string(kRotateAboveBytes, 'x');
    std::ofstream(dir.path / "app.1.log", std::ios::binary) << "old generation";
  }
  // The file is exactly at the limit and the comparison is strict, so this entry is still appended
  // and the older generation stays untouched.
  log.write("info", "neu");
  EXPECT_EQ(fs::file_size(dir.path / "app.log"), kRotateAboveBytes + entry.size());
  EXPECT_EQ(slurp(dir.path / "app.1.log"), "old generation");
  log.write("info", "neu");  // now above the limit: rotate first, then a fresh file
  EXPECT_EQ(slurp(dir.path / "app.log"), entry);
  EXPECT_EQ(fs::file_size(dir.path / "app.1.log"), kRotateAboveBytes + entry.size());
}

TEST(LogFile, RedactsOnTheWayIn) {
  TempDir dir;
  LogFile log(dir.path, kClock);
  // The 48 letters form one run above the limit of 40 and are replaced, while "auth" and "token"
  // are short enough to stay.
  log.write("info", "[auth] anna@example.com token " + std::string(48, 'Z'));
  EXPECT_EQ(slurp(log.file()), "2026-03-04 05:06:07Z info  [auth] [mail] token [\u2026]\n");
}

TEST(LogFile, FatalWriteDoesNotWaitForItsOwnLock) {
  TempDir dir;
  LogFile log(dir.path, kClock);
  // The lambda runs on the thread that holds the lock, so `write_fatal` must recognise itself in
  // `holder_` and write directly.
  log.hold_lock_for_tests([&] { log.write_fatal("panic", "inside"); });
  EXPECT_EQ(slurp(log.file()), "2026-03-04 05:06:07Z panic inside\n");
}

TEST(LogLineRecord, ObjectAndArrayForms) {
  using skarnel::json::Json;
  // The unknown field "extra" must be ignored, whereas the missing "msg" further down is an error.
  auto a = read_log_line(Json::parse(R"({"level":"warn","msg":"m","extra":1})"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->level, "warn");
  auto b = read_log_line(Json::parse(R"(["error","x"])"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->msg, "x");
  auto c = read_log_line(Json::parse(R"({"level":"info"})"));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "missing field `msg`");
  auto d = read_log_line(Json::parse(R"("text")"));
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().find("struct LogLine"), std::string::npos) << d.error();
}

TEST(FrontEndLevel, OnlyExactWarnAndError) {
  EXPECT_EQ(front_end_level("warn"), "warn");
  EXPECT_EQ(front_end_level("error"), "error");
  EXPECT_EQ(front_end_level("WARN"), "info");
  EXPECT_EQ(front_end_level("warning"), "info");
  EXPECT_EQ(front_end_level(""), "info");
}

// The process log is set once, so everything after applog_init runs in a child process.
template <class F>
int run_child(F body) {
  pid_t pid = fork();
  if (pid == 0) {
    // SIGALRM is not among the handled signals, so its default action ends a hanging child after
    // 20 seconds.
    alarm(20);  // a hang fails the test instead of blocking it
    body();
    // `_exit` leaves out the exit handlers and static destructors that the child inherited from
    // the test program.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // This is the raw wait status, so callers can tell an exit code from a death by signal.
  return status;
}

TEST(ProcessLog, NothingBeforeInit) {
  log_line("info", "lost");
  EXPECT_FALSE(log_folder());
  auto r = app_log_open_dir([](const fs::path&) -> Res<void> { return {}; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "kein Datenordner");
}

TEST(ProcessLog, FrontEndLinesDevtoolsAndWebview) {
  TempDir dir;
  int status = run_child([&] {
    applog_init(dir.path);
    applog_init(dir.path / "other");  // the first folder stays
    // "WARN" in capitals is not a known level and is expected as "info" in the file.
    std::vector<LogLine> lines = {{"WARN", "[fe] a"}, {"error", "[fe] b"}, {"warn", "[fe] c"}};
    app_log(lines);
    fs::path opened;
    // A failed gtest assertion in the child would not reach the parent, so exit codes 3 and 4 tell
    // which check failed.
    if (!app_log_open_dir([&](const fs::path& p) -> Res<void> {
          opened = p;
          return {};
        }) ||
        opened != dir.path)
      _exit(3);
    bool devtools = false;
    app_open_devtools("main", [&] { devtools = true; });
    log_webview("WebView2 beendet 0");
    // The second `take_last_webview_failure` has to be empty because the first one cleared the
    // note.
    if (!devtools || take_last_webview_failure() != "WebView2 beendet 0" || take_last_webview_failure())
      _exit(4);
    install_webview_watch([]() -> Res<void> { return fail("kein Fenster"); });
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string text = slurp(dir.path / "app.log");
  for (const char* want :
       {" info  [fe] a\n", " error [fe] b\n", " warn  [fe] c\n", " info  [devtools] ge\u00f6ffnet (main)\n",
        " error [webview] WebView2 beendet 0\n", " warn  [webview] with_webview: kein Fenster\n"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  // Folders are created on writing, so a missing "other" shows that no entry went to the second
  // folder.
  EXPECT_FALSE(fs::exists(dir.path / "other"));
}

TEST(ProcessLog, TerminateInsideLogWriteIsLoggedAsPanic) {
  TempDir dir;
  int status = run_child([&] {
    applog_init(dir.path);
    // A failure while this thread holds the log lock must not deadlock the fatal handler.
    process_log_for_tests()->hold_lock_for_tests([] {
      try {
        throw std::runtime_error("zustand kaputt");
      } catch (...) {
        // Called within the catch block, where `std::current_exception` still finds the error
        // whose text the entry must quote.
        std::terminate();
      }
    });
  });
  // The handler that was installed before ours aborts, hence SIGABRT.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
  std::string text = slurp(dir.path / "app.log");
  EXPECT_NE(text.find(" panic terminate called after an uncaught exception: zustand kaputt\n    backtrace:"),
            std::string::npos)
      << text;
  // That SIGABRT also passes through `on_fatal_signal`, which has to stay silent because the
  // terminate handler has already logged.
  EXPECT_EQ(text.find("fatal signal"), std::string::npos) << "one entry per failure\n" << text;
}

TEST(ProcessLog, PanicSinkAndFatalSignal) {
  TempDir dir;
  int status = run_child([&] {
    applog_init(dir.path);
    // Arrives through the sink that `applog_init` installed. It does not set `g_fatal_logged`, so
    // the SIGBUS after it gets an entry of its own.
    report_panic("worker: escaped exception");
    std::raise(SIGBUS);
  });
  // The previous handler runs afterwards: the default action, or the sanitizer's report and exit.
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) << status;
  std::string text = slurp(dir.path / "app.log");
  EXPECT_NE(text.find(" panic worker: escaped exception\n    backtrace:"), std::string::npos) << text;
  // SIGBUS has the number 7 on x86 and ARM Linux; some other architectures number it differently.
  EXPECT_NE(text.find(" panic fatal signal 7 (SIGBUS)\n    "), std::string::npos) << text;
}

// Volatile, so the compiler has to read it in every call and cannot treat the recursion as
// endless.
volatile bool g_deeper = true;

int overflow(int depth) {
  // Takes at least 512 bytes of stack per call, so a stack of 8 MiB is used up after at most
  // 16,384 calls.
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (!g_deeper) return pad[0];
  // The addition after the call keeps this from being a tail call, which could run as a loop
  // without using stack.
  return overflow(depth + 1) + pad[0];
}

TEST(ProcessLog, StackOverflowOffTheMainThreadIsLogged) {
  TempDir dir;
  int status = run_child([&] {
    applog_init(dir.path);
    std::thread([] {
      // An alternate signal stack belongs to one thread. Without it the handler would have no room
      // on the overflowed stack and no entry would be written.
      skarnel::install_signal_stack();
      overflow(0);
    }).join();
  });
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) << status;
  std::string text = slurp(dir.path / "app.log");
  EXPECT_NE(text.find(" panic fatal signal 11 (SIGSEGV)\n    "), std::string::npos) << text;
}

}  // namespace
}  // namespace tolvenar::applog
