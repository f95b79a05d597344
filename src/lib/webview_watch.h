// The web-view process watch of the main window: each failure of its web process is logged and
// kept as the latest note for `app_crash_take` (both through the application log), and the page
// is reloaded when its own renderer ended or stayed unanswering for the shell's bound; a stall
// and its end are only logged. Thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/shell/shell.h"

namespace tolvenar::lib {

// The failed-process kind: 0 browser process, 1 renderer ended, 2 renderer stopped answering
// (for the stall bound); none for what is no failure of the page (a stall, its end, a process the
// shell ended at a close).
std::optional<int> failure_kind(shell::ProcessGone gone);
// The log line (level, text) of what is no failure, or none.
std::optional<std::pair<std::string_view, std::string>> stall_line(shell::ProcessGone gone);

struct WebviewFailure {
  std::string note;  // "{text} (ProcessFailed {kind})"
  bool reload = false;
};

// None: the event carried no arguments (counted as kind 0).
WebviewFailure describe_failure(std::optional<int> kind);

// Handles one failure: note, log line, and the reload for kinds 1 and 2.
void webview_process_gone(std::optional<int> kind, const std::function<void()>& reload);

// Takes the latest note out (leaving none), or none when no failure happened since.
std::optional<std::string> app_crash_take();

// Hooks the process events of the window `label`'s web view; a missing window is logged.
void install_webview_watch(shell::Shell& shell, std::string_view label);

}  // namespace tolvenar::lib
