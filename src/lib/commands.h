// Every front-end command's wrapper, named after the command with _command appended. Each one
// takes the whole call, reads its inputs, runs the command and answers exactly once.
#pragma once

#include "lib/app.h"
#include "lib/call.h"

namespace tolvenar::lib {

// Gives all commands one shape, so that a dispatcher can treat them alike. The app is borrowed,
// while the call is handed over as an rvalue and belongs to the wrapper from then on. Nothing is
// returned: results and errors travel back through the call. The wrappers pass the call on
// together with the command's name as a text, which the compiler does not compare with the
// function's name, so the two have to be kept equal by hand.
void app_crash_take_command(App& app, CommandCall&& call);
void app_info_command(App& app, CommandCall&& call);
void app_test_fault_command(App& app, CommandCall&& call);
void files_added_take_command(App& app, CommandCall&& call);
void app_log_open_dir_command(App& app, CommandCall&& call);
// Works only for a caller that is a window of the running shell; other callers get an error.
void app_open_devtools_command(App& app, CommandCall&& call);
// Opens only paths inside the roots, so these have to be set first through files_set_roots.
void open_path_command(App& app, CommandCall&& call);
void open_url_command(App& app, CommandCall&& call);
void set_locale_command(App& app, CommandCall&& call);
void graph_auth_account_command(App& app, CommandCall&& call);
void graph_auth_account_hint_command(App& app, CommandCall&& call);
void graph_auth_admin_consent_command(App& app, CommandCall&& call);
void graph_auth_admin_consent_url_command(App& app, CommandCall&& call);
void graph_auth_cancel_command(App& app, CommandCall&& call);
void graph_auth_check_consent_command(App& app, CommandCall&& call);
void graph_auth_consent_self_command(App& app, CommandCall&& call);
void graph_auth_decide_switch_command(App& app, CommandCall&& call);
void graph_auth_get_config_command(App& app, CommandCall&& call);
void graph_auth_login_command(App& app, CommandCall&& call);
void graph_auth_logout_command(App& app, CommandCall&& call);
void graph_auth_pending_command(App& app, CommandCall&& call);
void graph_auth_refresh_scopes_command(App& app, CommandCall&& call);
void graph_auth_set_config_command(App& app, CommandCall&& call);
void graph_auth_tenant_of_command(App& app, CommandCall&& call);
void graph_auth_token_command(App& app, CommandCall&& call);
void notify_permission_command(App& app, CommandCall&& call);
void notify_show_command(App& app, CommandCall&& call);
void notify_take_command(App& app, CommandCall&& call);
void reminders_schedule_command(App& app, CommandCall&& call);
void system_bars_command(App& app, CommandCall&& call);
void durable_all_command(App& app, CommandCall&& call);
// A null value leaves the key out of durable_all, while an empty text is a value like any other.
void durable_put_command(App& app, CommandCall&& call);
// Each line needs a sequence number, by which a later save can tell which lines it has overtaken.
void state_append_command(App& app, CommandCall&& call);
void state_forget_command(App& app, CommandCall&& call);
void state_journal_command(App& app, CommandCall&& call);
// Answers null when there is no state to keep, so a missing name is not a failure.
void state_keep_command(App& app, CommandCall&& call);
void state_kept_command(App& app, CommandCall&& call);
// Answers raw bytes, empty when nothing was saved. A refusal reason may be sent along, and keep
// counts only together with it.
void state_load_command(App& app, CommandCall&& call);
// Brings back the state and its journal together. False means that nothing was kept for the
// account.
void state_restore_kept_command(App& app, CommandCall&& call);
// The body must hold a JSON object; a list or a number is refused. The sequence number comes in a
// header.
void state_save_command(App& app, CommandCall&& call);
void update_install_command(App& app, CommandCall&& call);
void update_set_channel_command(App& app, CommandCall&& call);
void update_status_command(App& app, CommandCall&& call);
void app_log_command(App& app, CommandCall&& call);
// Shows the folder that holds the finished archive, so a successful call may also open a window.
void app_log_bundle_command(App& app, CommandCall&& call);
// Counts as asked for by the user unless manual is explicitly false.
void update_check_command(App& app, CommandCall&& call);
void update_previous_command(App& app, CommandCall&& call);
void update_rollback_command(App& app, CommandCall&& call);
void api_attach_command(App& app, CommandCall&& call);
void api_client_create_command(App& app, CommandCall&& call);
void api_client_revoke_command(App& app, CommandCall&& call);
void api_client_update_command(App& app, CommandCall&& call);
void api_log_command(App& app, CommandCall&& call);
void api_log_clear_command(App& app, CommandCall&& call);
void api_pair_answer_command(App& app, CommandCall&& call);
void api_respond_command(App& app, CommandCall&& call);
void api_status_command(App& app, CommandCall&& call);
void api_configure_command(App& app, CommandCall&& call);
void app_background_keep_command(App& app, CommandCall&& call);
// Needs both keep and autostart in each call.
void app_background_set_command(App& app, CommandCall&& call);
void fenster_haupt_zeigen_command(App& app, CommandCall&& call);
void fenster_liste_command(App& app, CommandCall&& call);
void fenster_unter_command(App& app, CommandCall&& call);
// Acts on the calling window, unlike fenster_haupt_zeigen, which shows the main one.
void fenster_zeigen_command(App& app, CommandCall&& call);
void fenster_oeffnen_command(App& app, CommandCall&& call);
void preview_dwg_command(App& app, CommandCall&& call);
// Answers an empty list for files that are neither presentations nor OpenDocument files.
void preview_office_text_command(App& app, CommandCall&& call);
void preview_points_command(App& app, CommandCall&& call);
void preview_shell_image_command(App& app, CommandCall&& call);
void preview_temp_file_command(App& app, CommandCall&& call);
void files_index_status_command(App& app, CommandCall&& call);
void files_index_list_command(App& app, CommandCall&& call);
void files_index_search_command(App& app, CommandCall&& call);
void files_index_stat_command(App& app, CommandCall&& call);
void files_index_stats_command(App& app, CommandCall&& call);
// May answer null in place of a list, which callers must tell apart from an empty one.
void files_scan_command(App& app, CommandCall&& call);
void files_set_roots_command(App& app, CommandCall&& call);
void files_fulltext_status_command(App& app, CommandCall&& call);
void files_fulltext_search_command(App& app, CommandCall&& call);
void files_fulltext_set_command(App& app, CommandCall&& call);
void files_fulltext_text_command(App& app, CommandCall&& call);
void files_copy_progress_command(App& app, CommandCall&& call);
void files_trash_index_command(App& app, CommandCall&& call);
// Failures are reported per operation, so callers have to look through the results even when the
// call itself succeeds.
void files_apply_command(App& app, CommandCall&& call);
void files_mkdirp_command(App& app, CommandCall&& call);
void files_presence_command(App& app, CommandCall&& call);
void files_read_command(App& app, CommandCall&& call);
void files_read_range_command(App& app, CommandCall&& call);
void files_sync_roots_command(App& app, CommandCall&& call);
// Takes its input from the body and the headers and not from named arguments, so raw file contents
// can be sent without wrapping them in JSON.
void files_write_command(App& app, CommandCall&& call);
void downloads_open_command(App& app, CommandCall&& call);
void reveal_path_command(App& app, CommandCall&& call);
void downloads_save_command(App& app, CommandCall&& call);
void drives_eject_command(App& app, CommandCall&& call);
void drives_list_command(App& app, CommandCall&& call);
void list_local_dirs_command(App& app, CommandCall&& call);
void net_fetch_command(App& app, CommandCall&& call);
void files_open_with_command(App& app, CommandCall&& call);
void files_open_with_dialog_command(App& app, CommandCall&& call);
void files_open_with_list_command(App& app, CommandCall&& call);
void files_print_command(App& app, CommandCall&& call);
void files_system_properties_command(App& app, CommandCall&& call);
void files_type_info_command(App& app, CommandCall&& call);
void files_drag_out_command(App& app, CommandCall&& call);
// Needs the path and an explicit keep, where true and false are the two directions of the same
// command.
void files_set_offline_command(App& app, CommandCall&& call);
void pick_folder_command(App& app, CommandCall&& call);

}  // namespace tolvenar::lib
