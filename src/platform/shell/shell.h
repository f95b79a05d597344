// The desktop web-view shell: windows with one web view each, the app's own origin served from
// an asset callback, the IPC bridge (command calls with method, headers, raw body and origin,
// answered with JSON, bytes or an error text), events to pages by label, each window's own
// notifications (size, position, focus), windows made at run time, the shell's built-in
// operations behind a permission check, close requests answered by the page, web-process
// failure notices, and single-instance hand-over. The real implementation is GTK 3 +
// WebKitGTK 4.1 on X11 (gtk_shell.h); FakeShell (fake_shell.h) stands in for tests. Beside it:
// the opener (opener.h), the file manager client (file_manager.h), the folder picker
// (dialogs.h) and the drag of files out of a window (drag.h).
// Knows nothing of the application. Thread-safety: every method may be called from any thread;
// queries wait for the UI thread's answer, setters are queued to it in the order sent.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/geometry.h"

namespace tolvenar::shell {

// A window's notifications to its own page; sizes and positions in physical pixels. The bridge
// of the front end listens under the same names.
inline constexpr std::string_view kEventResized = "tolvenar://resized";  // {width, height}: inner size
inline constexpr std::string_view kEventMoved = "tolvenar://moved";      // {x, y}: outer position
inline constexpr std::string_view kEventFocus = "tolvenar://focus";      // true: gained, false: lost

// Windows have no title bar of the system's: `decorations` false keeps the resize edges and the
// shadow (an empty title bar drawn by the toolkit) and leaves the title bar to the page. Files
// dropped on a window always go to the page.
struct WindowSpec {
  std::string label;
  std::string page;  // address inside the app's origin, with query and fragment ("index.html?x=1#/")
  std::string title;
  uint32_t width = 800, height = 600;    // inner size, logical pixels
  double min_width = 0, min_height = 0;  // logical pixels, 0 = none
  bool centered = true;
  bool decorations = true;
  bool visible = true;
  bool resizable = true;
};

// One IPC call as it reached the shell.
struct IpcRequest {
  std::string window_label;                    // window that holds the calling web view
  std::string webview_label;                   // the calling web view (same as the window here)
  std::string origin;                          // origin of the calling content
  bool local = false;                          // content served by the shell from the app's own origin
  std::string method;                          // "POST", "OPTIONS", …
  std::string command;                         // percent-decoded name after the IPC host
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

enum class ReplyStatus { kOk, kError };

struct IpcReply {
  ReplyStatus status = ReplyStatus::kOk;
  std::string content_type;  // "application/json" or "application/octet-stream"
  std::string body;          // for kError: the JSON string of the message
};

// Answers one call; callable once, from any thread.
using IpcResponder = std::function<void(IpcReply)>;

struct AssetReply {
  int status = 200;
  std::string content_type;
  std::string body;
  std::map<std::string, std::string> headers;
};

// A web process's failures, and the stall before one: kStalled when it stops answering (it may
// still finish what it does), kRecovered when it answers again, kUnresponsive once it has not
// answered for kStallBoundSeconds, kEndedOnClose when it could not answer a close and the shell ended it.
enum class ProcessGone { kCrashed, kExceededMemory, kTerminatedByApi, kUnresponsive, kStalled, kRecovered, kEndedOnClose };
inline constexpr int kStallBoundSeconds = 15;

// kPageReplaced: a new document took the window's web view (a load, reload or navigation
// committed); the old one and its listeners are gone.
enum class WindowEvent { kFocusGained, kDestroyed, kPageReplaced };

struct ShellConfig {
  std::string app_id;                      // D-Bus name for the single-instance hand-over
  std::string scheme = "tolvenar";         // the app's own origin: <scheme>://localhost
  std::string ipc_scheme = "ipc";          // IPC endpoint: <ipc_scheme>://localhost/<command>
  std::optional<std::string> page_origin;  // load pages from here instead (development server)
  std::vector<WindowSpec> windows;
  bool console_to_stdout = false;  // the page's console lines go to standard output
  // 32 x 32 pixels, 4 bytes each (red, green, blue, alpha), rows from the top: the icon of every
  // window. Empty: the toolkit's default.
  std::string default_icon_rgba;
  // Local storage, databases and caches of the pages; empty: the web view's own defaults.
  std::string webview_data_dir, webview_cache_dir;

