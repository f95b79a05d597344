/*
 * Works out, in physical pixels, whether a window can be reached on the given work areas and which
 * size or position would bring it back. The functions over plain inputs only fill a FitPlan; when
 * an input they need is absent they return it empty, and nothing is sent. The overloads taking a
 * Shell collect those inputs, call the plain ones and hand the plan to apply. Work areas limit the
 * outer window while the size setters take inner sizes, so the frame, outer minus inner, is
 * subtracted in between.
 */
#include "window_fit/window_fit.h"

#include <algorithm>
#include <cmath>

#include "platform/shell/shell.h"

namespace tolvenar::window_fit {
namespace {

// Stops at 0 where plain unsigned subtraction would wrap to a huge number.
uint32_t sat_sub(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }

// The range is tested before the cast because converting a double that does not fit into uint32_t
// is undefined.
uint32_t clamp_u32(double v) {
  if (!(v > 0)) return 0;  // also NaN
  if (v >= 4294967295.0) return 4294967295u;
  return uint32_t(v);
}

}  // namespace

uint32_t to_physical(double logical, double scale) { return clamp_u32(logical * scale); }

// One work area has to pass every test alone; parts visible on two monitors are not added up. With
// a top of 100 and a height of 800, y may run from 92 to 819.
bool geometry_visible(const Geometry& g, std::span<const WorkArea> work_areas) {
  for (const WorkArea& w : work_areas) {
    // 32-bit signed sums, as the placement was saved.
    int32_t wh = int32_t(w.height), ww = int32_t(w.width), gw = int32_t(g.width);
    if (g.y < w.y - 8) continue;
    if (!(g.y < w.y + wh - 80)) continue;
    if (std::min(w.y + wh, g.y + 40) - std::max(w.y, g.y) < 20) continue;
    // For a work area from x 100 to 1100, a window 600 wide at x 980 shows 120 columns and passes;
    // at 981 it shows 119 and fails.
    if (std::min(w.x + ww, g.x + gw) - std::max(w.x, g.x) < 120) continue;
    return true;
  }
  return false;
}

FitPlan fit_window_to_screen(const ScreenFitInput& in, double min_width, double min_height) {
  FitPlan plan;
  std::optional<Monitor> mon;
  if (in.current) {
    if (!*in.current) return plan;  // on no monitor
    mon = **in.current;
  } else {
    if (!in.primary) return plan;
    mon = *in.primary;
  }
  if (!in.inner || !in.outer) return plan;
  const WorkArea& w = mon->work;
  const Size i = *in.inner, o = *in.outer;
  uint32_t frame_w = sat_sub(o.width, i.width), frame_h = sat_sub(o.height, i.height);
  uint32_t avail_w = sat_sub(w.width, frame_w), avail_h = sat_sub(w.height, frame_h);
  if (i.width <= avail_w && i.height <= avail_h) return plan;
  uint32_t min_w = to_physical(min_width, mon->scale), min_h = to_physical(min_height, mon->scale);
  // Taking the smaller value leaves a dimension that already fits alone. With 1264x681 available,
  // the limits are 1188x640, so an inner size of 1100x800 becomes 1100x640.
  uint32_t width = std::min(i.width, clamp_u32(avail_w * 0.94));
  uint32_t height = std::min(i.height, clamp_u32(avail_h * 0.94));
  if (width >= min_w && height >= min_h) {
    plan.set_inner = Size{width, height};
    // Centres the outer window: with a work area at x 10, 1280 wide, and an outer width of 1116, x
    // is 10 + 164 / 2 = 92.
    int32_t x = w.x + (int32_t(w.width) - int32_t(frame_w + width)) / 2;
    int32_t y = w.y + (int32_t(w.height) - int32_t(frame_h + height)) / 2;
    plan.set_outer_position = Point{x, y};
  } else {
    // The minimum is capped at the available size, so it cannot demand more than the work area
    // holds.
    plan.set_min_inner = Size{std::min(min_w, avail_w), std::min(min_h, avail_h)};
    plan.maximize = true;
  }
  return plan;
}

FitPlan window_fit(const WindowFitInput& in, double min_width, double min_height) {
  FitPlan plan;
  if (!in.outer_position) return plan;
  const Point p = *in.outer_position;
  std::optional<Monitor> mon;
  if (in.monitors) {
    for (const Monitor& m : *in.monitors) {
      const WorkArea& w = m.work;
      // The first match wins. The 40 pixels above a work area count as part of it: with its top at
      // 100, y 70 matches and y 59 does not.
      if (w.x <= p.x && p.x < w.x + int32_t(w.width) && w.y - 40 <= p.y && p.y < w.y + int32_t(w.height)) {
        mon = m;
        break;
      }
    }
  }
  if (!mon) mon = in.primary;
  if (!mon) return plan;
  if (!in.inner || !in.outer) return plan;
  const WorkArea& w = mon->work;
  const Size i = *in.inner, o = *in.outer;
  // Capping the outer width at the work area keeps max_x from falling left of w.x when the window
  // is too wide.
  int32_t max_x = w.x + int32_t(w.width) - int32_t(std::min(w.width, o.width));
  int32_t max_y = w.y + int32_t(w.height) - int32_t(std::min(w.height, o.height));
  // For a work area from 1000 to 2000 and an outer width of 616, x 2300 is pulled back to 1384.
  int32_t nx = p.x < w.x ? w.x : std::min(p.x, max_x);
  int32_t ny = p.y < w.y ? w.y : std::min(p.y, max_y);
  if (o.width > w.width || o.height > w.height) {
    uint32_t frame_w = sat_sub(o.width, i.width), frame_h = sat_sub(o.height, i.height);
    // Cuts the outer size to the work area, then removes the frame: 1000 - 16 = 984. The scaled
    // minimum wins over this, even if the window then exceeds the work area.
    uint32_t width =
        std::max(sat_sub(std::min(w.width, o.width), frame_w), to_physical(min_width, mon->scale));
    uint32_t height =
        std::max(sat_sub(std::min(w.height, o.height), frame_h), to_physical(min_height, mon->scale));
    plan.set_inner = Size{width, height};
  }
  plan.set_outer_position = Point{nx, ny};
  return plan;
}

namespace {

void apply(shell::Shell& sh, std::string_view label, const FitPlan& plan) {
  if (plan.set_inner) sh.set_inner_size(label, *plan.set_inner);
  if (plan.set_min_inner) sh.set_min_inner_size(label, *plan.set_min_inner);
  if (plan.set_outer_position) sh.set_outer_position(label, *plan.set_outer_position);
  if (plan.maximize) sh.maximize(label);
}

}  // namespace

void fit_window_to_screen(shell::Shell& sh, std::string_view label, double min_width, double min_height) {
  ScreenFitInput in;
  in.current = sh.current_monitor(label);
  // A window on no monitor is a successful query, so the primary is not asked for and the plan
  // stays empty.
  if (!in.current) in.primary = sh.primary_monitor();
  in.inner = sh.inner_size(label);
  in.outer = sh.outer_size(label);
  apply(sh, label, fit_window_to_screen(in, min_width, min_height));
}

void window_fit(shell::Shell& sh, std::string_view label, double min_width, double min_height) {
  WindowFitInput in;
  in.outer_position = sh.outer_position(label);
  in.monitors = sh.monitors();
  in.primary = sh.primary_monitor();
  in.inner = sh.inner_size(label);
  in.outer = sh.outer_size(label);
  apply(sh, label, window_fit(in, min_width, min_height));
}

}  // namespace tolvenar::window_fit
