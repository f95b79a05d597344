/*
 * Checks window labels, addresses, validation, placement and follow-ups by opening windows on a
 * `FakeShell`, which records each window operation as a line of text. `OpenFixture` wires that
 * shell, a scheduler run by hand and a focus counter into one `OpenDeps`, so a test opens a
 * window, reads the recorded actions and then fires the follow-ups itself. Tests that open a
 * second time or trigger a follow-up clear the actions first, so that what they compare comes from
 * that step alone. The last test uses the real threads instead.
 */
#include "fenster/fenster.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/shell/fake_shell.h"

namespace tolvenar::fenster {
namespace {

using places::OrtProject;
using places::OrtScope;
using shell::FakeShell;

// Compares the whole recorded line, arguments and label included, so a check for an absent action
// proves nothing if its text is misspelt.
bool has_action(FakeShell& sh, std::string_view a) {
  auto acts = sh.actions();
  return std::find(acts.begin(), acts.end(), a) != acts.end();
}

// The follow-ups are kept and run by hand.
struct ManualScheduler {
  // Kept in the order of scheduling and not removed when run, so a test can fire the same
  // follow-up twice.
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> pending;
  Scheduler get() {
    // Captures `this`, so the scheduler must stay at its address for as long as the returned
    // function is in use.
    return [this](std::chrono::milliseconds d, std::function<void()> fn) {
      pending.emplace_back(d, std::move(fn));
    };
  }
};

TEST(Fenster, LabelsAndAddresses) {
  // A fixed value pins the derivation itself: comparing two computed labels would not notice a
  // change of prefix, hash or length.
  EXPECT_EQ(window_label_for(OrtProject{"p1"}), "fenster-0df3318535c3d2d6");
  // The label is the place's, never the title's; projects and areas never share one.
  EXPECT_NE(window_label_for(OrtProject{"company"}), window_label_for(OrtScope{"company"}));
  // A fragment replaces the default once it starts with "#/", so the bare "#/" is kept while "#"
  // and "#project/x" fall back to the files page. The id is encoded in the query and in the
  // default fragment alike: "ä" is the two UTF-8 bytes C3 A4 and becomes "%C3%A4".
  struct Case {
    Ort ort;
    std::string hash, url;
  } cases[] = {
      {OrtProject{"Bau ä-1"}, "", "index.html?fenster=Bau%20%C3%A4-1#/project/Bau%20%C3%A4-1/files"},
      {OrtProject{"aZ09-._~"}, "#/", "index.html?fenster=aZ09-._~#/"},
      {OrtProject{"x"}, "#", "index.html?fenster=x#/project/x/files"},
      {OrtProject{"x"}, "#project/x", "index.html?fenster=x#/project/x/files"},
      {OrtProject{"x"}, "#/project/x/mail", "index.html?fenster=x#/project/x/mail"},
      {OrtScope{"personal"}, "", "index.html?bereich=personal#/personal/"},
      {OrtScope{"company"}, "#/company/search", "index.html?bereich=company#/company/search"},
  };
  for (const auto& c : cases) EXPECT_EQ(window_url_for(c.ort, c.hash), c.url) << c.url;
}

TEST(Fenster, ValidatesThePlace) {
  EXPECT_EQ(validate_ort(OrtProject{""}), "Projekt fehlt");
  // Scopes are compared with their case, and the message repeats the text as it was given.
  EXPECT_EQ(validate_ort(OrtScope{"Company"}), "unbekannter Bereich Company");
  EXPECT_EQ(validate_ort(OrtScope{"company"}), std::nullopt);
  EXPECT_EQ(validate_ort(OrtScope{"personal"}), std::nullopt);
  EXPECT_EQ(validate_ort(OrtProject{"1"}), std::nullopt);
}

TEST(Fenster, ReadsGeometryAndPoint) {
  // An unknown field is ignored, and a missing "maximized" reads as false, unlike a missing
  // "height", which is an error.
  auto g = read_geometry(*skarnel::json::parse(R"({"x":-5,"y":2,"width":900,"height":600,"extra":1})"));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->x, -5);
  EXPECT_FALSE(g->maximized);
  auto missing = read_geometry(*skarnel::json::parse(R"({"x":1,"y":2,"width":3})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `height`");
  auto wrong = read_geometry(*skarnel::json::parse("7"));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("struct Geometry"), std::string::npos) << wrong.error();

