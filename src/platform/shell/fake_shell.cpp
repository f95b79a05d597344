/*
 * Answers the shell interface from plain records, so code that drives windows can run without a
 * display. An action takes the lock, is logged and then changes the record if the label exists; a
 * window query reads the same records and answers none for an unknown label. Hooks stored on a
 * window are copied out under the lock and run after its release, since a hook may call back into
 * the shell and the mutex is not recursive. Subscriptions are counted apart from the windows, by
 * label and event name.
 */
#include "platform/shell/fake_shell.h"

#include <fmt/format.h>

namespace tolvenar::shell {

// Neither logs an action nor looks for an existing label. The reference holds while further
// windows are added, because the vector stores pointers, and ends when the window is destroyed.
FakeShell::FakeWindow& FakeShell::add_window(std::string label) {
  std::lock_guard lock(mu_);
  windows_.push_back(std::make_unique<FakeWindow>());
  windows_.back()->label = std::move(label);
  return *windows_.back();
}

// Takes no lock itself: the methods here call it with `mu_` held, and locking again would
// deadlock. With two records of one label the first added is found.
FakeShell::FakeWindow* FakeShell::window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label == label) return w.get();
  return nullptr;
}

void FakeShell::set_monitors(std::optional<std::vector<Monitor>> monitors, std::optional<Monitor> primary) {
  std::lock_guard lock(mu_);
  monitors_ = std::move(monitors);
  primary_ = primary;
}

void FakeShell::fail_process(std::string_view label, ProcessGone kind) {
  // A copy, so that a handler may register more handlers or destroy the window without disturbing
  // the loop below.
  std::vector<std::function<void(ProcessGone)>> fns;
  {
    std::lock_guard lock(mu_);
    if (FakeWindow* w = window(label)) fns = w->gone;
  }
  for (auto& fn : fns) fn(kind);
}

bool FakeShell::keeps_unanswered_close(std::string_view label) {
  std::function<bool()> keep;
  {
    std::lock_guard lock(mu_);
    if (FakeWindow* w = window(label)) keep = w->keep_unanswered;
  }
  return keep && keep();
}

void FakeShell::raise_window_event(std::string_view label, WindowEvent e) {
  std::vector<std::function<void(WindowEvent)>> fns;
  {
    std::lock_guard lock(mu_);
    if (FakeWindow* w = window(label)) fns = w->hooks;
  }
  for (auto& fn : fns) fn(e);
}

void FakeShell::fail_next_create(std::string error) {
  std::lock_guard lock(mu_);
  create_error_ = std::move(error);
}

std::optional<std::string> FakeShell::create_window(const WindowSpec& spec) {
  std::lock_guard lock(mu_);
  // Logged before the checks, so a refused creation appears in `actions` as well.
  record("create_window", spec.label);
  if (create_error_) {
    auto e = std::move(create_error_);
    // Moving out of the optional leaves it engaged; the reset is what lets the following
    // create_window succeed.
    create_error_.reset();
    return e;
  }
  if (window(spec.label)) return "a window with the label `" + spec.label + "` already exists";
  windows_.push_back(std::make_unique<FakeWindow>());
  FakeWindow& w = *windows_.back();
  w.label = spec.label;
  w.spec = spec;
  w.visible = spec.visible;
  // The record starts without a frame: outer equals inner until a test sets them apart.
  w.inner = w.outer = Size{spec.width, spec.height};
  return std::nullopt;
}

std::vector<std::string> FakeShell::actions() {
  std::lock_guard lock(mu_);
  return actions_;
}

std::vector<FakeShell::Event> FakeShell::events() {
  std::lock_guard lock(mu_);
  return events_;
}

void FakeShell::clear_actions() {
  std::lock_guard lock(mu_);
  actions_.clear();
}

// An empty label gives the operation alone, such as "quit", without a trailing space; a label
// "main" gives "show main".
void FakeShell::record(std::string_view op, std::string_view label) {
  actions_.push_back(label.empty() ? std::string(op) : fmt::format("{} {}", op, label));
}

// The action is logged even when no window has the label, so a test can see requests sent to
// missing windows. `fn` runs under the lock and must not call a locking method of the shell.
template <class F>
void FakeShell::act(std::string_view op, std::string_view label, F&& fn) {
  std::lock_guard lock(mu_);
  record(op, label);
  if (FakeWindow* w = window(label)) fn(*w);
}

