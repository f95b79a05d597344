// Stand-in for the command dispatcher until it lands on main.
#pragma once

#include "lib/app.h"
#include "lib/call.h"

namespace tolvenar::lib {

bool invoke_handler(App& app, CommandCall&& call);

}  // namespace tolvenar::lib
