// The real shell: GTK 3 + WebKitGTK 4.1 on the X11 backend, single instance through
// GtkApplication's command-line hand-over on the session bus.
#pragma once

#include <memory>

#include "platform/shell/shell.h"

namespace tolvenar::shell {

// Builds the shell and runs its event loop on the calling thread (the UI thread) until the last
// window is gone; returns the exit status. `created` receives the shell before the loop starts.
// A second start hands its arguments to the running instance and returns 0 without a window.
// Fails (throws std::runtime_error) when the display cannot be opened.
int run_gtk_shell(ShellConfig config, const std::vector<std::string>& args,
                  const std::function<void(Shell&)>& created);

}  // namespace tolvenar::shell
