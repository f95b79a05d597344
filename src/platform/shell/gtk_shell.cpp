/*
 * Runs the program's windows as GTK windows with one WebKit view apiece and lets other threads
 * reach them by label. `run_gtk_shell` prepares the toolkit and `run` drives the application loop,
 * whose first command line creates the web context and the configured windows. Work from other
 * threads is posted to that loop, where the window list lives; delayed callbacks look their window
 * up again by label, since it may be gone. Pages send requests over two custom URI schemes, one
 * for assets and one for commands, and events travel back as scripts.
 */
#include "platform/shell/gtk_shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace tolvenar::shell {
namespace {

// How often a web process measures its own memory.
constexpr guint kMemoryPollSeconds = 300;

// A trivial script sent to a page: answered once its loop turns again.
struct Pulse {
  // Raised with each send, so a late answer to an earlier script is not taken for the answer to
  // the current one.
  unsigned id = 0;
  bool answered = true;
  gint64 sent = 0;  // monotonic microseconds
};

// A window and its view, owned by `wins_` and dropped by the widget's destroy signal. A reference
// is good only until something runs that may destroy the window, such as a handler in `gone` or
// `events`.
struct Win {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // False from the end of the web process until the next load commits. Meanwhile probes end,
  // changes of responsiveness are ignored and a close request is not sent to the page.
  bool process_alive = true;
  bool always_on_top = false;
  bool close_pending = false;   // asked the page, no answer yet
  bool ending_process = false;  // we end the web process: its termination is no failure
  Pulse pulse;                  // the last responsiveness check while a close waits
  // Zero means no timer is running. An id has to be zeroed when its source ends: a stale one would
  // keep a new watch from starting and would later be removed a second time.
  guint pulse_timer = 0;
  guint stall_timer = 0;  // the web process stopped answering: reported unresponsive when it fires
  // While somebody waits for the page: its checks, whether one is late (reported stalled) or was
  // left unanswered past the bound (the process is taken for stuck, and a reload ends it).
  Pulse probe;
  guint probe_timer = 0;
  std::function<bool()> probe_wanted;
  bool probe_stalled = false, probe_overdue = false;
  std::function<bool()> keep_unanswered;
  bool geometry_check_queued = false;
  // Empty until the first geometry check, so that check counts as a change.
  std::optional<Size> last_size;  // last sent to the page
  std::optional<Point> last_position;
  std::vector<std::function<void(ProcessGone)>> gone;
  std::vector<std::function<void(WindowEvent)>> events;
};

// Reaches the UI thread in three ways: `act` for actions without an answer, `ui` and `query` for
// those that wait for one, and `post` for plain work. Called on the UI thread itself, all of them
// run in place, so an effect is there when the call returns.
class GtkShell final : public Shell {
 public:
  GtkShell(ShellConfig cfg, std::vector<std::string> args) : cfg_(std::move(cfg)), args_(std::move(args)) {}
  ~GtkShell() override {
    if (app_) g_object_unref(app_);
  }

  int run();

