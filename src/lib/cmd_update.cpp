// Wrappers of the update commands and of the diagnostics bundle.
#include "applog/applog.h"
#include "context/config.h"
#include "diagzip/diagzip.h"
#include "downloads/downloads.h"
#include "lib/commands.h"
#include "lib/wrap.h"
#include "platform/shell/opener.h"
#include "update/update.h"

namespace tolvenar::lib {

// Connects the front end to the updater and to the diagnostics archive. The update commands fetch
// the same two shared objects, the services and the record of updates, and pass both on, so they
// all see one common state. Status, channel and install go through sync_command, while check,
// previous and rollback go through async_command. The archive command instead fills an environment
// of paths and callbacks for the diagnostics module.
void update_status_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "update_status", [](Ctx& c) {
    auto services = c.state<update::UpdateServices>("app");
    return update::update_status(*services, *c.state<update::Updates>("updates"));
  });
}

void update_set_channel_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "update_set_channel", [](Ctx& c) {
    auto services = c.state<update::UpdateServices>("app");
    auto updates = c.state<update::Updates>("updates");
    // The channel is passed on as the text it came as, so whether it is a known one is decided in
    // update_set_channel.
    return update::update_set_channel(*services, *updates, c.arg("channel", json::read_string));
  });
}

void update_check_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "update_check", [](Ctx& c) {
    auto services = c.state<update::UpdateServices>("app");
    auto updates = c.state<update::Updates>("updates");
    // Only an explicit false is a periodic check; missing and null count as asked for.
    return update::update_check(*services, *updates, c.opt("manual", json::read_bool).value_or(true));
  });
}

void update_install_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "update_install", [](Ctx& c) {
    auto services = c.state<update::UpdateServices>("app");
    // The pointer returned by c.state is a temporary, but it lives until the end of the full
    // expression, so the reference is valid for the whole call.
    return update::update_install(*services, *c.state<update::Updates>("updates"));
  });
}

void update_previous_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "update_previous", [](Ctx& c) {
    auto services = c.state<update::UpdateServices>("app");
    return update::update_previous(*services, *c.state<update::Updates>("updates"));
  });
}

void update_rollback_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "update_rollback", [](Ctx& c) {
    auto services = c.state<update::UpdateServices>("app");
    return update::update_rollback(*services, *c.state<update::Updates>("updates"));
  });
}

void app_log_bundle_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "app_log_bundle", [](Ctx& c) {
    // Read first, so a call without a usable summary fails before anything is gathered.
    auto summary = c.arg("summary", json::read_string);
    diagzip::BundleEnv env;
    env.data = applog::log_folder();
    env.version = context::app_config().version;
    // A callback and not a fixed text, so the time is taken when the archive code asks for it.
    env.timestamp = [] { return applog::log_timestamp(); };
    env.log = applog::log_line;
    // Looked up directly, as the archive must also work without the downloads services. The folder
    // is entered only if it was chosen; otherwise chosen_downloads keeps its default.
    if (auto downloads = c.app.states.get<downloads::Services>())
      if (auto folder = downloads::current_folder(*downloads); folder && folder->chosen)
        env.chosen_downloads = folder->path;
    // The opener shows the folder that holds the archive.
    env.reveal = [](const std::filesystem::path& file) {
      (void)shell::open_with_default_handler(file.parent_path().string());
    };
    // The environment is a local passed to the call, so its paths and callbacks are complete
    // before the work starts.
    return diagzip::app_log_bundle(env, summary);
  });
}

}  // namespace tolvenar::lib
