#include "lib/peripheral_setup.h"

#include "applog/applog.h"
#include "downloads/downloads.h"
#include "drives/drives.h"

namespace tolvenar::lib {

void register_peripheral_states(App& app, const EnvFn& env) {
  auto services = std::make_shared<downloads::Services>();
  services->env = env;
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
