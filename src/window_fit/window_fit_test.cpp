#include "window_fit/window_fit.h"

#include <gtest/gtest.h>

#include "platform/shell/fake_shell.h"

namespace tolvenar::window_fit {
namespace {

constexpr WorkArea kWork{0, 0, 1280, 720};

TEST(GeometryVisible, EdgesOfTheFourRules) {
  const WorkArea w{100, 100, 1000, 800};
  struct Case {
    Geometry g;
    bool visible;
  } cases[] = {
      {{200, 92, 600, 400}, true},     // top edge exactly 8 above
      {{200, 91, 600, 400}, false},    // 9 above: refused by the first rule alone
      {{200, 820, 600, 400}, false},   // 80 above the bottom
      {{200, 819, 600, 400}, true},    // 81 above the bottom
      {{980, 300, 600, 400}, true},    // 120 columns overlap
      {{981, 300, 600, 400}, false},   // 119 columns
      {{-500, 300, 619, 400}, false},  // left side: 19 columns
      {{-500, 300, 720, 400}, true},   // left side: 120 columns
  };
  for (const auto& c : cases)
    EXPECT_EQ(geometry_visible(c.g, std::span(&w, 1)), c.visible) << c.g.x << "," << c.g.y;
  EXPECT_FALSE(geometry_visible({200, 300, 600, 400}, {}));
  const WorkArea two[] = {{-2000, 0, 100, 100}, w};
  EXPECT_TRUE(geometry_visible({200, 300, 600, 400}, two));
}

TEST(ToPhysical, ScalesClampsAndTruncates) {
  EXPECT_EQ(to_physical(800, 1.5), 1200u);
  EXPECT_EQ(to_physical(-5, 1.0), 0u);
  EXPECT_EQ(to_physical(1e12, 1.0), 4294967295u);
  EXPECT_EQ(to_physical(640.9, 1.0), 640u);
}

TEST(FitWindowToScreen, FittingWindowIsLeftAlone) {
  ScreenFitInput in{std::optional<Monitor>(Monitor{kWork, 1.0}), std::nullopt, Size{1000, 600},
                    Size{1016, 639}};
  EXPECT_TRUE(fit_window_to_screen(in, 800, 500).empty());
}

TEST(FitWindowToScreen, ShrinksTheOversizedDimensionAndCentres) {
  ScreenFitInput in{std::optional<Monitor>(Monitor{{10, 20, 1280, 720}, 1.0}), std::nullopt, Size{1100, 800},
                    Size{1116, 839}};
  FitPlan p = fit_window_to_screen(in, 800, 500);
  EXPECT_EQ(p.set_inner, (Size{1100, 640}));
  EXPECT_EQ(p.set_outer_position, (Point{10 + 82, 20 + 20}));
  EXPECT_FALSE(p.maximize);
}

TEST(FitWindowToScreen, MaximizesWhenTheShrunkWindowUndercutsItsMinimum) {
  // Available inner height 600: 94 % gives 564 < 600.
  ScreenFitInput in{std::optional<Monitor>(Monitor{{0, 0, 1280, 600}, 1.0}), std::nullopt, Size{1000, 800},
                    Size{1000, 800}};
  FitPlan p = fit_window_to_screen(in, 900, 600);
  EXPECT_FALSE(p.set_inner);
  EXPECT_FALSE(p.set_outer_position);
  EXPECT_EQ(p.set_min_inner, (Size{900, 600}));
  EXPECT_TRUE(p.maximize);
}

TEST(FitWindowToScreen, MonitorChoiceAndFailedQueries) {
  const Size big{3000, 3000};
  // Asking for the current monitor failed: the primary monitor is used.
  ScreenFitInput primary{std::nullopt, Monitor{kWork, 1.0}, big, big};
  EXPECT_FALSE(fit_window_to_screen(primary, 0, 0).empty());
  // On no monitor, or no primary to fall back to, or a size query failed: nothing changes.
  EXPECT_TRUE(fit_window_to_screen({std::optional<Monitor>(), Monitor{kWork, 1.0}, big, big}, 0, 0).empty());
  EXPECT_TRUE(fit_window_to_screen({std::nullopt, std::nullopt, big, big}, 0, 0).empty());
  EXPECT_TRUE(fit_window_to_screen(
                  {std::optional<Monitor>(Monitor{kWork, 1.0}), std::nullopt, std::nullopt, big}, 0, 0)
                  .empty());
  // The minimum scales with the monitor: 800 logical are 1200 physical at 1.5.
  ScreenFitInput scaled{std::optional<Monitor>(Monitor{{0, 0, 1600, 900}, 1.5}), std::nullopt,
                        Size{2000, 800}, Size{2000, 800}};
  EXPECT_TRUE(fit_window_to_screen(scaled, 800, 0).set_inner.has_value());  // 1504 >= 1200
  EXPECT_TRUE(fit_window_to_screen(scaled, 1100, 0).maximize);              // 1504 < 1650
}

TEST(WindowFit, InsideStaysButThePositionIsSetAgain) {
  WindowFitInput in{Point{100, 100}, std::vector<Monitor>{{kWork, 1.0}}, std::nullopt, Size{800, 500},
                    Size{816, 539}};
  FitPlan p = window_fit(in, 800, 500);
  EXPECT_EQ(p.set_outer_position, (Point{100, 100}));
  EXPECT_FALSE(p.set_inner);
}

TEST(WindowFit, PullsBackFromBeyondTheRightEdge) {
  std::vector<Monitor> mons{{{0, 0, 1000, 800}, 1.0}, {{1000, 0, 1000, 800}, 1.0}};
  // 300 beyond the right edge is on no monitor: the primary (the right one here) is used.
  WindowFitInput in{Point{2300, 100}, mons, Monitor{{1000, 0, 1000, 800}, 1.0}, Size{600, 400},
                    Size{616, 439}};
  FitPlan p = window_fit(in, 0, 0);
  EXPECT_EQ(p.set_outer_position, (Point{2000 - 616, 100}));
}

TEST(WindowFit, ShrinksAnOuterFrameWiderThanTheWorkArea) {
  WindowFitInput in{Point{-50, 30}, std::vector<Monitor>{{{0, 0, 1000, 800}, 1.0}}, std::nullopt,
                    Size{1184, 500}, Size{1200, 539}};
  // x -50 lies on no work area: the primary is missing too, so nothing happens.
  EXPECT_TRUE(window_fit(in, 0, 0).empty());
  in.primary = Monitor{{0, 0, 1000, 800}, 1.0};
  FitPlan p = window_fit(in, 0, 0);
  EXPECT_EQ(p.set_inner, (Size{984, 500}));
  EXPECT_EQ(p.set_outer_position, (Point{0, 30}));
}

TEST(WindowFit, TheBandAboveAWorkAreaBelongsToIt) {
  // Side by side, the second one lower: a point above it lies on no work area itself.
  Monitor primary{{0, 0, 1000, 800}, 1.0}, second{{1000, 100, 1000, 800}, 1.0};
  WindowFitInput in{Point{1200, 100 - 30}, std::vector<Monitor>{primary, second}, primary, Size{600, 400},
                    Size{600, 400}};
  EXPECT_EQ(window_fit(in, 0, 0).set_outer_position, (Point{1200, 100}));  // in the band: the second
  in.outer_position = Point{1200, 100 - 41};
  EXPECT_EQ(window_fit(in, 0, 0).set_outer_position, (Point{400, 59}));  // above it: the primary
}

TEST(FitThroughShell, QueriesAndSettersReachTheWindow) {
  shell::FakeShell sh;
  auto& w = sh.add_window("main");
  w.monitor = Monitor{{0, 0, 1280, 720}, 1.0};
  w.inner = {1440, 900};
  w.outer = {1440, 900};
  fit_window_to_screen(sh, "main", 900, 600);
  std::vector<std::string> want = {"set_inner_size 1203x676 main", "set_outer_position 38,22 main"};
  EXPECT_EQ(sh.actions(), want);
  sh.clear_actions();
  fit_window_to_screen(sh, "missing", 900, 600);
  EXPECT_TRUE(sh.actions().empty());
}

}  // namespace
}  // namespace tolvenar::window_fit