  // Shell
  std::vector<std::string> labels() override {
    return ui<std::vector<std::string>>([this] {
      std::vector<std::string> out;
      for (auto& w : wins_) out.push_back(w->label);
      return out;
    });
  }
  bool has_window(std::string_view label) override {
    return ui<bool>([this, l = std::string(label)] { return find(l) != nullptr; });
  }
  std::optional<std::string> create_window(const WindowSpec& spec) override {
    // The nested optional keeps the failures apart: empty outside means the wait ran out, a value
    // holding none is success, and a value holding text is make_window's own error.
    auto made = ui<std::optional<std::optional<std::string>>>(
        [this, spec]() -> std::optional<std::optional<std::string>> { return make_window(spec); });
    if (!made) return "the window could not be created: the shell does not answer";
    return *made;
  }
  void show(std::string_view l) override {
    act(l, [](Win& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
  }
  void hide(std::string_view l) override {
    act(l, [this](Win& w) {
      // Hiding is one of the page's answers to a close. Without this the watch would go on, and a
      // page slow for another reason later would lose its window.
      cancel_close(w);
      gtk_widget_hide(GTK_WIDGET(w.window));
    });
  }
  void set_focus(std::string_view l) override {
    act(l, [](Win& w) { gtk_window_present(w.window); });
  }
  void unminimize(std::string_view l) override {
    act(l, [](Win& w) { gtk_window_deiconify(w.window); });
  }
  void minimize(std::string_view l) override {
    act(l, [](Win& w) { gtk_window_iconify(w.window); });
  }
  void maximize(std::string_view l) override {
    act(l, [](Win& w) { gtk_window_maximize(w.window); });
  }
  void toggle_maximize(std::string_view l) override {
    act(l, [](Win& w) {
      if (gtk_window_is_maximized(w.window))
        gtk_window_unmaximize(w.window);
      else
        gtk_window_maximize(w.window);
    });
  }
  void set_always_on_top(std::string_view l, bool on) override {
    act(l, [on](Win& w) {
      w.always_on_top = on;
      gtk_window_set_keep_above(w.window, on);
    });
  }
  void request_attention(std::string_view l) override {
    act(l, [](Win& w) { gtk_window_set_urgency_hint(w.window, TRUE); });
  }
  void set_title(std::string_view l, std::string_view title) override {
    act(l, [t = std::string(title)](Win& w) { gtk_window_set_title(w.window, t.c_str()); });
  }
  void start_dragging(std::string_view l) override {
    act(l, [](Win& w) {
      // The window manager takes over the move and needs the pointer's place and button. No event
      // reaches this call, so the position is read from the default seat and button 1 is given.
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w.window)));
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return;
      gint x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
    });
  }
  void close(std::string_view l) override {
    act(l, [this](Win& w) { request_close(w); });
  }
  void destroy(std::string_view l) override {
    act(l, [this](Win& w) {
      cancel_close(w);
      // The destroy signal removes the record during this call, so `w` must not be used after it.
      gtk_widget_destroy(GTK_WIDGET(w.window));
    });
  }
  void open_devtools(std::string_view l) override {
    // Developer extras stay off until asked for, so the page's context menu has no inspector.
    act(l, [](Win& w) {
      webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(w.view), TRUE);
      webkit_web_inspector_show(webkit_web_view_get_inspector(w.view));
    });
  }
  // A hung web process never runs a reload: it is ended first. A window that is closing needs
  // none.
  void reload(std::string_view l) override {
    act(l, [this](Win& w) {
      if (w.close_pending) return;
      // `end_process` marks the end as our own, so the termination signal is not reported as a
      // failure to the handlers.
      if (w.process_alive && !answers(w)) end_process(w);
      webkit_web_view_reload(w.view);
    });
  }
  void set_inner_size(std::string_view l, Size s) override {
    act(l, [s](Win& w) {
      // GTK resizes in logical pixels while the shell speaks in physical ones: at scale 2 a
      // request for 1601x901 becomes 800x450, the remainder being dropped. The lower bound of 1
      // covers a request smaller than the scale.
      int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w.window)));
      gtk_window_resize(w.window, std::max<int>(1, int(s.width) / scale),
                        std::max<int>(1, int(s.height) / scale));
    });
  }
  void set_min_inner_size(std::string_view l, Size s) override {
    act(l, [s](Win& w) {
      int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w.window)));
      GdkGeometry g{};
      g.min_width = int(s.width) / scale;
      g.min_height = int(s.height) / scale;
      // The mask names the minimum alone, so the zeros in the other fields of `g` are not taken as
      // limits.
      gtk_window_set_geometry_hints(w.window, nullptr, &g, GDK_HINT_MIN_SIZE);
    });
  }
  void set_outer_position(std::string_view l, Point p) override {
    act(l, [p](Win& w) {
      int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w.window)));
      // The division goes toward zero: at scale 2 an x of 3 becomes 1 and an x of -3 becomes -1.
      gtk_window_move(w.window, p.x / scale, p.y / scale);
    });
  }

  std::optional<bool> is_always_on_top(std::string_view l) override {
    // Answers the last value asked for through set_always_on_top; the window manager's own state
    // is not consulted.
    return query<bool>(l, [](Win& w) { return w.always_on_top; });
  }
  std::optional<bool> is_focused(std::string_view l) override {
    return query<bool>(l, [](Win& w) { return bool(gtk_window_is_active(w.window)); });
  }
  std::optional<bool> is_maximized(std::string_view l) override {
    return query<bool>(l, [](Win& w) { return bool(gtk_window_is_maximized(w.window)); });
  }
  std::optional<bool> is_minimized(std::string_view l) override {
    return query<bool>(l, [](Win& w) {
      GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.window));
      // A window that is not realized has no GdkWindow and counts as not minimized.
      return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
    });
  }
  std::optional<bool> is_visible(std::string_view l) override {
    return query<bool>(l, [](Win& w) { return bool(gtk_widget_get_mapped(GTK_WIDGET(w.window))); });
  }
  std::optional<Point> outer_position(std::string_view l) override {
    return query<Point>(l, [](Win& w) {
      int s = scale_of(w), x = 0, y = 0;
      gtk_window_get_position(w.window, &x, &y);
      return Point{x * s, y * s};
    });
  }
  std::optional<Point> inner_position(std::string_view l) override {
    return query<Point>(l, [](Win& w) -> std::optional<Point> {
      GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.window));
      if (!g) return std::nullopt;
      int s = scale_of(w), x = 0, y = 0;
      // The origin of the window's own GdkWindow on the root, whereas outer_position asks GTK for
      // the position with the window manager's frame. Without a GdkWindow there is no answer.
      gdk_window_get_origin(g, &x, &y);
      return Point{x * s, y * s};
    });
  }
  std::optional<Size> inner_size(std::string_view l) override {
    return query<Size>(l, [](Win& w) {
      int s = scale_of(w), wd = 0, ht = 0;
      gtk_window_get_size(w.window, &wd, &ht);
      return Size{uint32_t(wd * s), uint32_t(ht * s)};
    });
  }
  std::optional<Size> outer_size(std::string_view l) override {
    return query<Size>(l, [](Win& w) {
      int s = scale_of(w), wd = 0, ht = 0;
      gtk_window_get_size(w.window, &wd, &ht);
      GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.window));
      // Frame extents are used only once the window is mapped. Taking the larger value on each
      // axis keeps the outer size from falling below the inner one.
      if (g && gtk_widget_get_mapped(GTK_WIDGET(w.window))) {
        GdkRectangle r;
        gdk_window_get_frame_extents(g, &r);
        wd = std::max(wd, r.width);
        ht = std::max(ht, r.height);
      }
      return Size{uint32_t(wd * s), uint32_t(ht * s)};
    });
  }
  std::optional<double> scale_factor(std::string_view l) override {
    return query<double>(l, [](Win& w) { return double(scale_of(w)); });
  }
  std::optional<std::vector<Monitor>> monitors() override {
    return ui<std::optional<std::vector<Monitor>>>([]() -> std::optional<std::vector<Monitor>> {
      GdkDisplay* d = gdk_display_get_default();
      if (!d) return std::nullopt;
      std::vector<Monitor> out;
      for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
        out.push_back(monitor_of(gdk_display_get_monitor(d, i)));
      return out;
    });
  }
  std::optional<std::optional<Monitor>> current_monitor(std::string_view l) override {
    return ui<std::optional<std::optional<Monitor>>>(
        [this, label = std::string(l)]() -> std::optional<std::optional<Monitor>> {
          Win* w = find(label);
          if (!w) return std::nullopt;
          // A window that was never shown may have no GdkWindow yet, and GDK needs one to name the
          // monitor.
          gtk_widget_realize(GTK_WIDGET(w->window));
          GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w->window));
          if (!g) return std::nullopt;
          GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(g), g);
          // No monitor is an answer of its own, a filled outer optional with an empty inner one;
          // an unknown label or a missing GdkWindow leaves the outer one empty.
          if (!m) return std::optional<Monitor>();
          return std::optional<Monitor>(monitor_of(m));
        });
  }
  std::optional<Monitor> primary_monitor() override {
    return ui<std::optional<Monitor>>([]() -> std::optional<Monitor> {
      GdkDisplay* d = gdk_display_get_default();
      if (!d) return std::nullopt;
      GdkMonitor* m = gdk_display_get_primary_monitor(d);
      // A display may name no primary monitor; the first one is used then.
      if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
      if (!m) return std::nullopt;
      return monitor_of(m);
    });
  }

  bool emit(std::string_view label, std::string_view event, std::string payload) override {
    // The result tells whether a view is subscribed, not that the page received the event: from
    // another thread the script runs later, and a window gone by then is skipped. An empty label
    // addresses every subscribed view.
    if (closed_) return false;
    std::vector<std::string> targets;
    {
      std::lock_guard lock(listen_mu_);
      for (auto& [view_label, events] : listens_) {
        if (!label.empty() && view_label != label) continue;
        auto it = events.find(std::string(event));
        if (it != events.end() && it->second > 0) targets.push_back(view_label);
      }
    }
    if (targets.empty()) return false;
    // The leading test makes the script do nothing in a page without the bridge. The event name is
    // quoted by the JSON library, while `payload` goes in unchanged and so must already be valid
    // JSON.
    std::string js = "window.__TOLVENAR_IPC__&&window.__TOLVENAR_IPC__.event(" +
                     nlohmann::json(std::string(event)).dump() + "," + payload + ")";
    post([this, targets, js] {
      for (const auto& t : targets)
        if (Win* w = find(t)) run_js(*w, js);
    });
    return true;
  }
  void listen(std::string_view label, std::string_view event) override {
    std::lock_guard lock(listen_mu_);
    // Counted rather than flagged: two subscribers to one event need two unlistens before its
    // events stop.
    ++listens_[std::string(label)][std::string(event)];
  }
  void unlisten(std::string_view label, std::string_view event) override {
    std::lock_guard lock(listen_mu_);
    auto& n = listens_[std::string(label)][std::string(event)];
    // Held at zero: at -1 the next listen would only bring the count back to 0, and `emit` would
    // find nobody subscribed.
    if (n > 0) --n;
  }
  void on_process_gone(std::string_view l, std::function<void(ProcessGone)> fn) override {
    act(l, [fn = std::move(fn)](Win& w) mutable { w.gone.push_back(std::move(fn)); });
  }
  void on_unanswered_close(std::string_view l, std::function<bool()> keep) override {
    act(l, [keep = std::move(keep)](Win& w) mutable { w.keep_unanswered = std::move(keep); });
  }
  void on_window_event(std::string_view l, std::function<void(WindowEvent)> fn) override {
    act(l, [fn = std::move(fn)](Win& w) mutable { w.events.push_back(std::move(fn)); });
  }
  void probe_page(std::string_view l, std::function<bool()> wanted) override {
    act(l, [this, wanted = std::move(wanted)](Win& w) mutable {
      // Replaces an earlier `wanted`; a timer already running asks the new one at its next step,
      // so a second timer is not needed.
      w.probe_wanted = std::move(wanted);
      if (!w.probe_timer && w.process_alive) start_probe(w);
    });
  }
  void with_native_window(std::string_view label, std::function<void(void*)> fn) override {
    post([this, l = std::string(label), fn = std::move(fn)] {
      Win* w = find(l);
      // `fn` is called even for an unknown label, with null, so a caller waiting for it is not
      // left without an answer.
      fn(w ? static_cast<void*>(w->window) : nullptr);
    });
  }
  std::optional<std::string> window_at(Point p) override {
    return ui<std::optional<std::string>>([this, p] { return window_at_point(p); });
  }
  std::optional<std::string> known_folder(int id) override {
    GUserDirectory dir;
    switch (id) {
      case 18:
        dir = G_USER_DIRECTORY_DESKTOP;
        break;
      case 6:
        dir = G_USER_DIRECTORY_DOCUMENTS;
        break;
      case 7:
        dir = G_USER_DIRECTORY_DOWNLOAD;
        break;
      case 8:
        dir = G_USER_DIRECTORY_PICTURES;
        break;
      default:
        return std::nullopt;
    }
    // Null for a folder the user's setup does not name, which answers none like an unmapped id.
    // The string belongs to GLib and is copied.
    const char* p = g_get_user_special_dir(dir);
    if (!p) return std::nullopt;
    return std::string(p);
  }
  std::vector<std::string> args() override { return args_; }
  // After the loop has ended nothing runs on the UI thread any more: the function is dropped.
  void post(std::function<void()> fn) override {
    if (closed_) return;
    auto* heap = new std::function<void()>(std::move(fn));
    // GLib calls the function directly when this thread owns the default context, so a post from
    // the UI thread has run before `post` returns. From another thread it is queued for the
    // running loop. The last argument frees the function in either case.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }
  void quit() override {
    post([this] { g_application_quit(G_APPLICATION(app_)); });
  }

 private:
  // GTK's whole-number factor, held at 1 or more so that callers can also divide by it.
  static int scale_of(Win& w) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w.window))); }
  // GDK gives the work area in logical pixels: 1920x1040 at scale 2 is reported as 3840x2080, with
  // the origin multiplied likewise.
  static Monitor monitor_of(GdkMonitor* m) {
    GdkRectangle r;
    gdk_monitor_get_workarea(m, &r);
    int s = std::max(1, gdk_monitor_get_scale_factor(m));
    return Monitor{WorkArea{r.x * s, r.y * s, uint32_t(r.width * s), uint32_t(r.height * s)}, double(s)};
  }

  // The running loop owns the default context, so ownership identifies the UI thread without a
  // stored thread id.
  bool on_ui_thread() const { return g_main_context_is_owner(g_main_context_default()); }

  // Runs `fn` on the UI thread and waits for its value; the default value when the loop does not
  // answer within 5 seconds (not running, or ended).
  template <class R, class F>
  R ui(F&& fn) {
    // Run in place: waiting here would block the very thread that has to produce the value.
    if (on_ui_thread()) return fn();
    if (closed_) return R{};
    // Shared with the posted function, which may still run after the wait has timed out, when a
    // promise on this stack would be gone.
    auto promise = std::make_shared<std::promise<R>>();
    auto fut = promise->get_future();
    post([promise, fn]() mutable { promise->set_value(fn()); });
    // A time-out does not cancel `fn`. It may run later, so the functions passed in must hold
    // copies and no references to the caller's locals.
    if (fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return R{};
    try {
      return fut.get();
    } catch (const std::future_error&) {  // dropped: the loop ended meanwhile
      return R{};
    }
  }
  // None stands for an unknown label, for a loop that did not answer and for a value that `fn`
  // itself could not give; callers cannot tell these apart.
  template <class T, class F>
  std::optional<T> query(std::string_view l, F&& fn) {
    return ui<std::optional<T>>([this, label = std::string(l), fn]() -> std::optional<T> {
      Win* w = find(label);
      if (!w) return std::nullopt;
      return fn(*w);
    });
  }
  // From another thread this returns before the action has run. The label is looked up only when
  // it runs, so an action for a window destroyed meanwhile does nothing.
  template <class F>
  void act(std::string_view l, F&& fn) {
    auto run = [this, label = std::string(l), fn = std::forward<F>(fn)]() mutable {
      if (Win* w = find(label)) fn(*w);
    };
    if (on_ui_thread())
      run();
    else
      post(std::move(run));
  }

  // For the UI thread only, as the list has no lock. The pointer is good until the window is
  // destroyed.
  Win* find(std::string_view label) {
    for (auto& w : wins_)
      if (w->label == label) return w.get();
    return nullptr;
  }
  // The topmost viewable child of the root at the point (the window manager's frame, or the
  // window itself without one), compared with each window's ancestor just below the root.
  std::optional<std::string> window_at_point(Point p) {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* gd = gdk_display_get_default();
    if (!gd || !GDK_IS_X11_DISPLAY(gd)) return std::nullopt;
    Display* dpy = gdk_x11_display_get_xdisplay(gd);
    ::Window root = DefaultRootWindow(dpy), root_ret = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, root, &root_ret, &parent, &children, &n)) return std::nullopt;
    ::Window hit = 0;
    for (unsigned int i = n; i-- > 0 && !hit;) {  // top of the stack last
      XWindowAttributes a;
      if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
      // The attributes give the size without borders, so both borders are added: x 10, width 100
      // and border 1 cover 10 to 111. The 64-bit sums cannot overflow for a window placed near the
      // end of the int range.
      if (p.x >= a.x && p.y >= a.y && int64_t(p.x) < int64_t(a.x) + a.width + 2 * a.border_width &&
          int64_t(p.y) < int64_t(a.y) + a.height + 2 * a.border_width)
        hit = children[i];
    }
    if (children) XFree(children);
    if (!hit) return std::nullopt;
    // Only the topmost window at the point counts: if it belongs to another program the answer is
    // none, even where one of ours lies beneath.
    for (auto& w : wins_) {
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window));
      if (!gw || !GDK_IS_X11_WINDOW(gw)) continue;
      ::Window x = gdk_x11_window_get_xid(gw);
      // Climbs from our window to the ancestor whose parent is the root. Under a window manager
      // that reparents, that is its frame; otherwise the first step already ends the loop with our
      // own window.
      while (x) {
        ::Window r = 0, up = 0, *kids = nullptr;
        unsigned int k = 0;
        if (!XQueryTree(dpy, x, &r, &up, &kids, &k)) break;
        if (kids) XFree(kids);
        if (up == r || !up) break;
        x = up;
      }
      if (x == hit) return w->label;
    }
