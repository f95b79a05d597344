// Stand-in for the setup routine until it lands on main.
#pragma once

#include "base/text.h"
#include "lib/app.h"

namespace tolvenar::lib {

Res<void> setup(App& app);

}  // namespace tolvenar::lib
