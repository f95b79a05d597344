// The one-time start-up routine: resolves the folders, creates every shared state and registers
// it with the app, installs listeners and starts background threads. Runs once, before the first call.
#pragma once

#include <string>
#include <vector>

#include "base/lang.h"
#include "base/text.h"
#include "lib/app.h"
#include "platform/process/folder_lock.h"

namespace tolvenar::lib {

inline constexpr std::string_view kAppIdentifier = "app.tolvenar.doraduza";
std::string_view app_version();

// The roaming application-data folder of the identifier ($XDG_DATA_HOME/<id>); "unknown path"
// when no home can be found.
Res<std::filesystem::path> app_data_folder(const EnvFn& env = process_env);
// The local (cache) application-data folder of the identifier ($XDG_CACHE_HOME/<id>).
Res<std::filesystem::path> app_cache_folder(const EnvFn& env = process_env);

// The data and cache folders: TOLVENAR_DATA_DIR (when set, unchecked) with its "cache", else the
// application-data folders.
Res<AppFolders> resolve_folders(const EnvFn& env = process_env);

struct SetupOptions {
  std::vector<std::string> args;  // the process's own command-line arguments
  EnvFn env = process_env;
};

// Takes the data folder's lock first: while another process holds it, setup fails with
// folder_in_use_text and writes nothing.
Res<void> setup(App& app, const SetupOptions& options);
std::string folder_in_use_text(const std::filesystem::path& data, const platform::process::LockHolder& holder);
// Before the process ends: stops and joins the work threads that setup's states run on their
// own (the file index's scans), while the statics they use still live.
void stop_work(App& app);

// The main window's focus reaches the file watchers (the window steps after setup).
void install_main_window_events(App& app);

// The local API's step of setup (lib/cmd_api.cpp): its state, and its server when enabled.
void setup_local_api(App& app, const EnvFn& env);

}  // namespace tolvenar::lib