#else
    (void)p;
#endif
    return std::nullopt;
  }
  Win* find(WebKitWebView* view) {
    for (auto& w : wins_)
      if (w->view == view) return w.get();
    return nullptr;
  }

  static void run_js(Win& w, const std::string& js) {
    // Given no callback, so the script's value and errors are dropped.
    webkit_web_view_evaluate_javascript(w.view, js.c_str(), gssize(js.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  // Withdraws a close and its watch but leaves the window as it is. Calling it with no close
  // pending changes nothing.
  static void cancel_close(Win& w) {
    w.close_pending = false;
    if (w.pulse_timer) g_source_remove(w.pulse_timer);
    w.pulse_timer = 0;
  }

  // The web view's own flag changes only after input: a process stuck without any is known by an
  // unanswered check.
  static bool answers(Win& w) {
    return !w.probe_overdue && webkit_web_view_get_is_web_process_responsive(w.view);
  }

  void end_process(Win& w) {
    // Set before the process is ended, because the termination handler reads it to tell this end
    // from a crash and then clears it.
    w.ending_process = true;
    w.process_alive = false;
    w.probe_overdue = false;
    webkit_web_view_terminate_web_process(w.view);
  }

  // While a close waits, a trivial script every few seconds tells a page that is busy saving
  // (its loop turns) from one that is stuck: a check left unanswered for kPulse counts as an
  // unresponsive web process, as the web view's own input watch would.
  static constexpr guint kPulseSeconds = 3;
  // Serves the close's check and the probe's alike, chosen by the member pointer. Only the newest
  // id is marked answered: if check 4 goes out while 3 is still open, the answer to 3 leaves 4
  // unanswered.
  void send_pulse(Win& w, Pulse Win::*which = &Win::pulse) {
    Pulse& pulse = w.*which;
    unsigned id = ++pulse.id;
    pulse.answered = false;
    pulse.sent = g_get_monotonic_time();
    struct Ctx {
      GtkShell* self;
      std::string label;
      unsigned id;
      Pulse Win::*which;
    };
    webkit_web_view_evaluate_javascript(
        w.view, "0", 1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer p) {
          // Takes over the context, which is freed on leaving. It carries the label because the
          // window may be gone when the answer arrives.
          std::unique_ptr<Ctx> c(static_cast<Ctx*>(p));
          // The value itself does not matter: the call is completed and released, and an error
          // marks the check answered just as a result does.
          if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr))
            g_object_unref(v);
          Win* win = c->self->find(c->label);
          if (win && (win->*(c->which)).id == c->id) (win->*(c->which)).answered = true;
        },
        new Ctx{this, w.label, id, which});
  }
  void watch_while_closing(Win& w) {
    // The first check goes out at once and the timer looks at it one period later. A repeated
    // close request sends a fresh check but leaves the running timer in place.
    send_pulse(w);
    if (w.pulse_timer) return;
    struct Ctx {
      GtkShell* self;
      std::string label;
    };
    w.pulse_timer = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kPulseSeconds,
        [](gpointer p) -> gboolean {
          auto* c = static_cast<Ctx*>(p);
          Win* win = c->self->find(c->label);
          if (!win || !win->close_pending) {
            if (win) win->pulse_timer = 0;
            return G_SOURCE_REMOVE;
          }
          if (win->pulse.answered) {
            c->self->send_pulse(*win);
            return G_SOURCE_CONTINUE;
          }
          // Zeroed first, since close_unanswered calls `cancel_close`, which would otherwise
          // remove the source being dispatched. The return value ends it.
          win->pulse_timer = 0;
          c->self->close_unanswered(*win);
          return G_SOURCE_REMOVE;
        },
        new Ctx{this, w.label}, [](gpointer p) { delete static_cast<Ctx*>(p); });
  }

  // While somebody waits for the page, the same checks tell a busy page from a stuck one, which
  // the web view would notice only after input: a check late by one period is a stall, one left
  // unanswered for the bound an unresponsive process. Only while wanted: at rest nothing runs.
  void start_probe(Win& w) {
    // Sent at once, so the first timer step already has a check to judge.
    send_pulse(w, &Win::probe);
    struct Ctx {
      GtkShell* self;
      std::string label;
    };
    w.probe_timer = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kPulseSeconds,
        [](gpointer p) -> gboolean {
          auto* c = static_cast<Ctx*>(p);
          Win* win = c->self->find(c->label);
          return win && c->self->probe_step(*win) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        new Ctx{this, w.label}, [](gpointer p) { delete static_cast<Ctx*>(p); });
  }
  // False: the probe ends (nobody waits, or the process is gone or taken for stuck).
  bool probe_step(Win& w) {
    // `wanted` is asked at every step, so the probe stops by itself within one period after the
    // last waiter has gone. Clearing the timer id allows a later probe_page to start again.
    if (!w.process_alive || !w.probe_wanted || !w.probe_wanted()) {
      w.probe_wanted = nullptr;
      w.probe_stalled = false;
      w.probe_timer = 0;
      return false;
    }
    if (w.close_pending) return true;  // the close's own checks decide meanwhile
    if (w.probe.answered) {
      // The next check goes out before the recovery is reported, because a handler may destroy the
      // window and with it `w`.
      send_pulse(w, &Win::probe);
      if (w.probe_stalled) {
        w.probe_stalled = false;
        // While the web view's own stall watch is still running, the recovery is left for it to
        // report. In the reverse case that watch leaves it to the probe, so whichever sees the
        // page answer last tells it, once.
        if (!w.stall_timer) report(w, ProcessGone::kRecovered);
      }
      return true;
    }
    // No new check is sent while one is open, so `sent` measures the whole silence. With a check
    // every 3 seconds, one still open at the first step is a stall, and later steps only wait for
    // the bound.
    if (g_get_monotonic_time() - w.probe.sent >= gint64(kStallBoundSeconds) * G_USEC_PER_SEC) {
      // Both watches may be counting the same silence; ending the other one keeps it from being
      // reported as unresponsive twice.
      stop_stall_watch(w);
      w.probe_stalled = false;
      w.probe_overdue = true;
      w.probe_wanted = nullptr;
      w.probe_timer = 0;  // before the handlers: one may reload or destroy the window
      report(w, ProcessGone::kUnresponsive);
      return false;
    }
    if (!w.probe_stalled) {
      w.probe_stalled = true;
      // Nothing may touch `w` after a report, since a handler may have destroyed the window.
      if (!w.stall_timer) report(w, ProcessGone::kStalled);
    }
    return true;
  }

  // The page decides: its bridge answers with hide or destroy, after saving what it must, which
  // may take long; no time-out cuts that short. A window whose web process has ended, or does
  // not answer, has nobody to answer and goes at once.
  void request_close(Win& w) {
    if (!w.process_alive) {
      close_unanswered(w);
      return;
    }
    w.close_pending = true;  // asked again on every request: a page that failed to answer stays closable
    if (!webkit_web_view_get_is_web_process_responsive(w.view)) {
      close_unanswered(w);
      return;
    }
    watch_while_closing(w);
    // A page without the bridge (still loading, or not ours) cannot answer: the window goes.
    static constexpr std::string_view kAsk =
        "window.__TOLVENAR_IPC__?(window.__TOLVENAR_IPC__.closeRequested(),true):false";
    struct Ctx {
      GtkShell* self;
      std::string label;
    };
    // The script gives true once the request has been handed to the bridge and false when there is
    // none. The page's real answer comes later, as a call to `hide` or `destroy`.
    webkit_web_view_evaluate_javascript(
        w.view, kAsk.data(), gssize(kAsk.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer p) {
          std::unique_ptr<Ctx> c(static_cast<Ctx*>(p));
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &error);
          bool asked = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
          if (v) g_object_unref(v);
          if (error) g_error_free(error);
          Win* win = c->self->find(c->label);
          // Acts only while the close still stands: a `hide` in the meantime has cleared
          // `close_pending`, and a process that ended in the meantime is dealt with by
          // `process_gone`. A script error counts as not asked.
          if (!asked && win && win->close_pending && win->process_alive) {
            cancel_close(*win);
            gtk_widget_destroy(GTK_WIDGET(win->window));
          }
        },
        new Ctx{this, w.label});
  }

  // Returns the window when it is still there after the handlers (one may reload or destroy).
  Win* report(Win& w, ProcessGone kind) {
    // Copied along with the label, since a handler may add handlers or destroy the window and free
    // `w`. Callers go on with the returned pointer, not with their reference.
    auto fns = w.gone;
    std::string label = w.label;
    for (auto& fn : fns) fn(kind);
    return find(label);
  }

  void process_gone(Win& w, ProcessGone kind) {
    // Cleared before the handlers and the pending close are dealt with, so that close_unanswered
    // does not try to end a process that is already gone.
    w.process_alive = false;
    stop_stall_watch(w);
    Win* still = report(w, kind);
    // Nobody will answer the close.
    if (still && still->close_pending) close_unanswered(*still);
  }

  // A page that cannot answer its close: a stuck process is ended; the window goes with it, or,
  // where it is kept (the app runs on in the background), is hidden with its page loaded anew,
  // so that showing it again shows a working page.
  void close_unanswered(Win& w) {
    // Before the handlers run: `reload` does nothing while a close is pending, so a handler asking
    // for one would be ignored. The watches go too, so neither reports on this process again.
    cancel_close(w);
    stop_stall_watch(w);
    Win* still = &w;
    // A process that is already gone is neither ended nor reported here; only the window is left
    // to deal with.
    if (w.process_alive) {
      end_process(w);
      still = report(w, ProcessGone::kEndedOnClose);
      if (!still) return;
    }
    if (still->keep_unanswered && still->keep_unanswered()) {
      // Hidden before the reload, so the user sees the window go at once and not a page loading in
      // it.
      gtk_widget_hide(GTK_WIDGET(still->window));
      webkit_web_view_reload(still->view);
    } else {
      gtk_widget_destroy(GTK_WIDGET(still->window));
    }
  }

  // A web process that stops answering may be finishing a long task: it is reported at once as
  // stalled and only taken for unresponsive (which reloads the page) after the bound.
  void process_responsiveness(Win& w) {
    if (!w.process_alive) return;
    bool responsive = webkit_web_view_get_is_web_process_responsive(w.view);
    // A page that is to close gets no stall bound: the window is dealt with at the first sign that
    // the process does not answer.
    if (!responsive && w.close_pending) {
      close_unanswered(w);
      return;
    }
    if (!responsive && !w.stall_timer) {
      struct Ctx {
        GtkShell* self;
        std::string label;
      };
      w.stall_timer = g_timeout_add_seconds_full(
          G_PRIORITY_DEFAULT, kStallBoundSeconds,
          [](gpointer p) -> gboolean {
            auto* c = static_cast<Ctx*>(p);
            Win* win = c->self->find(c->label);
            if (!win) return G_SOURCE_REMOVE;
            // Zeroed first, because the source ends with this call: a handler below may destroy
            // the window, which removes any timer whose id is still set.
            win->stall_timer = 0;
            if (!win->process_alive) return G_SOURCE_REMOVE;
            if (webkit_web_view_get_is_web_process_responsive(win->view)) {
              // If the probe reported the stall too and its check is still open, the recovery is
              // left for the probe to report.
              if (!win->probe_stalled) c->self->report(*win, ProcessGone::kRecovered);
            } else {
              win->probe_stalled = false;
              c->self->report(*win, ProcessGone::kUnresponsive);
            }
            return G_SOURCE_REMOVE;
          },
          new Ctx{this, w.label}, [](gpointer p) { delete static_cast<Ctx*>(p); });
      // Reported after the timer is set up, so a handler that destroys the window finds the id and
      // the timer is removed with it.
      if (!w.probe_stalled) report(w, ProcessGone::kStalled);  // told once, by whichever watch is first
    } else if (responsive && w.stall_timer) {
      stop_stall_watch(w);
      if (!w.probe_stalled) report(w, ProcessGone::kRecovered);
    }
  }
  static void stop_stall_watch(Win& w) {
    if (w.stall_timer) g_source_remove(w.stall_timer);
    w.stall_timer = 0;
  }

  static void notify(Win& w, WindowEvent e) {
    // `w` may already be out of the list, as when its window is being destroyed, and may be freed
    // by a hook that destroys it; callers use nothing of it afterwards unless they own it.
    auto fns = w.events;  // a hook may change the window list
    for (auto& fn : fns) fn(e);
  }

  // Size and position after the window manager's configure: at most one check per batch.
  void queue_geometry_check(Win& w) {
    // Dragging an edge brings a burst of configure events. The flag lets only the first queue a
    // check, which runs when the loop is idle and sees the final values.
    if (w.geometry_check_queued) return;
    w.geometry_check_queued = true;
    struct Ctx {
      GtkShell* self;
      std::string label;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) -> gboolean {
          auto* c = static_cast<Ctx*>(p);
          if (Win* win = c->self->find(c->label)) c->self->send_geometry(*win);
          return G_SOURCE_REMOVE;
        },
        new Ctx{this, w.label}, [](gpointer p) { delete static_cast<Ctx*>(p); });
  }

  void send_geometry(Win& w) {
    // Cleared before the sizes are read, so a configure event arriving from here on queues a new
    // check.
    w.geometry_check_queued = false;
    int s = scale_of(w), wd = 0, ht = 0, x = 0, y = 0;
    gtk_window_get_size(w.window, &wd, &ht);
    gtk_window_get_position(w.window, &x, &y);
    Size size{uint32_t(wd * s), uint32_t(ht * s)};
    Point pos{x * s, y * s};
    if (w.last_size != size) {
      // Remembered even when nobody is subscribed: a page that subscribes later hears of the next
      // change, not of the present size.
      w.last_size = size;
      emit(w.label, kEventResized, nlohmann::json{{"width", size.width}, {"height", size.height}}.dump());
    }
    if (w.last_position != pos) {
      w.last_position = pos;
      emit(w.label, kEventMoved, nlohmann::json{{"x", pos.x}, {"y", pos.y}}.dump());
    }
  }

  void create_context();
  std::optional<std::string> make_window(const WindowSpec& spec);
  void start_primary();
  static void on_app_scheme(WebKitURISchemeRequest* req, gpointer self);
  static void on_ipc_scheme(WebKitURISchemeRequest* req, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* d,
                                   WebKitPolicyDecisionType type, gpointer self);

  ShellConfig cfg_;
  std::vector<std::string> args_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* ctx_ = nullptr;         // UI thread only
  bool started_ = false;                    // UI thread only
  // Atomic because `post`, `ui` and `emit` read it from other threads. It is set once, in `run`.
  std::atomic<bool> closed_ = false;        // the event loop has ended
  std::vector<std::unique_ptr<Win>> wins_;  // UI thread only
  // Subscriptions have a lock of their own, so `listen`, `unlisten` and the look-up in `emit` need
  // not wait for the UI thread.
  std::mutex listen_mu_;
  std::map<std::string, std::map<std::string, int>> listens_;  // guarded by listen_mu_
  friend int tolvenar::shell::run_gtk_shell(ShellConfig, const std::vector<std::string>&,
                                            const std::function<void(Shell&)>&);
  std::function<void(Shell&)> created_;
};

