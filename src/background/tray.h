// The tray icon: a StatusNotifierItem of our own on the session bus with its menu served by
// dbusmenu. It registers with the watcher, again whenever a watcher appears; hidden, it gives
// up its bus name, which unregisters it. Create, show and hide on the UI thread; the actions run
// there too.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "background/background.h"

namespace tolvenar::background {

struct TrayOptions {
  std::string icon_rgba;          // 32 x 32 RGBA, rows from the top; empty: no icon
  std::function<void()> on_open;  // "tn-open" and a left click
  std::function<void()> on_quit;  // "tn-quit"
};

inline constexpr char kTrayId[] = "tolvenar-background";

// The texts follow the language flag of now. Fails with the bus's text.
Res<std::unique_ptr<TrayIcon>> make_tray(TrayOptions options);

}  // namespace tolvenar::background
