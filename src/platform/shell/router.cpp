/*
 * Decides who may call the IPC endpoint, where web views may navigate, and what each call runs.
 * Callers and navigations are judged against one origin, which the configuration either names or
 * derives from the scheme. A call passes the origin check, then the pre-flight answer, then splits
 * by its prefix: built-in operations need a permit and run on the shell, the rest go to the
 * application's handler. The order matters, because nothing may run before the origin is checked.
 */
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/shell/shell.h"

namespace tolvenar::shell {
namespace {

using nlohmann::json;

constexpr std::string_view kMarker = "plugin:";

IpcReply ok(const json& value) { return {ReplyStatus::kOk, "application/json", value.dump()}; }
// The message travels as a JSON string, so the body carries its own quotes: "unknown path" is sent
// with them.
IpcReply err(std::string_view text) {
  return {ReplyStatus::kError, "application/json", json(std::string(text)).dump()};
}

// None for a missing key, a value that is no string, or arguments that are no object. contains
// must come before args[key], since reading a missing key of a const json is undefined.
std::optional<std::string> str_arg(const json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return std::nullopt;
}

// A missing value becomes JSON null, so a query on a missing window still answers kOk.
json point(std::optional<Point> p) { return p ? json{{"x", p->x}, {"y", p->y}} : json(); }
json size(std::optional<Size> s) { return s ? json{{"width", s->width}, {"height", s->height}} : json(); }

// Runs one granted built-in operation; none when the shell has no such operation.
std::optional<IpcReply> run_builtin(Shell& sh, const IpcRequest& rq, std::string_view op, const json& args) {
  // The window operations below act on the window named by "label", or on the caller's own when
  // none is given.
  std::string self = str_arg(args, "label").value_or(rq.window_label);
  auto need = [&](const char* key) -> std::optional<std::string> { return str_arg(args, key); };
  // Subscriptions belong to the calling web view; a "label" argument does not redirect them.
  if (op == "event|listen" || op == "event|unlisten") {
    auto event = need("event");
    if (!event) return err("missing field `event`");
    if (op == "event|listen")
      sh.listen(rq.webview_label, *event);
    else
      sh.unlisten(rq.webview_label, *event);
    return ok(nullptr);
  }
  if (op == "event|emit" || op == "event|emit_to") {
    auto event = need("event");
    if (!event) return err("missing field `event`");
    // The payload stays JSON text; an absent one is sent as the text null.
    std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
    std::string target;
    if (op == "event|emit_to") {
      // The target may be a plain string or an object with a string "label"; both name one window.
      // For a plain emit the target stays empty, which the shell takes as every listening page.
      const json& t = args.is_object() && args.contains("target") ? args["target"] : json();
      if (t.is_string())
        target = t.get<std::string>();
      else if (t.is_object() && t.contains("label") && t["label"].is_string())
        target = t["label"].get<std::string>();
      else
        return err("missing field `target`");
    }
    sh.emit(target, *event, std::move(payload));
    return ok(nullptr);
  }
  // The comma runs the action first and then yields the null reply; the shell ignores a missing
  // window, so the page gets null then too.
  if (op == "window|minimize") return sh.minimize(self), ok(nullptr);
  if (op == "window|toggle_maximize") return sh.toggle_maximize(self), ok(nullptr);
  if (op == "window|close") return sh.close(self), ok(nullptr);
  if (op == "window|destroy") return sh.destroy(self), ok(nullptr);
  if (op == "window|hide") return sh.hide(self), ok(nullptr);
  if (op == "window|set_focus") return sh.set_focus(self), ok(nullptr);
  if (op == "window|start_dragging") return sh.start_dragging(self), ok(nullptr);
  if (op == "window|set_title") {
    auto value = need("value");
    if (!value) return err("missing field `value`");
    sh.set_title(self, *value);
    return ok(nullptr);
  }
  if (op == "window|is_maximized") return ok(sh.is_maximized(self).value_or(false));
  if (op == "window|is_minimized") return ok(sh.is_minimized(self).value_or(false));
  if (op == "window|inner_size") return ok(size(sh.inner_size(self)));
  if (op == "window|outer_position") return ok(point(sh.outer_position(self)));
  if (op == "window|inner_position") return ok(point(sh.inner_position(self)));
  if (op == "window|scale_factor") return ok(sh.scale_factor(self).value_or(1.0));
  if (op == "path|resolve_directory") {
    // The identifier must be a JSON integer: 7 is accepted, 7.0 and "7" are not.
    if (!args.is_object() || !args.contains("directory") || !args["directory"].is_number_integer())
      return err("missing field `directory`");
    auto dir = sh.known_folder(args["directory"].get<int>());
    if (!dir) return err("unknown path");
    return ok(*dir);
  }
  if (op == "resources|close") return ok(nullptr);
  return std::nullopt;
}

// These addresses count as the app's own in decide_navigation, so a blob document may fill the
// main frame and a new window for one is not handed to the opener.
bool inert_scheme(std::string_view uri) {
  return uri.starts_with("about:") || uri.starts_with("data:") || uri.starts_with("blob:");
}

}  // namespace

std::string app_origin(const ShellConfig& config) {
  return config.page_origin ? *config.page_origin : config.scheme + "://localhost";
}

bool on_app_origin(std::string_view uri, const ShellConfig& config) {
  std::string origin = app_origin(config);
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/' ||
                                     uri[origin.size()] == '?' || uri[origin.size()] == '#');
}