// Answers a scheme request from memory. The bytes are a copy, so `body` may be freed as soon as
// this returns, and the releases at the end drop only our own references.
void finish_with(WebKitURISchemeRequest* req, int status, const std::string& content_type,
                 const std::string& body, const std::map<std::string, std::string>& headers) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, gint64(body.size()));
  webkit_uri_scheme_response_set_status(resp, guint(status), nullptr);
  // The header list replaces the response's headers: the type goes into it as well.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  // Replaces rather than appends, so a type already among `headers` gives way to `content_type`.
  if (!content_type.empty()) soup_message_headers_replace(h, "Content-Type", content_type.c_str());
  // The response takes ownership of `h`, which is why it is not released below.
  webkit_uri_scheme_response_set_http_headers(resp, h);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(resp, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::on_app_scheme(WebKitURISchemeRequest* req, gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  AssetReply r;
  if (self->cfg_.serve_asset)
    r = self->cfg_.serve_asset(webkit_uri_scheme_request_get_uri(req));
  else
    r = {404, "text/plain", "", {}};
  // Assigned after the reply is filled in, so it overrides a value from the asset server and is
  // present on the 404 too.
  r.headers["Access-Control-Allow-Origin"] = app_origin(self->cfg_);
  finish_with(req, r.status, r.content_type, r.body, r.headers);
}

// Turns a page's request into a command: the path names it, headers and body carry its data. The
// view has to be one of our windows and the caller has to be classified as local before the
// command or the body is read; otherwise the answer is a 403.
void GtkShell::on_ipc_scheme(WebKitURISchemeRequest* req, gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  std::string origin = app_origin(self->cfg_);
  // Sent with refusals as well: without the allowed origin the page's script could not read why it
  // was refused.
  std::map<std::string, std::string> cors = {
      {"Access-Control-Allow-Origin", origin},
      {"Access-Control-Allow-Methods", "POST, OPTIONS"},
      {"Access-Control-Allow-Headers",
       "content-type, x-tolvenar-seq, x-tolvenar-path, x-tolvenar-new, x-tolvenar-name, x-tolvenar-part"},
      {"Access-Control-Max-Age", "86400"},
      {"Vary", "Origin"},
  };
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  Win* w = view ? self->find(view) : nullptr;
  if (!w) {
    finish_with(req, 403, "application/json", "\"IPC refused: unknown web view\"", cors);
    return;
  }
  IpcRequest rq;
  rq.window_label = w->label;
  rq.webview_label = w->label;
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  rq.method = method ? method : "GET";
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer out) {
          std::string k = name;
          // Lower case lets the look-ups below work however a name was written. A header that
          // occurs twice keeps its last value.
          for (auto& c : k) c = char(g_ascii_tolower(c));
          (*static_cast<std::map<std::string, std::string>*>(out))[k] = value;
        },
        &rq.headers);
  }
  const char* page = webkit_web_view_get_uri(view);
  auto o = rq.headers.find("origin");
  // Keeps a missing Origin header apart from an empty one for the classification; `rq.origin` is
  // empty in both cases.
  std::optional<std::string_view> origin_header;
  if (o != rq.headers.end()) origin_header = o->second;
  rq.origin = origin_header ? std::string(*origin_header) : "";
  if (classify_ipc_caller(rq.method, origin_header, page ? page : "", self->cfg_) != IpcCaller::kLocal) {
    finish_with(req, 403, "application/json",
                nlohmann::json("IPC refused for origin " + (rq.origin.empty() ? "(none)" : rq.origin)).dump(),
                cors);
    return;
  }
  rq.local = true;
  const char* path = webkit_uri_scheme_request_get_path(req);
  std::string name = path ? path : "";
  if (!name.empty() && name[0] == '/') name.erase(0, 1);
  // "/save%20as" becomes the command "save as". An invalid escape gives null and leaves the
  // command unset.
  if (char* dec = g_uri_unescape_string(name.c_str(), nullptr)) {
    rq.command = dec;
    g_free(dec);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(req)) {
    char buf[65536];
    gssize n;
    while ((n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr)) > 0)
      rq.body.append(buf, size_t(n));
    g_object_unref(body);
  }
  // The answer may come long after this handler has returned, so the request is held until
  // `finish` releases it.
  g_object_ref(req);
  // Shared by all copies of the responder. A second answer would finish the request again and
  // release a reference no longer held, so later ones are ignored.
  auto once = std::make_shared<std::once_flag>();
  IpcResponder respond = [self, req, cors, once](IpcReply reply) {
    std::call_once(*once, [&] {
      auto finish = [req, cors, reply = std::move(reply)] {
        int status = reply.status == ReplyStatus::kOk ? 200 : 500;
        finish_with(req, status, reply.content_type, reply.body, cors);
        g_object_unref(req);
      };
      // A command that answers at once needs no further turn of the loop.
      if (self->on_ui_thread())
        finish();
      else
        self->post(std::move(finish));
    });
  };
  route_ipc(*self, self->cfg_, std::move(rq), std::move(respond));
}

