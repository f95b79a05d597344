#include "lib/webview_watch.h"

#include <fmt/format.h>

#include <mutex>
#include <utility>

namespace tolvenar::lib {
namespace {

std::mutex g_slot_mu;
std::optional<std::string> g_last_failure;  // guarded by g_slot_mu

}  // namespace

int failure_kind(shell::ProcessGone gone) {
  switch (gone) {
    case shell::ProcessGone::kUnresponsive:
      return 2;
    case shell::ProcessGone::kCrashed:
    case shell::ProcessGone::kExceededMemory:
    case shell::ProcessGone::kTerminatedByApi:
      return 1;  // every web process here is the page's renderer
  }
  return 0;
}

WebviewFailure describe_failure(std::optional<int> kind) {
  int k = kind.value_or(0);
  std::string_view text;
  bool reload = false;
  switch (k) {
    case 0:
      text = "WebView2 beendet";
      break;
    case 1:
      text = "Fenster-Prozess (Renderer) beendet";
      reload = true;
      break;
    case 2:
      text = "Fenster-Prozess (Renderer) antwortet nicht";
      reload = true;
      break;
    default:
      text = "WebView2-Hilfsprozess beendet";
  }
  return {fmt::format("{} (ProcessFailed {})", text, k), reload};
}

void log_webview(const std::string& note, const LogFn& log) {
  if (log) log("error", "[webview] " + note);
  std::lock_guard lock(g_slot_mu);
  g_last_failure = note;
}

void webview_process_gone(std::optional<int> kind, const LogFn& log, const std::function<void()>& reload) {
  WebviewFailure f = describe_failure(kind);
  log_webview(f.note, log);
  if (f.reload && reload) reload();
}

std::optional<std::string> app_crash_take() {
  std::lock_guard lock(g_slot_mu);
  return std::exchange(g_last_failure, std::nullopt);
}

void install_webview_watch(shell::Shell& sh, std::string_view label, LogFn log) {
  if (!sh.has_window(label)) {
    if (log) log("warn", "[webview] CoreWebView2 nicht erreichbar, kein Absturz-Wächter");
    return;
  }
  sh.on_process_gone(label, [&sh, l = std::string(label), log](shell::ProcessGone gone) {
    webview_process_gone(failure_kind(gone), log, [&sh, &l] { sh.reload(l); });
  });
}

}  // namespace tolvenar::lib