IpcCaller classify_ipc_caller(std::string_view method, std::optional<std::string_view> origin_header,
                              std::string_view page_uri, const ShellConfig& config) {
  if (method != "POST" && method != "OPTIONS") return IpcCaller::kRefused;
  // The header must equal the origin exactly; even a trailing slash is refused.
  if (!origin_header || *origin_header != app_origin(config)) return IpcCaller::kRefused;
  return on_app_origin(page_uri, config) ? IpcCaller::kLocal : IpcCaller::kRefused;
}

NavigationVerdict decide_navigation(NavigationKind kind, std::string_view uri, bool link_click,
                                    bool main_frame, const ShellConfig& config) {
  bool ours = on_app_origin(uri, config) || inert_scheme(uri);
  switch (kind) {
    case NavigationKind::kNewWindow:
      // New windows come only from the application's own commands.
      return {false, !ours};
    case NavigationKind::kAction:
      // Sub-frame loads (a document viewer on a permitted host) are the page policy's to judge;
      // whether a navigation is the main frame's shows only at its response.
      if (ours || !link_click) return {true, false};
      return {false, true};
    case NavigationKind::kResponse:
      return {ours || !main_frame, false};
  }
  return {};
}

void route_ipc(Shell& sh, const ShellConfig& config, IpcRequest rq, IpcResponder respond) {
  // Both conditions must hold: the flag set for the call and the origin it names.
  if (!rq.local || rq.origin != app_origin(config)) {
    respond(err(fmt::format("IPC refused for origin {}", rq.origin.empty() ? "(none)" : rq.origin)));
    return;
  }
  if (rq.method == "OPTIONS") {
    respond({ReplyStatus::kOk, "text/plain", ""});
    return;
  }
  if (rq.command.starts_with(kMarker)) {
    // Without a permit callback every built-in operation is refused. The check precedes the
    // lookup, so an unknown name without a grant gets the ACL text, not "not found".
    if (!config.permit || !config.permit(rq.command, rq)) {
      respond(err(fmt::format("Command {} not allowed by ACL", rq.command)));
      return;
    }
    json args =
        json::parse(rq.body.empty() ? std::string_view("null") : std::string_view(rq.body), nullptr, false);
    // Parsing does not throw here; a malformed body becomes null arguments, and operations that
    // need a field answer that it is missing.
    if (args.is_discarded()) args = nullptr;
    // Cutting the 7 characters of the marker turns "plugin:window|minimize" into
    // "window|minimize".
    auto reply = run_builtin(sh, rq, std::string_view(rq.command).substr(kMarker.size()), args);
    respond(reply ? std::move(*reply) : err(fmt::format("Command {} not found", rq.command)));
    return;
  }
  if (!config.on_command) {
    respond(err(fmt::format("Command {} not found", rq.command)));
    return;
  }
  // The handler takes over the responder and with it the duty to answer.
  config.on_command(std::move(rq), std::move(respond));
}

}  // namespace tolvenar::shell
