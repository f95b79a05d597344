// Wrappers of the commands whose bodies belong to the shell: the web-view crash note and opening
// addresses.
#include "lib/commands.h"
#include "lib/run.h"
#include "lib/webview_watch.h"
#include "lib/wrap.h"

namespace tolvenar::lib {

void app_crash_take_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "app_crash_take", [](Ctx&) { return app_crash_take(); });
}

void open_url_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "open_url",
               [](Ctx& c) -> Res<void> { return open_url(c.arg("url", json::read_string)); });
}

}  // namespace tolvenar::lib
