#include "lib/webview_watch.h"

#include <gtest/gtest.h>

#include "platform/shell/fake_shell.h"

namespace tolvenar::lib {
namespace {

struct Log {
  std::vector<std::string> lines;
  LogFn fn() {
    return [this](std::string_view level, std::string_view line) {
      lines.push_back(std::string(level) + " " + std::string(line));
    };
  }
};

TEST(WebviewWatch, NotesAndReloadsByKind) {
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
    Log log;
    int reloads = 0;
    webview_process_gone(c.kind, log.fn(), [&] { ++reloads; });
    EXPECT_EQ(log.lines, std::vector<std::string>{"error [webview] " + c.note});
    EXPECT_EQ(reloads, c.reload ? 1 : 0) << c.note;
    EXPECT_EQ(app_crash_take(), c.note);
  }
}

TEST(WebviewWatch, TakeReturnsTheLatestNoteOnce) {
  EXPECT_EQ(app_crash_take(), std::nullopt);
  webview_process_gone(1, nullptr, nullptr);
  webview_process_gone(2, nullptr, nullptr);
  EXPECT_EQ(app_crash_take(), "Fenster-Prozess (Renderer) antwortet nicht (ProcessFailed 2)");
  EXPECT_EQ(app_crash_take(), std::nullopt);
}

TEST(WebviewWatch, ShellFailuresReachTheWatchedWindow) {
  shell::FakeShell sh;
  sh.add_window("main");
  Log log;
  install_webview_watch(sh, "main", log.fn());
  sh.fail_process("main", shell::ProcessGone::kCrashed);
  sh.fail_process("main", shell::ProcessGone::kUnresponsive);
  std::vector<std::string> want = {"watch main", "reload main", "reload main"};
  EXPECT_EQ(sh.actions(), want);
  EXPECT_EQ(app_crash_take(), "Fenster-Prozess (Renderer) antwortet nicht (ProcessFailed 2)");

  install_webview_watch(sh, "missing", log.fn());
  EXPECT_EQ(log.lines.back(), "warn [webview] CoreWebView2 nicht erreichbar, kein Absturz-Wächter");
}

}  // namespace
}  // namespace tolvenar::lib
