// The shared states of the drive, download and fetch commands, made by setup: the drive list
// with its eject services, the poll thread "laufwerke" (joined when the app goes), and the
// services of the downloads folder (the system's, or the one chosen through the folder picker,
// kept in "downloads.json" of the data folder).
#pragma once

#include "base/lang.h"
#include "lib/app.h"

namespace tolvenar::lib {

// REQUIRES: app.emitter is the one events go out through.
void register_peripheral_states(App& app, const EnvFn& env);

}  // namespace tolvenar::lib
