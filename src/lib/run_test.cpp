#include "lib/run.h"

#include <gtest/gtest.h>

#include "platform/shell/fake_shell.h"

namespace tolvenar::lib {
namespace {

TEST(SecondInstance, BackgroundAnywhereChangesNothing) {
  shell::FakeShell sh;
  sh.add_window("main");
  App app;
  app.shell = &sh;
  on_second_instance(app, {"tolvenar-projects", "--x", "--background"}, "/");
  on_second_instance(app, {"tolvenar-projects", "--Background"}, "/");
  join_attention_threads();
  std::vector<std::string> want = {"unminimize main", "show main", "always_on_top main", "set_focus main",
                                   "not_always_on_top main"};
  EXPECT_EQ(sh.actions(), want);
}

TEST(ShowMainWindow, KeepsOnTopAndAsksForAttentionWithoutFocus) {
  shell::FakeShell sh;
  auto& w = sh.add_window("main");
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
    EXPECT_EQ(a.size(), background ? 3u : 5u);
    EXPECT_EQ(sh.window("main")->visible, !background);
  }
}

TEST(OpenUrl, OnlyAllowedSchemes) {
  for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "tolvenar://localhost/", ""})
    EXPECT_EQ(open_url(url).error(), tr("Adresse nicht erlaubt.", "Address not allowed.")) << url;
}

}  // namespace
}  // namespace tolvenar::lib
