/*
 * Checks the dispatcher from both ends: its lookup functions directly, and whole commands sent as
 * JSON lines through the fixture's call helper, which returns the answer as text starting with
 * "ok" or "err". Unknown names, argument errors and the full list of commands are covered first,
 * then a few commands whose effect has to last from one call to the next, such as the update
 * channel and the language. One test leaves the fixture out and drives async_command and the
 * runtime itself, to see what becomes of an exception thrown inside a task. The last test lends
 * the app a fake shell for its own duration.
 */
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string_view>
#include <vector>

#include "lib/invoke.h"
#include "lib/setup.h"
#include "lib/test_app.h"
#include "lib/wrap.h"
#include "platform/shell/fake_shell.h"

namespace tolvenar::lib {
namespace {

namespace fs = std::filesystem;

using Dispatch = testing::HeadlessAppTest;

// Compares whole answers, so the wording of the errors is part of what is fixed here. The rows go
// from the name to the arguments: a wrong name, a missing key, a key in the wrong case, a bytes
// payload where a key is needed, a null value, and then the shapes of the files_apply list. An
// extra key is ignored, and a command that reads no key accepts a bytes payload.
TEST_F(Dispatch, TableOfCallsAndTheirAnswers) {
  // The four unknown names all have lengths that find lets through. App_info, the name with a
  // trailing space and app_inf are compared with real commands of 8, 9 and 7 characters and match
  // none. The alphabet has 26 letters, a length within the limits that no command has, so its
  // slice is empty.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"name":"App_info"})", "err Command App_info not found"},
      {R"({"name":"app_info "})", "err Command app_info  not found"},
      {R"({"name":"app_inf"})", "err Command app_inf not found"},
      {R"({"name":"abcdefghijklmnopqrstuvwxyz"})", "err Command abcdefghijklmnopqrstuvwxyz not found"},
      {R"({"name":"set_locale","body":{}})",
       "err invalid args `lang` for command `set_locale`: command set_locale missing required key lang"},
      {R"({"name":"set_locale","body":{"Lang":"en"}})",
       "err invalid args `lang` for command `set_locale`: command set_locale missing required key lang"},
      {R"({"name":"set_locale","bodyHex":"656e"})",
       "err invalid args `lang` for command `set_locale`: command set_locale expected a value for key lang "
       "but "
       "the IPC call used a bytes payload"},
      {R"({"name":"set_locale","body":{"lang":null}})",
       "err invalid args `lang` for command `set_locale`: invalid type: null, expected a string"},
      {R"({"name":"set_locale","body":{"lang":"en","extra":1}})", "ok null"},
      {R"({"name":"app_test_fault","bodyHex":"00ff"})", "ok false"},
      {R"({"name":"files_added_take"})", "ok []"},
      {R"({"name":"files_apply","body":{"ops":[]}})", "ok []"},
      {R"({"name":"files_apply","body":{"ops":[["copy","/a"]]}})",
       "err invalid args `ops` for command `files_apply`: invalid length 1, expected struct variant Op::Copy "
       "with 2 "
       "elements"},
      {R"({"name":"files_apply","body":{"ops":[{"op":"delete","path":"/a"}]}})",
       "err invalid args `ops` for command `files_apply`: unknown variant `delete`, expected one of `mkdir`, "
       "`copy`, "
       "`move`, `trash`, `restore`, `purge`"},
      {R"({"name":"files_apply","body":{"ops":{"op":"mkdir"}}})",
       "err invalid args `ops` for command `files_apply`: invalid type: map, expected a sequence"},
  };
  for (auto [line, want] : cases) EXPECT_EQ(call(line), want) << line;
}

// The two lists are written out by hand, independent of the table, so a command that is added,
// removed or switched between the two kinds has to be changed here too.
TEST_F(Dispatch, AllNamesAreSelectableAndGroupedByLength) {
  // The command index: 33 synchronous, then 72 asynchronous names.
  const std::vector<std::string_view> sync = {
      "app_crash_take",
      "app_info",
      "app_test_fault",
      "files_added_take",
      "app_log_open_dir",
      "app_open_devtools",
      "open_path",
      "open_url",
      "set_locale",
      "update_install",
      "update_set_channel",
      "update_status",
      "api_attach",
      "api_client_create",
      "api_client_revoke",
      "api_client_update",
      "api_log",
      "api_log_clear",
      "api_pair_answer",
      "api_respond",
      "api_status",
      "app_background_keep",
      "app_background_set",
      "fenster_haupt_zeigen",
      "fenster_liste",
      "fenster_unter",
      "fenster_zeigen",
      "files_index_status",
      "files_fulltext_status",
      "files_copy_progress",
      "files_trash_index",
      "downloads_open",
      "downloads_folder",
      "downloads_reset",
      "reveal_path",
  };
  const std::vector<std::string_view> async = {
      "graph_auth_account",
      "graph_auth_account_hint",
      "graph_auth_admin_consent",
      "graph_auth_admin_consent_url",
      "graph_auth_cancel",
      "graph_auth_check_consent",
      "graph_auth_consent_self",
      "graph_auth_decide_switch",
      "graph_auth_get_config",
      "graph_auth_login",
      "graph_auth_logout",
      "graph_auth_pending",
      "graph_auth_refresh_scopes",
      "graph_auth_set_config",
      "graph_auth_tenant_of",
      "graph_auth_token",
      "notify_permission",
      "notify_show",
      "notify_take",
      "reminders_schedule",
      "system_bars",
      "durable_all",
      "durable_put",
      "state_append",
      "state_forget",
      "state_journal",
      "state_keep",
      "state_kept",
      "state_load",
      "state_restore_kept",
      "state_save",
      "app_log",
      "app_log_bundle",
      "update_check",
      "update_previous",
      "update_rollback",
      "api_configure",
      "fenster_oeffnen",
      "preview_dwg",
      "preview_office_text",
      "preview_points",
      "preview_shell_image",
      "preview_temp_file",
      "files_index_list",
      "files_index_search",
      "files_index_stat",
      "files_index_stats",
      "files_scan",
      "files_set_roots",
      "files_fulltext_search",
      "files_fulltext_set",
      "files_fulltext_text",
      "files_apply",
      "files_mkdirp",
      "files_presence",
      "files_read",
      "files_read_range",
      "files_sync_roots",
      "files_write",
      "downloads_save",
      "downloads_pick",
      "drives_eject",
      "drives_list",
      "list_local_dirs",
      "net_fetch",
      "files_open_with",
      "files_open_with_dialog",
      "files_open_with_list",
      "files_print",
      "files_system_properties",
      "files_type_info",
      "files_drag_out",
      "files_set_offline",
      "pick_folder",
  };
  // The sizes are checked before the maps are built because a map drops repeats. A table with one
  // name twice and another left out would still count 109 entries, but give only 108 keys and
  // differ from the wanted map.
  ASSERT_EQ(sync.size() + async.size(), 109u);
  ASSERT_EQ(command_count(), 109u);
  std::map<std::string_view, bool> table;
  // Each name taken by position is looked up again by value. This is what catches an entry out of
  // length order: command_name would still list it, but the lookup would search another slice and
  // return nullopt.
  for (size_t i = 0; i < command_count(); ++i) {
    auto name = command_name(i);
    // Has to stop the test, not just record a failure, because the next line dereferences the
    // optional.
    ASSERT_TRUE(command_is_async(name).has_value()) << name;
    table[name] = *command_is_async(name);
  }
  std::map<std::string_view, bool> want;
  for (auto n : sync) want[n] = false;
  for (auto n : async) want[n] = true;
  EXPECT_EQ(table, want);
  // The alphabet row of the first test relies on 26 being an unused length. A new command with 26
  // or 27 characters fails here even if its table entry is right.
  for (const auto& [name, kind] : want) {
    EXPECT_NE(name.size(), 26u);
    EXPECT_NE(name.size(), 27u);
  }
  // Tests for an absent value, not for a false flag: a synchronous command would give an optional
  // holding false, which counts as true here. This name has 17 characters and differs from
  // files_index_stats only in the last one.
  EXPECT_FALSE(command_is_async("files_index_statu"));
  EXPECT_FALSE(command_is_async("App_info"));
}

TEST_F(Dispatch, AppInfoAnswersLinuxAndKeepsDeviceIdOutsideDataDir) {
  std::string a = call(R"({"name":"app_info"})");
  // rfind with position 0 can match only at the start, so this is a prefix test. It stops the test
  // because the searches below make no sense on an error text.
  ASSERT_EQ(a.rfind("ok {", 0), 0u) << a;
  EXPECT_NE(a.find(R"("platform":"linux")"), std::string::npos);
  EXPECT_NE(a.find(R"("sep":"/")"), std::string::npos);
  // A second call has to give the same text byte for byte, so nothing in the answer may be made
  // anew for each call.
  EXPECT_EQ(call(R"({"name":"app_info"})"), a);
  EXPECT_TRUE(fs::exists(dir_ / "home/.local/share/app.tolvenar.doraduza/device-id"));
  EXPECT_FALSE(fs::exists(dir_ / "data/device-id"));
}

TEST_F(Dispatch, UpdateStatusAnswersAtStartAndFollowsTheChannel) {
  // The doubled braces are fmt's escape for single ones; the one plain pair takes the version. The
  // whole answer is compared, so a new field in it has to be added here.
  EXPECT_EQ(
      call(R"({"name":"update_status"})"),
      fmt::format(R"(ok {{"supported":true,"channel":"stable","channelFixed":false,"currentVersion":"{}"}})",
                  app_version()));
  // The channel comes back without the spaces around it, and the next call shows that the trimmed
  // value is the one in force.
  EXPECT_EQ(call(R"({"name":"update_set_channel","body":{"channel":" test "}})"), R"(ok "test")");
  EXPECT_NE(call(R"({"name":"update_status"})").find(R"("channel":"test")"), std::string::npos);
}

// The same refused read is made under both languages, so only the locale can explain the different
// text. The region tag en-US is accepted and gives the English wording.
TEST_F(Dispatch, SetLocaleSwitchesLanguageOfLaterErrors) {
  EXPECT_EQ(call(R"({"name":"set_locale","body":{"lang":"de"}})"), "ok null");
  EXPECT_EQ(call(R"({"name":"files_read","body":{"path":"/nirgends/x"}})"),
            "err /nirgends/x liegt außerhalb der Ablage.");
  EXPECT_EQ(call(R"({"name":"set_locale","body":{"lang":"en-US"}})"), "ok null");
  EXPECT_EQ(call(R"({"name":"files_read","body":{"path":"/nirgends/x"}})"),
            "err /nirgends/x is outside the storage location.");
}

TEST(Runtime, ThrowingTaskAnswersAndBlockingFailureIsDescribed) {
  App app;
  std::promise<std::string> got;
  CommandCall c;
  c.name = "x";
  // The reply may come from another thread, hence the promise. Capturing it by reference holds
  // because get() below waits for the answer before the test leaves this scope; a second reply
  // would make set_value throw.
  c.reply = CallReply([&](ReplyKind, std::string body) { got.set_value(body); });
  async_command(app, std::move(c), "boom", [](Ctx&) -> Res<Null> { throw std::runtime_error("kaputt"); });
  // The body is JSON text, so the message arrives with its quotes. It is built from the name given
  // to async_command, here boom, and the text of the exception.
  EXPECT_EQ(got.get_future().get(), "\"boom_command_task failed: kaputt\"");
  try {
    // Unlike the task above, a blocking step has a caller waiting for it, so its failure comes
    // back as an exception that names the step.
    Runtime::global().run_blocking("step", []() -> int { throw std::runtime_error("weg"); });
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "task step panicked with message \"weg\"");
  }
  // Shows that a result is passed through, and that the runtime still takes work after a step has
  // thrown.
  EXPECT_EQ(Runtime::global().run_blocking("ok", [] { return 7; }), 7);
}

}  // namespace
}  // namespace tolvenar::lib

namespace tolvenar::lib {
namespace {

TEST_F(Dispatch, DevtoolsOfTheCallingWindowOnly) {
  // No shell is set at this point, so the call cannot be matched to a window and is refused.
  EXPECT_EQ(call(R"({"name":"app_open_devtools"})"),
            "err the calling web view is not a window of this application");
  shell::FakeShell sh;
  sh.add_window("main");
  app_.shell = &sh;
  EXPECT_EQ(call(R"({"name":"app_open_devtools"})"), "ok null");
  EXPECT_EQ(sh.actions(), std::vector<std::string>{"open_devtools main"});
  // The fake shell is a local object and app_ belongs to the fixture, which outlives it, so the
  // pointer is cleared before the shell is destroyed. The checks above are EXPECTs, so a failure
  // there still reaches this line.
  app_.shell = nullptr;
}

}  // namespace
}  // namespace tolvenar::lib
