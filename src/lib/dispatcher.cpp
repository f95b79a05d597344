/*
 * Finds a command by its exact name in a constant table and passes the call on to the wrapper
 * stored there. A name's length picks a slice of the table through kStart, which is computed at
 * compile time from the table's order, and the name is then compared with the entries of that
 * slice. invoke_handler and command_is_async share this lookup, so a name that can be dispatched
 * is also one whose kind can be asked. The table, the length limits and the slice starts have to
 * agree: an entry out of length order, or outside the limits, would be in the table and still not
 * be found.
 */
#include "lib/dispatcher.h"

#include <array>

#include "lib/commands.h"

namespace tolvenar::lib {

namespace {

// One row of the table. Names are views of string literals and wrappers are plain function
// pointers, so the whole table is a compile-time constant that needs no set-up and can be read
// from several threads at once.
struct Entry {
  std::string_view name;
  // Reported by command_is_async; invoke_handler does not look at it. Changing the flag therefore
  // does not change which function is called or how.
  bool async;
  // Takes the call as an rvalue, so the wrapper can move the reply out of it and answer later,
  // after invoke_handler has returned.
  void (*wrapper)(App&, CommandCall&&);
};

// Sorted by length so a name is compared only with the names of its own length.
constexpr std::array kTable = {
    Entry{"api_log", false, &api_log_command},
    Entry{"app_log", true, &app_log_command},
    Entry{"app_info", false, &app_info_command},
    Entry{"open_url", false, &open_url_command},
    Entry{"net_fetch", true, &net_fetch_command},
    Entry{"open_path", false, &open_path_command},
    Entry{"api_attach", false, &api_attach_command},
    Entry{"api_status", false, &api_status_command},
    Entry{"files_read", true, &files_read_command},
    Entry{"files_scan", true, &files_scan_command},
    Entry{"set_locale", false, &set_locale_command},
    Entry{"state_keep", true, &state_keep_command},
    Entry{"state_kept", true, &state_kept_command},
    Entry{"state_load", true, &state_load_command},
    Entry{"state_save", true, &state_save_command},
    Entry{"api_respond", false, &api_respond_command},
    Entry{"drives_list", true, &drives_list_command},
    Entry{"durable_all", true, &durable_all_command},
    Entry{"durable_put", true, &durable_put_command},
    Entry{"files_apply", true, &files_apply_command},
    Entry{"files_print", true, &files_print_command},
    Entry{"files_write", true, &files_write_command},
    Entry{"notify_show", true, &notify_show_command},
    Entry{"notify_take", true, &notify_take_command},
    Entry{"pick_folder", true, &pick_folder_command},
    Entry{"preview_dwg", true, &preview_dwg_command},
    Entry{"reveal_path", false, &reveal_path_command},
    Entry{"system_bars", true, &system_bars_command},
    Entry{"drives_eject", true, &drives_eject_command},
    Entry{"files_mkdirp", true, &files_mkdirp_command},
    Entry{"state_append", true, &state_append_command},
    Entry{"state_forget", true, &state_forget_command},
    Entry{"update_check", true, &update_check_command},
    Entry{"api_configure", true, &api_configure_command},
    Entry{"api_log_clear", false, &api_log_clear_command},
    Entry{"fenster_liste", false, &fenster_liste_command},
    Entry{"fenster_unter", false, &fenster_unter_command},
    Entry{"state_journal", true, &state_journal_command},
    Entry{"update_status", false, &update_status_command},
    Entry{"app_crash_take", false, &app_crash_take_command},
    Entry{"app_log_bundle", true, &app_log_bundle_command},
    Entry{"app_test_fault", false, &app_test_fault_command},
    Entry{"downloads_open", false, &downloads_open_command},
    Entry{"downloads_pick", true, &downloads_pick_command},
    Entry{"downloads_save", true, &downloads_save_command},
    Entry{"fenster_zeigen", false, &fenster_zeigen_command},
    Entry{"files_drag_out", true, &files_drag_out_command},
    Entry{"files_presence", true, &files_presence_command},
    Entry{"preview_points", true, &preview_points_command},
    Entry{"update_install", false, &update_install_command},
    Entry{"api_pair_answer", false, &api_pair_answer_command},
    Entry{"downloads_reset", false, &downloads_reset_command},
    Entry{"fenster_oeffnen", true, &fenster_oeffnen_command},
    Entry{"files_open_with", true, &files_open_with_command},
    Entry{"files_set_roots", true, &files_set_roots_command},
    Entry{"files_type_info", true, &files_type_info_command},
    Entry{"list_local_dirs", true, &list_local_dirs_command},
    Entry{"update_previous", true, &update_previous_command},
    Entry{"update_rollback", true, &update_rollback_command},
    Entry{"app_log_open_dir", false, &app_log_open_dir_command},
    Entry{"downloads_folder", false, &downloads_folder_command},
    Entry{"files_added_take", false, &files_added_take_command},
    Entry{"files_index_list", true, &files_index_list_command},
    Entry{"files_index_stat", true, &files_index_stat_command},
    Entry{"files_read_range", true, &files_read_range_command},
    Entry{"files_sync_roots", true, &files_sync_roots_command},
    Entry{"graph_auth_login", true, &graph_auth_login_command},
    Entry{"graph_auth_token", true, &graph_auth_token_command},
    Entry{"api_client_create", false, &api_client_create_command},
    Entry{"api_client_revoke", false, &api_client_revoke_command},
    Entry{"api_client_update", false, &api_client_update_command},
    Entry{"app_open_devtools", false, &app_open_devtools_command},
    Entry{"files_index_stats", true, &files_index_stats_command},
    Entry{"files_set_offline", true, &files_set_offline_command},
    Entry{"files_trash_index", false, &files_trash_index_command},
    Entry{"graph_auth_cancel", true, &graph_auth_cancel_command},
    Entry{"graph_auth_logout", true, &graph_auth_logout_command},
    Entry{"notify_permission", true, &notify_permission_command},
    Entry{"preview_temp_file", true, &preview_temp_file_command},
    Entry{"app_background_set", false, &app_background_set_command},
    Entry{"files_fulltext_set", true, &files_fulltext_set_command},
    Entry{"files_index_search", true, &files_index_search_command},
    Entry{"files_index_status", false, &files_index_status_command},
    Entry{"graph_auth_account", true, &graph_auth_account_command},
    Entry{"graph_auth_pending", true, &graph_auth_pending_command},
    Entry{"reminders_schedule", true, &reminders_schedule_command},
    Entry{"state_restore_kept", true, &state_restore_kept_command},
    Entry{"update_set_channel", false, &update_set_channel_command},
    Entry{"app_background_keep", false, &app_background_keep_command},
    Entry{"files_copy_progress", false, &files_copy_progress_command},
    Entry{"files_fulltext_text", true, &files_fulltext_text_command},
    Entry{"preview_office_text", true, &preview_office_text_command},
    Entry{"preview_shell_image", true, &preview_shell_image_command},
    Entry{"fenster_haupt_zeigen", false, &fenster_haupt_zeigen_command},
    Entry{"files_open_with_list", true, &files_open_with_list_command},
    Entry{"graph_auth_tenant_of", true, &graph_auth_tenant_of_command},
    Entry{"files_fulltext_search", true, &files_fulltext_search_command},
    Entry{"files_fulltext_status", false, &files_fulltext_status_command},
    Entry{"graph_auth_get_config", true, &graph_auth_get_config_command},
    Entry{"graph_auth_set_config", true, &graph_auth_set_config_command},
    Entry{"files_open_with_dialog", true, &files_open_with_dialog_command},
    Entry{"files_system_properties", true, &files_system_properties_command},
    Entry{"graph_auth_account_hint", true, &graph_auth_account_hint_command},
    Entry{"graph_auth_consent_self", true, &graph_auth_consent_self_command},
    Entry{"graph_auth_admin_consent", true, &graph_auth_admin_consent_command},
    Entry{"graph_auth_check_consent", true, &graph_auth_check_consent_command},
    Entry{"graph_auth_decide_switch", true, &graph_auth_decide_switch_command},
    Entry{"graph_auth_refresh_scopes", true, &graph_auth_refresh_scopes_command},
    Entry{"graph_auth_admin_consent_url", true, &graph_auth_admin_consent_url_command},
};

// Shortest and longest name in the table, api_log with 7 characters and
// graph_auth_admin_consent_url with 28. A new command outside this range needs the limit moved as
// well, because find turns such lengths away before it looks at the table.
constexpr size_t kMinLen = 7, kMaxLen = 28;

// First table position of each name length (kTable.size() when there is none).
constexpr std::array<size_t, kMaxLen + 2> kStart = [] {
  // There is one slot for each length from 0 to kMaxLen + 1. The extra last slot gives the longest
  // names an end for their slice, since find reads the slot after the name's own length.
  std::array<size_t, kMaxLen + 2> start{};
  for (size_t len = 0; len <= kMaxLen + 1; ++len) {
    // Stands when no name is this long or longer. That is so for kMaxLen + 1, which makes the
    // slice of the longest names end at the end of the table.
    start[len] = kTable.size();
    // Finds the first entry whose name has at least len characters, not exactly len. With two
    // names of 7 characters and two of 8 at the front, the slots for 7, 8 and 9 hold 0, 2 and 4.
    // No name has 26 or 27 characters, so the slots for 26, 27 and 28 all hold the position of the
    // one name with 28, and the slices for 26 and 27 are empty.
    for (size_t i = 0; i < kTable.size(); ++i)
      if (kTable[i].name.size() >= len) {
        start[len] = i;
        break;
      }
  }
  return start;
}();

// Returns a pointer into the constant table, so it stays valid for the whole run, or nullptr for a
// name that is no command. The comparison is exact: case and trailing spaces count.
const Entry* find(std::string_view name) {
  // Keeps the two subscripts below inside kStart. An empty name or a very long one ends here
  // without a comparison.
  if (name.size() < kMinLen || name.size() > kMaxLen) return nullptr;
  // The slice runs from the first name of this length up to the first longer one. For app_info, 8
  // characters, it covers positions 2 and 3, so app_info and open_url are the two candidates.
  for (size_t i = kStart[name.size()]; i < kStart[name.size() + 1]; ++i)
    if (kTable[i].name == name) return &kTable[i];
  return nullptr;
}

}  // namespace

// The call is moved from only once an entry is found. On false it is untouched, with its reply
// still in it, so the caller can answer it.
bool invoke_handler(App& app, CommandCall&& call) {
  const Entry* e = find(call.name);
  if (!e) return false;
  // The entry points into the table and not into the call, so it does not matter to it what the
  // wrapper does with the moved call.
  e->wrapper(app, std::move(call));
  return true;
}

// The outer optional tells whether the name is known, the inner bool how it runs. A synchronous
// command gives an optional that holds false, which is itself true in a condition, so callers have
// to test for a value before they read the flag.
std::optional<bool> command_is_async(std::string_view name) {
  const Entry* e = find(name);
  if (!e) return std::nullopt;
  return e->async;
}

size_t command_count() { return kTable.size(); }

// The index is not checked and has to be below command_count(). Names come in table order,
// shortest first, and the views refer to literals, so they may be kept.
std::string_view command_name(size_t i) { return kTable[i].name; }

}  // namespace tolvenar::lib