// FALSE leaves an allowed request to WebKit's default handling, TRUE says it was settled here.
// Responses are judged by whether they are the main frame's document, navigations and new windows
// by whether the user clicked a link.
gboolean GtkShell::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* d,
                                    WebKitPolicyDecisionType type, gpointer p) {
  auto* self = static_cast<GtkShell*>(p);
  NavigationVerdict verdict;
  std::string u;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(d);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd));
    u = uri ? uri : "";
    verdict = decide_navigation(NavigationKind::kResponse, u, false,
                                webkit_response_policy_decision_is_main_frame_main_resource(rd), self->cfg_);
  } else {
    WebKitNavigationAction* a =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    u = uri ? uri : "";
    bool link = webkit_navigation_action_get_navigation_type(a) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    verdict =
        decide_navigation(type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationKind::kNewWindow
                                                                                : NavigationKind::kAction,
                          u, link, false, self->cfg_);
  }
  if (verdict.allow) return FALSE;
  webkit_policy_decision_ignore(d);
  if (verdict.hand_to_opener && self->cfg_.on_foreign_navigation) self->cfg_.on_foreign_navigation(u);
  (void)view;
  return TRUE;
}

void GtkShell::create_context() {
  // The web process measures its own memory every poll by reading all of /proc/self/smaps, which
  // for the page's few hundred megabytes was the largest part of its work at rest. Every five
  // minutes is soon enough to give back caches; the system's memory pressure still reaches it at
  // once.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
  // Storage and caches in the program's own folders, never shared with a run on another data
  // folder.
  if (!cfg_.webview_data_dir.empty() && !cfg_.webview_cache_dir.empty()) {
    WebKitWebsiteDataManager* dm =
        webkit_website_data_manager_new("base-data-directory", cfg_.webview_data_dir.c_str(),
                                        "base-cache-directory", cfg_.webview_cache_dir.c_str(), nullptr);
    // The data manager and the memory settings can be given only at construction, hence
    // g_object_new with properties.
    ctx_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", dm,
                                           "memory-pressure-settings", memory, nullptr));
    g_object_unref(dm);
  } else {
    ctx_ = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  }
  // The context keeps its own copy of the settings, so ours can go.
  webkit_memory_pressure_settings_free(memory);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx_);
  for (const std::string& s : {cfg_.scheme, cfg_.ipc_scheme}) {
    // Secure gives the pages the features reserved for secure contexts; CORS-enabled lets a page
    // on one scheme send requests to the other.
    webkit_security_manager_register_uri_scheme_as_secure(sm, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, s.c_str());
  }
  webkit_web_context_register_uri_scheme(ctx_, cfg_.scheme.c_str(), on_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(ctx_, cfg_.ipc_scheme.c_str(), on_ipc_scheme, this, nullptr);
}

