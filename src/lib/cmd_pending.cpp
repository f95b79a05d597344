#include "base/text.h"
#include "lib/commands.h"
#include "lib/wrap.h"

// Commands whose subsystem is not in this build yet. Each answers a clear text instead of
// leaving the call open; its wiring replaces the line here.

namespace tolvenar::lib {

namespace {

Res<Null> not_available(std::string_view command) {
  return fail(trf("Der Befehl {} ist in dieser Version noch nicht verfügbar.",
                  "The command {} is not available in this version yet.", command));
}

}  // namespace

#define TV_PENDING_SYNC(name)                                                             \
  void name##_command(App& app, CommandCall&& call) {                                     \
    sync_command(app, std::move(call), #name, [](Ctx&) { return not_available(#name); }); \
  }
#define TV_PENDING_ASYNC(name)                                                             \
  void name##_command(App& app, CommandCall&& call) {                                      \
    async_command(app, std::move(call), #name, [](Ctx&) { return not_available(#name); }); \
  }

TV_PENDING_SYNC(update_install)
TV_PENDING_SYNC(update_set_channel)
TV_PENDING_SYNC(update_status)
TV_PENDING_ASYNC(app_log_bundle)
TV_PENDING_ASYNC(update_check)
TV_PENDING_ASYNC(update_previous)
TV_PENDING_ASYNC(update_rollback)
TV_PENDING_ASYNC(preview_dwg)
TV_PENDING_ASYNC(preview_points)
TV_PENDING_ASYNC(preview_shell_image)
TV_PENDING_ASYNC(preview_temp_file)
TV_PENDING_SYNC(files_fulltext_status)
TV_PENDING_ASYNC(files_fulltext_search)
TV_PENDING_ASYNC(files_fulltext_set)
TV_PENDING_ASYNC(files_fulltext_text)
TV_PENDING_SYNC(downloads_open)
TV_PENDING_SYNC(reveal_path)
TV_PENDING_ASYNC(downloads_save)
TV_PENDING_ASYNC(drives_eject)
TV_PENDING_ASYNC(drives_list)
TV_PENDING_ASYNC(net_fetch)
TV_PENDING_ASYNC(files_drag_out)

}  // namespace tolvenar::lib
