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

TV_PENDING_SYNC(open_path)
TV_PENDING_ASYNC(notify_permission)
TV_PENDING_ASYNC(notify_show)
TV_PENDING_ASYNC(notify_take)
TV_PENDING_ASYNC(reminders_schedule)
TV_PENDING_ASYNC(system_bars)
TV_PENDING_SYNC(app_background_keep)
TV_PENDING_SYNC(app_background_set)
TV_PENDING_SYNC(fenster_haupt_zeigen)
TV_PENDING_SYNC(fenster_liste)
TV_PENDING_SYNC(fenster_unter)
TV_PENDING_SYNC(fenster_zeigen)
TV_PENDING_ASYNC(fenster_oeffnen)
TV_PENDING_ASYNC(preview_points)
TV_PENDING_SYNC(files_fulltext_status)
TV_PENDING_ASYNC(files_fulltext_search)
TV_PENDING_ASYNC(files_fulltext_set)
TV_PENDING_ASYNC(files_fulltext_text)
TV_PENDING_ASYNC(files_open_with)
TV_PENDING_ASYNC(files_open_with_dialog)
TV_PENDING_ASYNC(files_open_with_list)
TV_PENDING_ASYNC(files_print)
TV_PENDING_ASYNC(files_system_properties)
TV_PENDING_ASYNC(files_type_info)
TV_PENDING_ASYNC(pick_folder)

}  // namespace tolvenar::lib