  // Called on the UI thread.
  std::function<AssetReply(std::string_view url)> serve_asset;
  // Application commands (names without the built-in marker); may answer later from any thread.
  std::function<void(IpcRequest, IpcResponder)> on_command;
  // Whether a built-in operation may run for the caller.
  std::function<bool(std::string_view identifier, const IpcRequest&)> permit;
  // A link click or new window to another origin was refused; the address is handed here to be
  // opened by the system's rules.
  std::function<void(std::string_view url)> on_foreign_navigation;
  // Once, on the UI thread, when the loop is ready and the windows exist (hidden or shown as
  // configured). A returned error ends start-up.
  std::function<std::optional<std::string>()> on_ready;
  // A later start of the program handed over its arguments (program name first) and folder.
  std::function<void(std::vector<std::string> args, std::string cwd)> on_second_instance;
  // After the event loop ended, while the shell still exists; queries from other threads then
  // answer none after at most 5 seconds.
  std::function<void()> on_exit;
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual std::vector<std::string> labels() = 0;
  virtual bool has_window(std::string_view label) = 0;
  // Makes a window with its web view; none, or the error text (a taken label, no loop running).
  virtual std::optional<std::string> create_window(const WindowSpec& spec) = 0;

  // Window actions; a missing window or a refused action is ignored.
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void set_focus(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual void minimize(std::string_view label) = 0;
  virtual void maximize(std::string_view label) = 0;
  virtual void toggle_maximize(std::string_view label) = 0;
  virtual void set_always_on_top(std::string_view label, bool on) = 0;
  virtual void request_attention(std::string_view label) = 0;
  virtual void set_title(std::string_view label, std::string_view title) = 0;
  virtual void start_dragging(std::string_view label) = 0;
  // Asks the page, which answers with hide or destroy and may take as long as it needs while its
  // web process answers; a window whose web process has ended goes at once, one whose process
  // stops answering ends that process (reported as kEndedOnClose) and goes, or, where
  // on_unanswered_close keeps it, is hidden with its page loaded anew.
  virtual void close(std::string_view label) = 0;
  virtual void destroy(std::string_view label) = 0;
  // A web process that does not answer is ended first; ignored while a close waits.
  virtual void reload(std::string_view label) = 0;
  // Shows the developer tools of the window's web view.
  virtual void open_devtools(std::string_view label) = 0;
  virtual void set_inner_size(std::string_view label, Size size) = 0;
  virtual void set_min_inner_size(std::string_view label, Size size) = 0;
  virtual void set_outer_position(std::string_view label, Point p) = 0;

  // Queries; none when the window is missing or the query fails.
  virtual std::optional<bool> is_always_on_top(std::string_view label) = 0;
  virtual std::optional<bool> is_focused(std::string_view label) = 0;
  virtual std::optional<bool> is_maximized(std::string_view label) = 0;
  virtual std::optional<bool> is_minimized(std::string_view label) = 0;
  virtual std::optional<bool> is_visible(std::string_view label) = 0;
  virtual std::optional<Point> outer_position(std::string_view label) = 0;
  virtual std::optional<Point> inner_position(std::string_view label) = 0;
  virtual std::optional<Size> inner_size(std::string_view label) = 0;
  virtual std::optional<Size> outer_size(std::string_view label) = 0;
  virtual std::optional<double> scale_factor(std::string_view label) = 0;
  virtual std::optional<std::vector<Monitor>> monitors() = 0;
  // Outer none: failed; inner none: the window is on no monitor.
  virtual std::optional<std::optional<Monitor>> current_monitor(std::string_view label) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;

  // Events to the pages that listen for `event`: to one window, or to all when `label` is empty.
  // False when no page took it.
  virtual bool emit(std::string_view label, std::string_view event, std::string payload_json) = 0;
  // Event subscriptions of pages (the built-in listen and unlisten).
  virtual void listen(std::string_view label, std::string_view event) = 0;
  virtual void unlisten(std::string_view label, std::string_view event) = 0;

  // Web-process failures and stalls of a window's web view; `fn` runs on the UI thread.
  virtual void on_process_gone(std::string_view label, std::function<void(ProcessGone kind)> fn) = 0;
  // Whether a window whose page cannot answer a close stays (hidden, with a new page) instead of
  // going; asked on the UI thread at that moment. Without it the window goes.
  virtual void on_unanswered_close(std::string_view label, std::function<bool()> keep) = 0;
  // Focus gained, a new document and destruction of a window; `fn` runs on the UI thread.
  virtual void on_window_event(std::string_view label, std::function<void(WindowEvent)> fn) = 0;
  // While `wanted` holds (asked on the UI thread every few seconds), the page's web process is
  // checked with a trivial script, as while a close waits: the web view itself notices a stuck
  // process only after input. A late answer is reported as kStalled, none within
  // kStallBoundSeconds as kUnresponsive (a reload then ends the process). A call while the checks
  // run replaces `wanted`; once it fails they stop.
  virtual void probe_page(std::string_view label, std::function<bool()> wanted) = 0;

  // Runs `fn` on the UI thread with the window's toolkit handle (a GtkWindow*), or null when the
  // window is missing or the shell has none; not waiting.
  virtual void with_native_window(std::string_view label, std::function<void(void* window)> fn) = 0;

  // The label of the application window that lies topmost at the screen point (physical pixels),
  // compared by its top-level frame; none over another program's window or over nothing.
  virtual std::optional<std::string> window_at(Point p) = 0;

  // Known folders by the front end's numeric identifiers (desktop 18, documents 6, downloads 7,
  // pictures 8); none when unknown.
  virtual std::optional<std::string> known_folder(int id) = 0;

  // The program's own command line, program name first.
  virtual std::vector<std::string> args() = 0;
  // Runs `fn` on the UI thread, not waiting.
  virtual void post(std::function<void()> fn) = 0;
  virtual void quit() = 0;
};

// Who called the IPC endpoint. Only a POST, or its OPTIONS pre-flight, whose Origin header names
// the app's origin, from a page on that origin, is a local call; every other request (a GET of an
// image or a frame, no Origin, another origin, a page elsewhere) is refused before routing.
enum class IpcCaller { kRefused, kLocal };
IpcCaller classify_ipc_caller(std::string_view method, std::optional<std::string_view> origin_header,
                              std::string_view page_uri, const ShellConfig& config);

// What happens to a navigation of a web view. Sub-frames are left to the page's policy and never
// handed out; the main frame stays on the app's origin; only link clicks and new-window requests
// to other addresses go to the opener.
enum class NavigationKind { kAction, kNewWindow, kResponse };
struct NavigationVerdict {
  bool allow = false;
  bool hand_to_opener = false;
  bool operator==(const NavigationVerdict&) const = default;
};
// `link_click`: an action started by clicking a link; `main_frame`: a response for the main
// frame's own document.
NavigationVerdict decide_navigation(NavigationKind kind, std::string_view uri, bool link_click,
                                    bool main_frame, const ShellConfig& config);
// Whether `uri` lies on the app's origin.
bool on_app_origin(std::string_view uri, const ShellConfig& config);

// The IPC router shared by the real and the fake shell: refuses calls that are not local, answers
// CORS pre-flights, runs granted built-in operations ("plugin:…") on the
// shell, refuses the others with the ACL text, and hands application commands on.
void route_ipc(Shell& shell, const ShellConfig& config, IpcRequest request, IpcResponder respond);

// The header value that answers carry: the app's own origin, never "*".
std::string app_origin(const ShellConfig& config);

}  // namespace tolvenar::shell
