/*
 * Checks the window steps of start-up, the event emitter and the folder choice against a fake
 * shell that records window actions as text, so the tests compare the order of steps. Showing the
 * window can leave an attention thread that looks at the focus 400 ms later; the tests that call
 * for it directly join or stop those threads before they read the last actions. The folder test
 * passes its own environment lookup, so the machine's variables play no part.
 */
#include "lib/run.h"

#include <gtest/gtest.h>

#include "background/background.h"
#include "lib/setup.h"
#include "platform/shell/fake_shell.h"

namespace tolvenar::lib {
namespace {

TEST(SecondInstance, BackgroundAnywhereChangesNothing) {
  shell::FakeShell sh;
  sh.add_window("main");
  App app;
  app.shell = &sh;
  on_second_instance(app, {"tolvenar-projects", "--x", "--background"}, "/");
  // Differs from the flag only in case, so it counts as an ordinary second start; the five actions
  // expected below come from this call alone.
  on_second_instance(app, {"tolvenar-projects", "--Background"}, "/");
  join_attention_threads();
  std::vector<std::string> want = {"unminimize main", "show main", "always_on_top main", "set_focus main",
                                   "not_always_on_top main"};
  EXPECT_EQ(sh.actions(), want);
}

TEST(ShowMainWindow, KeepsOnTopAndAsksForAttentionWithoutFocus) {
  shell::FakeShell sh;
  auto& w = sh.add_window("main");
  // A window that was already on top must stay so: the closing "not_always_on_top" is then left
  // out, which gives four actions instead of five.
  w.always_on_top = true;
  App app;
  app.shell = &sh;
  show_main_window(app);
  join_attention_threads();  // the attention thread ends after 400 ms
  auto actions = sh.actions();
  // The fake takes the focus request, so no attention request follows.
  std::vector<std::string> want = {"unminimize main", "show main", "always_on_top main", "set_focus main"};
  EXPECT_EQ(actions, want);

  sh.clear_actions();
  sh.window("main")->always_on_top = false;
  sh.window("main")->focused = false;
  // The focus request no longer takes, so the check after 400 ms finds no focus and asks for
  // attention as the last action.
  sh.window("main")->focus_sticks = false;
  show_main_window(app);
  join_attention_threads();
  EXPECT_EQ(sh.actions()[4], "not_always_on_top main");
  EXPECT_EQ(sh.actions().back(), "request_attention main");
}

TEST(SetupMainWindow, FitsWatchesAndShowsUnlessBackground) {
  for (bool background : {false, true}) {
    std::vector<std::string> args = {"tolvenar-projects"};
    if (background) args.push_back("--background");
    shell::FakeShell sh(args);
    auto& w = sh.add_window("main");
    w.monitor = shell::Monitor{{0, 0, 1280, 720}, 1.0};
    App app;
    app.shell = &sh;
    setup_main_window(app, context::app_config());
    auto a = sh.actions();
    ASSERT_GE(a.size(), 3u);
    EXPECT_EQ(a[0], "set_inner_size 1203x676 main");
    EXPECT_EQ(a[2], "watch main");
    // A background start ends with the watch as its third action; a normal start adds two more to
    // show the window.
    EXPECT_EQ(a.size(), background ? 3u : 5u);
    EXPECT_EQ(sh.window("main")->visible, !background);
  }
}

TEST(SetupMainWindow, AStuckPageClosedInTheBackgroundKeepsItsWindow) {
  shell::FakeShell sh;
  sh.add_window("main");
  App app;
  app.shell = &sh;
  setup_main_window(app, context::app_config());
  EXPECT_FALSE(sh.keeps_unanswered_close("main"));  // no background state yet
  auto bg = std::make_shared<background::Background>(nullptr);
  // Registered after the hook was installed, yet it counts: the hook has to look the state up when
  // asked, not during setup.
  app.states.put(bg);
  EXPECT_FALSE(sh.keeps_unanswered_close("main"));
  bg->keep = true;
  EXPECT_TRUE(sh.keeps_unanswered_close("main"));
}

TEST(ShowMainWindow, StoppedAttentionThreadsSkipTheirCheck) {
  shell::FakeShell sh;
  auto& w = sh.add_window("main");
  w.focus_sticks = false;
  App app;
  app.shell = &sh;
  show_main_window(app);
  // Without the stop, the missing focus would lead to an attention request once the 400 ms are
  // over.
  stop_attention_threads();
  EXPECT_NE(sh.actions().back(), "request_attention main");
}

TEST(ShellEmitter, AfterCloseEventsReachNobody) {
  shell::FakeShell sh;
  sh.add_window("main");
  sh.listen("main", "files-index");
  ShellEmitter e(sh);
  EXPECT_TRUE(e.emit("files-index", "\"r\""));
  e.close();
  EXPECT_FALSE(e.emit("files-index", "\"r\""));
  // Still one event, so the second emit did not get as far as the shell.
  EXPECT_EQ(sh.events().size(), 1u);
}

TEST(Folders, DataDirIsTakenUncheckedAndHoldsTheWebViewStorage) {
  auto env = [](std::string data_dir) {
    // Captures by value because the returned lookup outlives the parameter.
    return [data_dir](std::string_view name) -> std::optional<std::string> {
      if (name == "TOLVENAR_DATA_DIR") return data_dir;
      if (name == "HOME") return "/home/u";
      return std::nullopt;
    };
  };
  // Set but empty still counts as set: the data folder becomes the empty path, while app_data is
  // worked out from HOME.
  auto empty = resolve_folders(env(""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->data, "");
  EXPECT_EQ(empty->app_data, "/home/u/.local/share/app.tolvenar.doraduza");
  auto set = resolve_folders(env("/t/data"));
  ASSERT_TRUE(set);
  EXPECT_EQ(webview_folders(*set), std::make_pair(std::filesystem::path("/t/data/webview"),
                                                  std::filesystem::path("/t/data/cache/webview")));
  // Without HOME the two absolute XDG paths suffice, and the cache no longer lies inside the data
  // folder.
  auto none = resolve_folders([](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_DATA_HOME") return "/x/data";
    if (name == "XDG_CACHE_HOME") return "/x/cache";
    return std::nullopt;
  });
  ASSERT_TRUE(none);
  EXPECT_EQ(webview_folders(*none),
            std::make_pair(std::filesystem::path("/x/data/app.tolvenar.doraduza/webview"),
                           std::filesystem::path("/x/cache/app.tolvenar.doraduza/webview")));
}

TEST(Version, ComesFromTheConfiguration) { EXPECT_EQ(app_version(), "0.1.21"); }

TEST(OpenUrl, OnlyAllowedSchemes) {
  // Holds refused addresses only, so the test opens nothing on the machine; the empty one begins
  // with no scheme at all.
  for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "tolvenar://localhost/", ""})
    EXPECT_EQ(open_url(url).error(), tr("Adresse nicht erlaubt.", "Address not allowed.")) << url;
}

}  // namespace
}  // namespace tolvenar::lib
