// Wrappers of the commands whose bodies belong to the shell: the web-view crash note and opening
// addresses and stored paths.
#include "applog/applog.h"
#include "fsops/commands.h"
#include "fsops/listing.h"
#include "fsops/roots.h"
#include "lib/commands.h"
#include "lib/run.h"
#include "lib/webview_watch.h"
#include "lib/wrap.h"
#include "platform/shell/opener.h"
#include "platform/shell/shell.h"

namespace tolvenar::lib {

// Answers the front end's calls that reach the desktop: the crash note, addresses, stored paths,
// the log folder and the developer tools. Each goes through sync_command. The opener reports
// trouble as a text, which the path and log folder commands turn into their error, while an empty
// result means success.
void app_crash_take_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "app_crash_take", [](Ctx&) { return app_crash_take(); });
}

void open_url_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "open_url",
               [](Ctx& c) -> Res<void> { return open_url(c.arg("url", json::read_string)); });
}

void open_path_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "open_path", [](Ctx& c) -> Res<void> {
    auto path = c.arg("path", json::read_string);
    // The path is checked as it was given, before name_on_disk translates it for the opener. A
    // path outside the roots ends here and nothing is opened.
    if (!c.state<fsops::Roots>("roots")->contains(path)) return fail(fsops::outside_storage(path));
    if (auto err = shell::open_with_default_handler(fsops::name_on_disk(path))) return fail(*err);
    return {};
  });
}

void app_log_open_dir_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "app_log_open_dir", [](Ctx&) -> Res<void> {
    return applog::app_log_open_dir([](const std::filesystem::path& folder) -> Res<void> {
      if (auto err = shell::open_with_default_handler(folder.string())) return fail(*err);
      return {};
    });
  });
}

void app_open_devtools_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "app_open_devtools", [](Ctx& c) -> Res<void> {
    auto label = c.call.window_label;
    // The order matters: has_window may be asked only once the shell is known to exist. An empty
    // label is refused before either.
    if (label.empty() || !c.app.shell || !c.app.shell->has_window(label))
      return fail("the calling web view is not a window of this application");
    // The opening itself is handed over as a callback, so the log module needs no access to the
    // shell.
    applog::app_open_devtools(label, [&] { c.app.shell->open_devtools(label); });
    return {};
  });
}

}  // namespace tolvenar::lib
