/*
 * Builds the services for downloads, drives and ejecting and puts them into the app's shared
 * states, where they are found by type. The drive watch is started last, with the registered drive
 * list and the app's emitter.
 */
#include "lib/peripheral_setup.h"

#include "applog/applog.h"
#include "downloads/downloads.h"
#include "drives/drives.h"
#include "lib/cmd_helpers.h"

namespace tolvenar::lib {

void register_peripheral_states(App& app, const EnvFn& env) {
  auto services = std::make_shared<downloads::Services>();
  services->env = env;
  services->choice_file = app.folders.data / "downloads.json";
  services->own_folders = {app.folders.data, app.folders.cache};
  // The callback keeps a plain pointer, so the app must outlive these services and any copy of
  // them.
  services->pick = [a = &app](std::string_view window, const std::string& title,
                              const std::optional<std::string>& start) {
    return pick_folder_in(*a, window, title, start);
  };
  app.states.put(services);
  auto drives = std::make_shared<drives::Drives>(drives::system_probes());
  app.states.put(drives);
  auto eject = std::make_shared<drives::EjectServices>();
  eject->log = applog::log_line;
  app.states.put(eject);
  // A failure to start leaves the program without drive polling.
  if (auto watch = drives::spawn_drives_watch(drives, app.emitter))
    app.states.put(std::shared_ptr<drives::DrivesWatch>(std::move(watch)));
}

}  // namespace tolvenar::lib
