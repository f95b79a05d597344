#include "base/text.h"
#include "lib/cmd_helpers.h"
#include "lib/commands.h"
#include "lib/wrap.h"

// Commands whose subsystem is not in this build yet. Each answers a clear text instead of
// leaving the call open; its wiring replaces the line here.

namespace tolvenar::lib {

Res<Null> not_available(std::string_view command) {
  return fail(trf("Der Befehl {} ist in dieser Version noch nicht verfügbar.",
                  "The command {} is not available in this version yet.", command));
}

#define TV_PENDING_SYNC(name)                                                             \
  void name##_command(App& app, CommandCall&& call) {                                     \
    sync_command(app, std::move(call), #name, [](Ctx&) { return not_available(#name); }); \
  }
#define TV_PENDING_ASYNC(name)                                                             \
  void name##_command(App& app, CommandCall&& call) {                                      \
    async_command(app, std::move(call), #name, [](Ctx&) { return not_available(#name); }); \
  }

TV_PENDING_ASYNC(preview_points)

}  // namespace tolvenar::lib