std::optional<std::string> GtkShell::make_window(const WindowSpec& spec) {
  // The context is made in start_primary, so a window cannot be created before the application has
  // started.
  if (!ctx_) return "the window could not be created: the shell is not running";
  if (find(spec.label)) return "a window with the label `" + spec.label + "` already exists";
  auto w = std::make_unique<Win>();
  w->label = spec.label;
  w->window = GTK_WINDOW(gtk_application_window_new(app_));
  gtk_window_set_title(w->window, spec.title.c_str());
  // The spec's sizes go to GTK as they are, in logical pixels, whereas set_inner_size takes
  // physical pixels and divides by the scale.
  gtk_window_set_default_size(w->window, int(spec.width), int(spec.height));
  if (!spec.decorations) {
    // An empty title bar of the toolkit's: no system frame, but the resize edges and the shadow
    // stay.
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_window_set_titlebar(w->window, bar);
  }
  gtk_window_set_resizable(w->window, spec.resizable);
  if (spec.centered) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry g{};
    g.min_width = int(spec.min_width);
    g.min_height = int(spec.min_height);
    gtk_window_set_geometry_hints(w->window, nullptr, &g, GDK_HINT_MIN_SIZE);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string origin = app_origin(cfg_);
  // Tells the page its label, its origin and where to send commands. Dumping each string as JSON
  // makes it a valid literal whatever it contains, and freezing keeps the page from changing it.
  // It runs before the page's own scripts, in the top frame only.
  std::string boot = "window.__TOLVENAR_SHELL__=Object.freeze({label:" + nlohmann::json(spec.label).dump() +
                     ",origin:" + nlohmann::json(origin).dump() +
                     ",ipc:" + nlohmann::json(cfg_.ipc_scheme + "://localhost/").dump() + "});";
  WebKitUserScript* script =
      webkit_user_script_new(boot.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, cfg_.console_to_stdout);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The web context can be set only while the view is being constructed.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx_, "user-content-manager",
                                         ucm, "settings", settings, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  // The window now owns the view, so destroying the window ends the view as well.
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // The page shows its own menus; the web view's (back, forward, reload) would also pass by the
  // reload guard.
  g_signal_connect(w->view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  // Returning null refuses a second view for script or links that ask for a new window.
  g_signal_connect(
      w->view, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
      nullptr);
  g_signal_connect(w->window, "delete-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer p) -> gboolean {
                     auto* self = static_cast<GtkShell*>(p);
                     // request_close may destroy the window, which changes the list: find first.
                     Win* target = nullptr;
                     for (auto& win : self->wins_)
                       if (GTK_WIDGET(win->window) == widget) {
                         target = win.get();
                         break;
                       }
                     if (target) self->request_close(*target);
                     // TRUE keeps GTK from destroying the window by itself, so the page gets its
                     // chance to save.
                     return TRUE;
                   }),
                   this);
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer p) {
                     auto* self = static_cast<GtkShell*>(p);
                     auto& v = self->wins_;
                     auto it = std::find_if(v.begin(), v.end(),
                                            [&](const auto& w) { return GTK_WIDGET(w->window) == widget; });
                     if (it == v.end()) return;
                     // Off the list first, so a hook that looks the label up finds nothing and may
                     // create a window of that name; the record itself lives on here until the
                     // hooks have run.
                     std::unique_ptr<Win> gone = std::move(*it);
                     v.erase(it);
                     // The timers find their window by label, so one left running could act on a
                     // later window with the same label.
                     if (gone->pulse_timer) g_source_remove(gone->pulse_timer);
                     if (gone->probe_timer) g_source_remove(gone->probe_timer);
                     stop_stall_watch(*gone);
                     {
                       std::lock_guard lock(self->listen_mu_);
                       self->listens_.erase(gone->label);
                     }
                     notify(*gone, WindowEvent::kDestroyed);
                   }),
                   this);
  g_signal_connect(w->view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer p) {
                     auto* self = static_cast<GtkShell*>(p);
                     Win* win = self->find(view);
                     if (!win) return;
                     if (win->ending_process) {
                       // The mark is used up by this one signal; an end that comes later is
                       // reported as usual.
                       win->ending_process = false;
                       return;
                     }
                     ProcessGone kind =
                         reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? ProcessGone::kExceededMemory
                         : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? ProcessGone::kTerminatedByApi
                                                                            : ProcessGone::kCrashed;
                     self->process_gone(*win, kind);
                   }),
                   this);
  g_signal_connect(w->view, "notify::is-web-process-responsive",
                   G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer p) {
                     auto* self = static_cast<GtkShell*>(p);
                     if (Win* win = self->find(view)) self->process_responsiveness(*win);
                   }),
                   this);
  g_signal_connect(w->view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent ev, gpointer p) {
                     auto* self = static_cast<GtkShell*>(p);
                     if (ev != WEBKIT_LOAD_COMMITTED) return;
                     Win* win = self->find(view);
                     if (!win) return;
                     // A committed load means a process is delivering the new document, so the
                     // marks left by the old one are cleared and a close can be put to the page
                     // again.
                     win->process_alive = true;
                     win->ending_process = false;
                     win->probe_overdue = false;
                     stop_stall_watch(*win);
                     {
                       // A new document: the old one's subscriptions end with it.
                       std::lock_guard lock(self->listen_mu_);
                       self->listens_.erase(win->label);
                     }
                     // After the lock's scope has closed: a hook may call `emit` or `listen`,
                     // which take the same mutex.
                     notify(*win, WindowEvent::kPageReplaced);
                   }),
                   this);
  g_signal_connect(w->window, "configure-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer p) -> gboolean {
                     auto* self = static_cast<GtkShell*>(p);
                     for (auto& win : self->wins_)
                       if (GTK_WIDGET(win->window) == widget) self->queue_geometry_check(*win);
                     // FALSE lets GTK go on to its own handling, which it needs to lay out the
                     // content at the new size.
                     return FALSE;
                   }),
                   this);
  g_signal_connect(w->window, "notify::is-active", G_CALLBACK(+[](GObject* obj, GParamSpec*, gpointer p) {
                     auto* self = static_cast<GtkShell*>(p);
                     Win* win = nullptr;
                     for (auto& x : self->wins_)
                       if (G_OBJECT(x->window) == obj) win = x.get();
                     if (!win) return;
                     bool active = gtk_window_is_active(win->window);
                     std::string label = win->label;
                     self->emit(label, kEventFocus, active ? "true" : "false");
                     // Last, since a hook may destroy the window.
                     if (active) notify(*win, WindowEvent::kFocusGained);
                   }),
                   this);

  std::string page = spec.page;
  // "/index.html" and "index.html" lead to the same address, with a single slash after the origin.
  if (!page.empty() && page[0] == '/') page.erase(0, 1);
  std::string url = origin + "/" + page;
  webkit_web_view_load_uri(w->view, url.c_str());
  // Gives even a window that starts hidden a GdkWindow, which inner_position and window_at_point
  // ask for.
  gtk_widget_realize(GTK_WIDGET(w->window));
  if (spec.visible) gtk_widget_show(GTK_WIDGET(w->window));
  // Added at the end: handlers that look the window up during the calls above find nothing and
  // return.
  wins_.push_back(std::move(w));
  return std::nullopt;
}

