/*
 * Checks the watch from both ends: first webview_process_gone() called directly with kinds, then a
 * fake shell whose process events run through the installed handler. The log file, the kept note
 * and the fake's list of actions are the evidence. The note and the log belong to the whole
 * process, so each test takes out the notes it causes.
 */
#include "lib/webview_watch.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

#include <fstream>

#include "applog/applog.h"
#include "platform/shell/fake_shell.h"

namespace tolvenar::lib {
namespace {

// The log of this test process: another test may have opened it first, in its own folder.
std::vector<std::string> log_lines() {
  // Opens a log only when none is open, in a folder named after the process id so that test
  // programs running side by side do not share it.
  if (!applog::log_folder()) {
    auto d = std::filesystem::temp_directory_path() /
             ("tolvenar-watch-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    applog::applog_init(d);
  }
  std::vector<std::string> out;
  std::ifstream in(*applog::log_folder() / "app.log");
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Compares only the end, since a log line also carries its level ahead of the text.
bool last_line_ends_with(std::string_view tail) {
  auto lines = log_lines();
  return !lines.empty() && lines.back().ends_with(tail);
}

TEST(WebviewWatch, NotesAndReloadsByKind) {
  // Called for its side effect: the log must be open before the first failure is written.
  log_lines();
  struct Case {
    std::optional<int> kind;
    std::string note;
    bool reload;
  } cases[] = {
      {std::nullopt, "WebView2 beendet (ProcessFailed 0)", false},
      {0, "WebView2 beendet (ProcessFailed 0)", false},
      {1, "Fenster-Prozess (Renderer) beendet (ProcessFailed 1)", true},
      {2, "Fenster-Prozess (Renderer) antwortet nicht (ProcessFailed 2)", true},
      {6, "WebView2-Hilfsprozess beendet (ProcessFailed 6)", false},
  };
  for (const auto& c : cases) {
    int reloads = 0;
    webview_process_gone(c.kind, [&] { ++reloads; });
    EXPECT_TRUE(last_line_ends_with("[webview] " + c.note)) << c.note;
    ASSERT_FALSE(log_lines().empty());
    EXPECT_NE(log_lines().back().find("error"), std::string::npos);
    EXPECT_EQ(reloads, c.reload ? 1 : 0) << c.note;
    // Taking the note also clears it, so the next case cannot pass on this one's.
    EXPECT_EQ(app_crash_take(), c.note);
  }
}

TEST(WebviewWatch, TakeReturnsTheLatestNoteOnce) {
  // Holds only because the tests before it left no note behind.
  EXPECT_EQ(app_crash_take(), std::nullopt);
  // No reload function is given: both calls must cope with that, and the second note replaces the
  // first.
  webview_process_gone(1, nullptr);
  webview_process_gone(2, nullptr);
  EXPECT_EQ(app_crash_take(), "Fenster-Prozess (Renderer) antwortet nicht (ProcessFailed 2)");
  EXPECT_EQ(app_crash_take(), std::nullopt);
}

TEST(WebviewWatch, ShellFailuresReachTheWatchedWindow) {
  log_lines();
  shell::FakeShell sh;
  sh.add_window("main");
  install_webview_watch(sh, "main");
  sh.fail_process("main", shell::ProcessGone::kCrashed);
  sh.fail_process("main", shell::ProcessGone::kUnresponsive);
  // "watch main" comes from hooking the window, then one reload for each failure.
  std::vector<std::string> want = {"watch main", "reload main", "reload main"};
  EXPECT_EQ(sh.actions(), want);
  EXPECT_EQ(app_crash_take(), "Fenster-Prozess (Renderer) antwortet nicht (ProcessFailed 2)");

  // A stall, its end and a process ended at a close are logged, with no note and no reload.
  sh.clear_actions();
  struct Case {
    shell::ProcessGone kind;
    std::string level, line;
  } quiet[] = {
      {shell::ProcessGone::kStalled, "warn", "[webview] Fenster-Prozess antwortet nicht, wartet bis zu 15 s"},
      {shell::ProcessGone::kRecovered, "info", "[webview] Fenster-Prozess antwortet wieder"},
      {shell::ProcessGone::kEndedOnClose, "warn",
       "[webview] Fenster-Prozess antwortete beim Schließen nicht, beendet"},
  };
  for (const auto& c : quiet) {
    sh.fail_process("main", c.kind);
    EXPECT_TRUE(last_line_ends_with(c.line)) << log_lines().back();
    EXPECT_NE(log_lines().back().find(c.level), std::string::npos) << c.line;
  }
  EXPECT_TRUE(sh.actions().empty());
  EXPECT_EQ(app_crash_take(), std::nullopt);

  // The handler is not hooked for a window that does not exist; the error returned inside the
  // install call ends up in the log.
  install_webview_watch(sh, "missing");
  EXPECT_TRUE(last_line_ends_with("[webview] with_webview: window missing not found")) << log_lines().back();
}

}  // namespace
}  // namespace tolvenar::lib
