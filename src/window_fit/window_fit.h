// Window placement on the monitors present now: whether a saved placement is still usable
// (`geometry_visible`), pulling an explicitly placed window into its monitor's work area
// (`window_fit`) and making an oversized window fit (`fit_window_to_screen`). The routines are
// pure: they take what the shell's queries answered (absent = the query failed) and give the
// setters to send, in order. `apply_fit` carries a plan out through the shell.
// Uses platform/shell only; keeps no state; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/shell/geometry.h"

namespace tolvenar::shell {
class Shell;
}

namespace tolvenar::window_fit {

using shell::Monitor;
using shell::Point;
using shell::Size;
using shell::WorkArea;

// A saved placement as the front end sends it.
struct Geometry {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  bool maximized = false;
};

// Logical to physical pixels: multiply, clamp to 0..4294967295, drop the fraction.
uint32_t to_physical(double logical, double scale);

bool geometry_visible(const Geometry& g, std::span<const WorkArea> work_areas);

// The setters of one routine, sent in this order: inner size, minimum inner size, outer
// position, maximize.
struct FitPlan {
  std::optional<Size> set_inner;
  std::optional<Size> set_min_inner;
  std::optional<Point> set_outer_position;
  bool maximize = false;
  bool empty() const { return !set_inner && !set_min_inner && !set_outer_position && !maximize; }
};

struct ScreenFitInput {
  // Outer none: the query failed; inner none: the window is on no monitor.
  std::optional<std::optional<Monitor>> current;
  std::optional<Monitor> primary;
  std::optional<Size> inner, outer;
};

struct WindowFitInput {
  std::optional<Point> outer_position;
  std::optional<std::vector<Monitor>> monitors;
  std::optional<Monitor> primary;
  std::optional<Size> inner, outer;
};

FitPlan fit_window_to_screen(const ScreenFitInput& in, double min_width, double min_height);
FitPlan window_fit(const WindowFitInput& in, double min_width, double min_height);

// Queries the window `label` through the shell, computes the plan and sends it. Failures are
// silent.
void fit_window_to_screen(shell::Shell& shell, std::string_view label, double min_width, double min_height);
void window_fit(shell::Shell& shell, std::string_view label, double min_width, double min_height);

}  // namespace tolvenar::window_fit