std::vector<std::string> FakeShell::labels() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto& w : windows_) out.push_back(w->label);
  return out;
}

bool FakeShell::has_window(std::string_view label) {
  std::lock_guard lock(mu_);
  return window(label) != nullptr;
}

void FakeShell::show(std::string_view l) {
  act("show", l, [](FakeWindow& w) { w.visible = true; });
}
void FakeShell::hide(std::string_view l) {
  act("hide", l, [](FakeWindow& w) { w.visible = false; });
}
void FakeShell::set_focus(std::string_view l) {
  // With `focus_sticks` false the request also takes away a focus set by hand before.
  act("set_focus", l, [](FakeWindow& w) { w.focused = w.focus_sticks; });
}
void FakeShell::unminimize(std::string_view l) {
  act("unminimize", l, [](FakeWindow& w) { w.minimized = false; });
}
void FakeShell::minimize(std::string_view l) {
  act("minimize", l, [](FakeWindow& w) { w.minimized = true; });
}
void FakeShell::maximize(std::string_view l) {
  act("maximize", l, [](FakeWindow& w) { w.maximized = true; });
}
void FakeShell::toggle_maximize(std::string_view l) {
  act("toggle_maximize", l, [](FakeWindow& w) { w.maximized = !w.maximized; });
}
void FakeShell::set_always_on_top(std::string_view l, bool on) {
  // The direction is part of the logged name, so the log alone tells on from off.
  act(on ? "always_on_top" : "not_always_on_top", l, [on](FakeWindow& w) { w.always_on_top = on; });
}
void FakeShell::request_attention(std::string_view l) {
  act("request_attention", l, [](FakeWindow&) {});
}
void FakeShell::set_title(std::string_view l, std::string_view) {
  act("set_title", l, [](FakeWindow&) {});
}
void FakeShell::start_dragging(std::string_view l) {
  act("start_dragging", l, [](FakeWindow&) {});
}
void FakeShell::close(std::string_view l) {
  // Only logged: the record stays until `destroy`, and no event is raised.
  act("close", l, [](FakeWindow&) {});
}
void FakeShell::destroy(std::string_view l) {
  std::vector<std::function<void(WindowEvent)>> fns;
  {
    std::lock_guard lock(mu_);
    record("destroy", l);
    // Taken before the record is erased, since the hooks live in it. When they run below, the
    // label is already gone, so `has_window` answers false inside them.
    if (FakeWindow* w = window(l)) fns = w->hooks;
    std::erase_if(windows_, [&](const auto& w) { return w->label == l; });
    listens_.erase(std::string(l));
  }
  for (auto& fn : fns) fn(WindowEvent::kDestroyed);
}
void FakeShell::reload(std::string_view l) {
  act("reload", l, [](FakeWindow&) {});
}
void FakeShell::open_devtools(std::string_view l) {
  act("open_devtools", l, [](FakeWindow&) {});
}
void FakeShell::set_inner_size(std::string_view l, Size s) {
  act(fmt::format("set_inner_size {}x{}", s.width, s.height), l, [s](FakeWindow& w) {
    // Keeps the frame's share: with outer 1456x939 and inner 1440x900, a request for 800x600 gives
    // outer 816x639. The old inner size is read here, so it may only be replaced afterwards.
    w.outer = {w.outer.width - w.inner.width + s.width, w.outer.height - w.inner.height + s.height};
    w.inner = s;
  });
}
void FakeShell::set_min_inner_size(std::string_view l, Size s) {
  act(fmt::format("set_min_inner_size {}x{}", s.width, s.height), l, [s](FakeWindow& w) { w.min_inner = s; });
}
void FakeShell::set_outer_position(std::string_view l, Point p) {
  act(fmt::format("set_outer_position {},{}", p.x, p.y), l, [p](FakeWindow& w) { w.outer_position = p; });
}

// Generates one query per use: `expr` is evaluated with the lock held and `w` not null, and an
// unknown label answers none before it is reached.
#define TV_FAKE_QUERY(name, type, expr)                     \
  std::optional<type> FakeShell::name(std::string_view l) { \
    std::lock_guard lock(mu_);                              \
    FakeWindow* w = window(l);                              \
    if (!w) return std::nullopt;                            \
    return expr;                                            \
  }