  // The lowest 32-bit value is still accepted; 2147483648, one above the highest, is refused
  // rather than wrapped, and so is a fraction.
  EXPECT_TRUE(read_at(*skarnel::json::parse("[-2147483648, 0]")));
  for (const char* bad : {"[1]", "[1,2,3]", "[1.5,2]", "[2147483648,0]", "{\"x\":1}", "\"1,2\""})
    EXPECT_FALSE(read_at(*skarnel::json::parse(bad))) << bad;
}

TEST(Fenster, PlacementArithmeticClamps) {
  // -2147483648 - 160 would leave the range, so x stays at the minimum while y still moves to -18.
  // The expected value is written as a subtraction to stay within int.
  EXPECT_EQ(title_bar_point({-2147483648, 0}), (shell::Point{-2147483647 - 1, -18}));
  EXPECT_EQ(title_bar_point({500, 300}), (shell::Point{340, 282}));
  // 2147483600 + 48 is 2147483648, one too many, and is held at 2147483647; 10 + 48 gives 58.
  EXPECT_EQ(cascade_point({2147483600, 10}), (shell::Point{2147483647, 58}));
}

struct OpenFixture : ::testing::Test {
  FakeShell sh;
  ManualScheduler sched;
  int focused = 0;
  // Holds a reference to `sh` and functions that point into `sched` and this fixture, so it is
  // declared after them.
  OpenDeps deps{sh, sched.get(), [this] { ++focused; }};
  OpenFixture() {
    sh.set_monitors(std::vector<shell::Monitor>{{{0, 0, 1920, 1040}, 1.0}},
                    shell::Monitor{{0, 0, 1920, 1040}, 1.0});
  }
};

TEST_F(OpenFixture, OpensHiddenWindowAndCascadesFromMain) {
  // The new window is placed 48 to the right of and below this position: 100 + 48 and 50 + 48 give
  // the 148,98 expected further down.
  sh.add_window("main").outer_position = {100, 50};
  auto label = fenster_oeffnen(deps, {OrtProject{"p1"}, "Bau", "", std::nullopt, std::nullopt});
  ASSERT_TRUE(label) << label.error();
  EXPECT_EQ(*label, "fenster-0df3318535c3d2d6");
  auto* w = sh.window(*label);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->spec.title, "Bau \u2013 Tolvenar Doraduza");
  EXPECT_EQ(w->spec.page, "index.html?fenster=p1#/project/p1/files");
  EXPECT_EQ(w->spec.width, 1100u);
  EXPECT_EQ(w->spec.height, 800u);
  EXPECT_EQ(w->spec.min_width, 800);
  EXPECT_EQ(w->spec.min_height, 500);
  EXPECT_FALSE(w->spec.visible);
  EXPECT_FALSE(w->spec.decorations);
  EXPECT_TRUE(has_action(sh, "set_outer_position 148,98 " + *label));

  // A second open brings the first window forward and keeps its page.
  sh.clear_actions();
  // Title, fragment and point all differ from the first request; the exact list of actions shows
  // that none of them is applied to a window already open.
  auto again = fenster_oeffnen(deps, {OrtProject{"p1"}, "Other", "#/x", std::nullopt, shell::Point{5, 5}});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *label);
  EXPECT_EQ(sh.actions(),
            (std::vector<std::string>{"unminimize " + *label, "show " + *label, "set_focus " + *label}));
  EXPECT_EQ(sh.window(*label)->spec.page, "index.html?fenster=p1#/project/p1/files");
  // The second open adds no follow-up of its own.
  EXPECT_EQ(sched.pending.size(), 1u);
}

TEST_F(OpenFixture, WithoutMainOnlyFits) {
  auto label = fenster_oeffnen(deps, {OrtScope{"company"}, "Firma", "", std::nullopt, std::nullopt});
  ASSERT_TRUE(label);
  // 48,48 is what a cascade from the origin would give, so this catches a missing main window
  // being treated as one at 0,0.
  for (const auto& a : sh.actions()) EXPECT_FALSE(a.starts_with("set_outer_position 48,48")) << a;
}

TEST_F(OpenFixture, PointWinsOverGeometry) {
  Geometry g{10, 10, 900, 600, true};
  // The point's x is already the minimum and clamps there, and y becomes 0 - 18. The geometry is
  // dropped as a whole, its maximized flag included.
  auto label = fenster_oeffnen(deps, {OrtProject{"a"}, "A", "", g, shell::Point{-2147483648, 0}});
  ASSERT_TRUE(label);
  EXPECT_TRUE(has_action(sh, "set_outer_position -2147483648,-18 " + *label));
  EXPECT_FALSE(has_action(sh, "maximize " + *label));
  EXPECT_FALSE(has_action(sh, "set_inner_size 900x600 " + *label));
}

