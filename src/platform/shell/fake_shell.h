// A headless shell for tests: windows are records, every action is appended to `actions` as
// "<op> <label>", events are kept in `events`, and process failures and focus are raised by hand.
// `destroy` runs the window's destroyed hooks.
// Thread-safe (one lock); `post` runs the function at once on the calling thread.
#pragma once

#include <mutex>

#include "platform/shell/shell.h"

namespace tolvenar::shell {

class FakeShell final : public Shell {
 public:
  struct FakeWindow {
    std::string label;
    bool visible = false, focused = false, maximized = false, minimized = false;
    bool always_on_top = false;
    bool focus_sticks = true;  // false: a focus request is refused
    Point outer_position{};
    Size inner{1440, 900}, outer{1440, 900};
    std::optional<Size> min_inner;
    std::optional<Monitor> monitor;  // none: on no monitor
    WindowSpec spec;                 // as created by create_window
    std::vector<std::function<void(ProcessGone)>> gone;
    std::vector<std::function<void(WindowEvent)>> hooks;
    std::function<bool()> keep_unanswered;
    std::function<bool()> probe_wanted;  // the last probe_page's
  };
  struct Event {
    std::string label, event, payload;
  };

  explicit FakeShell(std::vector<std::string> args = {"tolvenar-projects"}) : args_(std::move(args)) {}

  // Test set-up and inspection.
  FakeWindow& add_window(std::string label);
  FakeWindow* window(std::string_view label);
  void set_monitors(std::optional<std::vector<Monitor>> monitors, std::optional<Monitor> primary);
  void fail_process(std::string_view label, ProcessGone kind);
  void raise_window_event(std::string_view label, WindowEvent e);
  // What on_unanswered_close's hook answers now; false without one.
  bool keeps_unanswered_close(std::string_view label);
  // Whether the last probe_page's `wanted` holds now; none when the window was never probed.
  std::optional<bool> probe_wanted(std::string_view label);
  // What window_at answers for every point.
  void set_window_at(std::optional<std::string> label);
  // The next create_window fails with this text.
  void fail_next_create(std::string error);
  std::vector<std::string> actions();
  std::vector<Event> events();
  void clear_actions();

  std::vector<std::string> labels() override;
  bool has_window(std::string_view label) override;
  std::optional<std::string> create_window(const WindowSpec& spec) override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void set_focus(std::string_view label) override;
  void unminimize(std::string_view label) override;
  void minimize(std::string_view label) override;
  void maximize(std::string_view label) override;
  void toggle_maximize(std::string_view label) override;
  void set_always_on_top(std::string_view label, bool on) override;
  void request_attention(std::string_view label) override;
  void set_title(std::string_view label, std::string_view title) override;
  void start_dragging(std::string_view label) override;
  void close(std::string_view label) override;
  void destroy(std::string_view label) override;
  void reload(std::string_view label) override;
  void open_devtools(std::string_view label) override;
  void set_inner_size(std::string_view label, Size size) override;
  void set_min_inner_size(std::string_view label, Size size) override;
  void set_outer_position(std::string_view label, Point p) override;
  std::optional<bool> is_always_on_top(std::string_view label) override;
  std::optional<bool> is_focused(std::string_view label) override;
  std::optional<bool> is_maximized(std::string_view label) override;
  std::optional<bool> is_minimized(std::string_view label) override;
  std::optional<bool> is_visible(std::string_view label) override;
  std::optional<Point> outer_position(std::string_view label) override;
  std::optional<Point> inner_position(std::string_view label) override;
  std::optional<Size> inner_size(std::string_view label) override;
  std::optional<Size> outer_size(std::string_view label) override;
  std::optional<double> scale_factor(std::string_view label) override;
  std::optional<std::vector<Monitor>> monitors() override;
  std::optional<std::optional<Monitor>> current_monitor(std::string_view label) override;
  std::optional<Monitor> primary_monitor() override;
  bool emit(std::string_view label, std::string_view event, std::string payload_json) override;
  void listen(std::string_view label, std::string_view event) override;
  void unlisten(std::string_view label, std::string_view event) override;
  void on_process_gone(std::string_view label, std::function<void(ProcessGone)> fn) override;
  void probe_page(std::string_view label, std::function<bool()> wanted) override;
  void on_unanswered_close(std::string_view label, std::function<bool()> keep) override;
  void on_window_event(std::string_view label, std::function<void(WindowEvent)> fn) override;
  std::optional<std::string> window_at(Point p) override;
  void with_native_window(std::string_view, std::function<void(void*)> fn) override { fn(nullptr); }
  std::optional<std::string> known_folder(int id) override;
  std::vector<std::string> args() override { return args_; }
  void post(std::function<void()> fn) override { fn(); }
  void quit() override { record("quit", ""); }

 private:
  void record(std::string_view op, std::string_view label);
  template <class F>
  void act(std::string_view op, std::string_view label, F&& fn);

  std::mutex mu_;
  std::vector<std::string> args_;
  std::vector<std::unique_ptr<FakeWindow>> windows_;           // guarded by mu_
  std::optional<std::vector<Monitor>> monitors_;               // guarded by mu_
  std::optional<Monitor> primary_;                             // guarded by mu_
  std::optional<std::string> create_error_;                    // guarded by mu_
  std::optional<std::string> window_at_;                       // guarded by mu_
  std::vector<std::string> actions_;                           // guarded by mu_
  std::vector<Event> events_;                                  // guarded by mu_
  std::map<std::string, std::map<std::string, int>> listens_;  // guarded by mu_
};

}  // namespace tolvenar::shell
