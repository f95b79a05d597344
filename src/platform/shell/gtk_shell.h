// The real shell: GTK 3 + WebKitGTK 4.1 on the X11 backend, single instance through
// GtkApplication's command-line hand-over on the session bus.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/shell/shell.h"

namespace tolvenar::shell {

// Builds the shell and runs its event loop on the calling thread (the UI thread) until the last
// window is gone; returns the exit status. `created` receives the shell before the loop starts.
// A second start hands its arguments to the running instance and returns 0 without a window.
// Fails (throws std::runtime_error) when the display cannot be opened.
int run_gtk_shell(ShellConfig config, const std::vector<std::string>& args,
                  const std::function<void(Shell&)>& created);

// The second start's hand-over before anything heavy is set up (no display, no web view): when
// an instance with `app_id` runs on the session bus, hands it `args` (program name first) and
// the working folder and returns its exit status. nullopt when none runs or the hand-over did
// not reach it (it ended meanwhile): the start goes on and becomes the running instance.
std::optional<int> hand_over_to_running(const std::string& app_id, const std::vector<std::string>& args);

}  // namespace tolvenar::shell