TEST_F(OpenFixture, VisibleGeometryIsAppliedThenMaximized) {
  Geometry g{10, 20, 900, 600, true};
  auto label = fenster_oeffnen(deps, {OrtProject{"a"}, "A", "", g, std::nullopt});
  ASSERT_TRUE(label);
  auto acts = sh.actions();
  // Only the last three actions are compared, as others may come before them. The order counts:
  // size and position are set while the window is still in its normal state, then it is maximized.
  std::vector<std::string> tail(acts.end() - 3, acts.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"set_inner_size 900x600 " + *label,
                                            "set_outer_position 10,20 " + *label, "maximize " + *label}));
}

TEST_F(OpenFixture, ErrorsPassThrough) {
  EXPECT_EQ(fenster_oeffnen(deps, {OrtProject{""}, "A", "", std::nullopt, std::nullopt}).error(),
            "Projekt fehlt");
  EXPECT_EQ(fenster_oeffnen(deps, {OrtScope{"Company"}, "A", "", std::nullopt, std::nullopt}).error(),
            "unbekannter Bereich Company");
  // The place is valid here, so the error comes from the shell and must arrive unchanged.
  sh.fail_next_create("no loop");
  EXPECT_EQ(fenster_oeffnen(deps, {OrtProject{"b"}, "B", "", std::nullopt, std::nullopt}).error(), "no loop");
  // None of the three failed opens may leave a follow-up behind for a window that does not exist.
  EXPECT_TRUE(sched.pending.empty());
}

TEST_F(OpenFixture, FollowupShowsOnlyAHiddenWindow) {
  auto a = *fenster_oeffnen(deps, {OrtProject{"a"}, "A", "", std::nullopt, std::nullopt});
  auto b = *fenster_oeffnen(deps, {OrtProject{"b"}, "B", "", std::nullopt, std::nullopt});
  ASSERT_EQ(sched.pending.size(), 2u);
  EXPECT_EQ(sched.pending[0].first, std::chrono::milliseconds(8000));
  show_window(sh, b);  // b's page asked to be shown
  sh.clear_actions();
  // Both follow-ups run, but b is already visible and is left alone, so it does not take the focus
  // again. Unlike a second open, a follow-up does not unminimize.
  for (auto& [d, fn] : sched.pending) fn();
  EXPECT_EQ(sh.actions(), (std::vector<std::string>{"show " + a, "set_focus " + a}));
  EXPECT_TRUE(sh.window(a)->visible);
  // A window gone before its follow-up: nothing happens.
  sh.destroy(a);
  sh.clear_actions();
  sched.pending[0].second();
  EXPECT_TRUE(sh.actions().empty());
}

TEST_F(OpenFixture, HooksAndList) {
  sh.add_window("main");
  // Differs from the prefix in its capital F alone, so the list must compare case; "main" is left
  // out as well.
  sh.add_window("Fenster-x");
  auto a = *fenster_oeffnen(deps, {OrtProject{"a"}, "A", "", std::nullopt, std::nullopt});
  auto b = *fenster_oeffnen(deps, {OrtProject{"b"}, "B", "", std::nullopt, std::nullopt});
  EXPECT_EQ(fenster_liste(sh), (std::vector<std::string>{a, b}));
  // Shows that opening hooked the window's focus event up to `on_focus`.
  sh.raise_window_event(a, shell::WindowEvent::kFocusGained);
  EXPECT_EQ(focused, 1);
  sh.destroy(a);
  EXPECT_EQ(fenster_liste(sh), (std::vector<std::string>{b}));
  // With a gone and then main, there must still be just the one event, the one sent to main for a.
  // Its payload is the label as a JSON string, hence the quotes.
  sh.destroy("main");
  auto events = sh.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].label, "main");
  EXPECT_EQ(events[0].event, "tn-fenster:zu");
  EXPECT_EQ(events[0].payload, "\"" + a + "\"");
}

TEST(Fenster, ThreadFollowupsStopWithoutTheirAction) {
  bool ran = false;
  // An hour is far longer than a test may run, so returning promptly shows that the wait was cut
  // short.
  thread_scheduler()(std::chrono::hours(1), [&] { ran = true; });
  // Joins the thread, so nothing can touch the captured local `ran` after this call.
  stop_followups();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tolvenar::fenster
