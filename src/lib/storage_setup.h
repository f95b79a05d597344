// The shared states of the batched file operations, made by setup: the trash index from
// "trash-index.json" and the services of a batch (environment, log, recycle bin on the desktop
// trash, the once-gathered sync folders).
#pragma once

#include "base/lang.h"
#include "lib/app.h"

namespace tolvenar::lib {

// REQUIRES: app.folders.data is resolved.
void register_storage_states(App& app, const EnvFn& env);

}  // namespace tolvenar::lib