void GtkShell::start_primary() {
  // The context has to exist before the windows, and the windows before `on_ready`, which may look
  // for them. The flag keeps a repeated call from building all of it twice.
  if (started_) return;
  started_ = true;
  create_context();
  // Four bytes for each of 32x32 pixels make 4096 bytes, in rows of 128. Any other length,
  // including none, leaves the default icon unset.
  if (cfg_.default_icon_rgba.size() == 32 * 32 * 4) {
    GBytes* bytes = g_bytes_new(cfg_.default_icon_rgba.data(), cfg_.default_icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
  }
  for (const auto& spec : cfg_.windows) {
    // A window that fails is printed and the others are still made; a failing `on_ready` below
    // ends the program.
    if (auto error = make_window(spec)) g_printerr("%s\n", error->c_str());
  }
  if (cfg_.on_ready) {
    if (auto error = cfg_.on_ready()) {
      g_printerr("Failed to setup app: error encountered during setup hook: %s\n", error->c_str());
      // Leaves the process from inside the loop, so `run` does not go on to `on_exit`.
      std::exit(101);
    }
  }
}

int GtkShell::run() {
  // With this flag every start arrives as a command line at the first instance. A local one is
  // this process's own start; a remote one comes from a later process and goes to
  // `on_second_instance` with its arguments and folder.
  app_ = gtk_application_new(cfg_.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app_, "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cl, gpointer p) -> int {
                     auto* self = static_cast<GtkShell*>(p);
                     if (!g_application_command_line_get_is_remote(cl)) {
                       self->start_primary();
                       return 0;
                     }
                     int argc = 0;
                     gchar** argv = g_application_command_line_get_arguments(cl, &argc);
                     std::vector<std::string> args(argv, argv + argc);
                     g_strfreev(argv);
                     const gchar* cwd = g_application_command_line_get_cwd(cl);
                     if (self->cfg_.on_second_instance)
                       self->cfg_.on_second_instance(std::move(args), cwd ? cwd : "");
                     return 0;
                   }),
                   this);
  // Called before the loop runs, when none of the configured windows exists yet.
  if (created_) created_(*this);
  std::vector<char*> argv;
  // The pointers lead into `args_`, which outlives the run. The closing null is C's convention and
  // is not counted in the length passed on.
  for (auto& a : args_) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(app_), int(args_.size()), argv.data());
  // Set before `on_exit`: should that wait for other threads, their calls into the shell return at
  // once instead of waiting for a loop that no longer turns.
  closed_ = true;
  if (cfg_.on_exit) cfg_.on_exit();
  return status;
}

}  // namespace

