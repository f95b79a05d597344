/*
 * Turns the shell's process events into log lines, a note for the page and, where it helps, a
 * reload. An event first goes through stall_line(): a line there is logged and ends the handling.
 * Otherwise failure_kind() gives a number, describe_failure() its text and reload flag, and
 * webview_process_gone() logs the note before it reloads.
 */
#include "lib/webview_watch.h"

#include <fmt/format.h>

#include "applog/applog.h"

namespace tolvenar::lib {

std::optional<int> failure_kind(shell::ProcessGone gone) {
  switch (gone) {
    case shell::ProcessGone::kUnresponsive:
      return 2;
    case shell::ProcessGone::kCrashed:
    case shell::ProcessGone::kExceededMemory:
    case shell::ProcessGone::kTerminatedByApi:
      return 1;  // every web process here is the page's renderer
    case shell::ProcessGone::kStalled:
    case shell::ProcessGone::kRecovered:
    case shell::ProcessGone::kEndedOnClose:
      return std::nullopt;
  }
  // Reached by the values without a case above; they count as kind 0, which is logged but not
  // reloaded.
  return 0;
}

std::optional<std::pair<std::string_view, std::string>> stall_line(shell::ProcessGone gone) {
  switch (gone) {
    case shell::ProcessGone::kStalled:
      return std::pair{std::string_view("warn"),
                       fmt::format("[webview] Fenster-Prozess antwortet nicht, wartet bis zu {} s",
                                   shell::kStallBoundSeconds)};
    case shell::ProcessGone::kRecovered:
      return std::pair{std::string_view("info"), std::string("[webview] Fenster-Prozess antwortet wieder")};
    case shell::ProcessGone::kEndedOnClose:
      return std::pair{std::string_view("warn"),
                       std::string("[webview] Fenster-Prozess antwortete beim Schließen nicht, beendet")};
    // The real failures, which go on to failure_kind().
    default:
      return std::nullopt;
  }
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
      // Kinds from 3 up, such as 6, and negative ones: the page's renderer is not concerned, so no
      // reload.
      text = "WebView2-Hilfsprozess beendet";
  }
  return {fmt::format("{} (ProcessFailed {})", text, k), reload};
}

void webview_process_gone(std::optional<int> kind, const std::function<void()>& reload) {
  WebviewFailure f = describe_failure(kind);
  applog::log_webview(f.note);
  // reload may be an empty function; the note is kept all the same.
  if (f.reload && reload) reload();
}

std::optional<std::string> app_crash_take() { return applog::take_last_webview_failure(); }

void install_webview_watch(shell::Shell& sh, std::string_view label) {
  // The label is copied because the handlers outlive this call; sh is held by reference and must
  // outlive them.
  applog::install_webview_watch([&sh, l = std::string(label)]() -> Res<void> {
    if (!sh.has_window(l)) return fail(fmt::format("window {} not found", l));
    sh.on_process_gone(l, [&sh, l](shell::ProcessGone gone) {
      // A stall is no failure yet; a process ended at a close leaves no page to tell.
      if (auto line = stall_line(gone)) {
        applog::log_line(line->first, line->second);
        return;
      }
      webview_process_gone(failure_kind(gone), [&sh, &l] { sh.reload(l); });
    });
    return {};
  });
}

}  // namespace tolvenar::lib