TV_FAKE_QUERY(is_always_on_top, bool, w->always_on_top)
TV_FAKE_QUERY(is_focused, bool, w->focused)
TV_FAKE_QUERY(is_maximized, bool, w->maximized)
TV_FAKE_QUERY(is_minimized, bool, w->minimized)
TV_FAKE_QUERY(is_visible, bool, w->visible)
TV_FAKE_QUERY(outer_position, Point, w->outer_position)
TV_FAKE_QUERY(inner_position, Point, w->outer_position)
TV_FAKE_QUERY(inner_size, Size, w->inner)
TV_FAKE_QUERY(outer_size, Size, w->outer)
TV_FAKE_QUERY(scale_factor, double, w->monitor ? w->monitor->scale : 1.0)
#undef TV_FAKE_QUERY

std::optional<std::vector<Monitor>> FakeShell::monitors() {
  std::lock_guard lock(mu_);
  return monitors_;
}

// The outer optional is empty for an unknown label, the inner one for a window that is on no
// monitor.
std::optional<std::optional<Monitor>> FakeShell::current_monitor(std::string_view l) {
  std::lock_guard lock(mu_);
  FakeWindow* w = window(l);
  if (!w) return std::nullopt;
  return w->monitor;
}

std::optional<Monitor> FakeShell::primary_monitor() {
  std::lock_guard lock(mu_);
  return primary_;
}

bool FakeShell::emit(std::string_view label, std::string_view event, std::string payload) {
  std::lock_guard lock(mu_);
  // Kept whether or not anybody listens; only the returned value depends on the subscriptions. An
  // empty label asks the subscriptions of every view.
  events_.push_back({std::string(label), std::string(event), payload});
  for (auto& [view, evs] : listens_) {
    if (!label.empty() && view != label) continue;
    auto it = evs.find(std::string(event));
    if (it != evs.end() && it->second > 0) return true;
  }
  return false;
}

void FakeShell::listen(std::string_view l, std::string_view e) {
  std::lock_guard lock(mu_);
  ++listens_[std::string(l)][std::string(e)];
}

void FakeShell::unlisten(std::string_view l, std::string_view e) {
  std::lock_guard lock(mu_);
  auto& n = listens_[std::string(l)][std::string(e)];
  // A surplus unlisten stops at zero, so it cannot cancel out a later listen.
  if (n > 0) --n;
}

void FakeShell::on_process_gone(std::string_view l, std::function<void(ProcessGone)> fn) {
  std::lock_guard lock(mu_);
  record("watch", l);
  if (FakeWindow* w = window(l)) w->gone.push_back(std::move(fn));
}

void FakeShell::probe_page(std::string_view l, std::function<bool()> wanted) {
  std::lock_guard lock(mu_);
  record("probe", l);
  if (FakeWindow* w = window(l)) w->probe_wanted = std::move(wanted);
}

std::optional<bool> FakeShell::probe_wanted(std::string_view l) {
  std::function<bool()> wanted;
  {
    std::lock_guard lock(mu_);
    if (FakeWindow* w = window(l)) wanted = w->probe_wanted;
  }
  // Runs after the lock is released. None above means no probe was set, which a test can tell from
  // a probe that answers false.
  if (!wanted) return std::nullopt;
  return wanted();
}

void FakeShell::on_unanswered_close(std::string_view l, std::function<bool()> keep) {
  std::lock_guard lock(mu_);
  if (FakeWindow* w = window(l)) w->keep_unanswered = std::move(keep);
}

void FakeShell::on_window_event(std::string_view l, std::function<void(WindowEvent)> fn) {
  std::lock_guard lock(mu_);
  if (FakeWindow* w = window(l)) w->hooks.push_back(std::move(fn));
}

void FakeShell::set_window_at(std::optional<std::string> label) {
  std::lock_guard lock(mu_);
  window_at_ = std::move(label);
}

std::optional<std::string> FakeShell::window_at(Point) {
  std::lock_guard lock(mu_);
  return window_at_;
}

std::optional<std::string> FakeShell::known_folder(int id) {
  // The id that the GTK shell maps to the download folder; the others answer none, which exercises
  // a caller's handling of a missing folder.
  if (id == 7) return "/home/test/Downloads";
  return std::nullopt;
}

}  // namespace tolvenar::shell