// Asks the session bus whether `app_id` has an owner and, if so, passes the arguments to it. Zero
// means they were delivered; none means nobody took them, be it for want of a bus, of an owner or
// of a successful delivery.
std::optional<int> hand_over_to_running(const std::string& app_id, const std::vector<std::string>& args) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", app_id.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // Stays false when the query fails, so an unanswered question counts as no running instance.
  gboolean running = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &running);
    g_variant_unref(reply);
  }
  if (!running) {
    g_object_unref(bus);
    return std::nullopt;
  }
  // A launcher never becomes the running instance itself; the toolkit's application class
  // passes the start-up id from the environment, so the running one may take the foreground.
  GtkApplication* app =
      gtk_application_new(app_id.c_str(), GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_IS_LAUNCHER));
  // GLib takes pointers to mutable strings, which `args` cannot give.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(app), int(copy.size()), argv.data());
  g_object_unref(app);
  g_object_unref(bus);  // held so the application takes the same connection
  // The running instance always answers 0; anything else is a hand-over that did not arrive.
  if (status != 0) return std::nullopt;
  return 0;
}

int run_gtk_shell(ShellConfig config, const std::vector<std::string>& args,
                  const std::function<void(Shell&)>& created) {
  // Has to come before GTK is initialised, which opens the display. The look-up of a window at a
  // point works through X11 calls and gives none on another backend.
  gdk_set_allowed_backends("x11");
  // The web process paints the page's layers with the processor rather than through GL: where GL
  // itself runs in software (no GPU, a virtual or remote display) painting through it kept its
  // tiles and caches in the process's memory besides the layers, about 150 MB for a large
  // workspace. The web processes inherit the setting; one set in the environment stays.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  // Throws before a shell exists, so neither `created` nor `on_exit` is called without a display.
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open display");
  GtkShell shell(std::move(config), args);
  shell.created_ = created;
  return shell.run();
}

}  // namespace tolvenar::shell
