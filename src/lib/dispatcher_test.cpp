#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <map>

#include "lib/invoke.h"
#include "lib/setup.h"
#include "lib/test_app.h"
#include "lib/wrap.h"
#include "platform/shell/fake_shell.h"

namespace tolvenar::lib {
namespace {

namespace fs = std::filesystem;

using Dispatch = testing::HeadlessAppTest;

TEST_F(Dispatch, TableOfCallsAndTheirAnswers) {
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

TEST_F(Dispatch, AllNamesAreSelectableAndGroupedByLength) {
  ASSERT_EQ(command_count(), 105u);
  size_t sync = 0;
  for (size_t i = 0; i < command_count(); ++i) {
    auto name = command_name(i);
    ASSERT_TRUE(command_is_async(name).has_value()) << name;
    sync += !*command_is_async(name);
    EXPECT_NE(name.size(), 26u);
    EXPECT_NE(name.size(), 27u);
  }
  EXPECT_EQ(sync, 33u);
  for (auto n : {"graph_auth_admin_consent", "graph_auth_admin_consent_url", "files_index_stat",
                 "files_index_stats", "files_index_status"})
    EXPECT_TRUE(command_is_async(n).has_value()) << n;
  EXPECT_FALSE(command_is_async("files_index_statu"));
}

TEST_F(Dispatch, AppInfoAnswersLinuxAndKeepsDeviceIdOutsideDataDir) {
  std::string a = call(R"({"name":"app_info"})");
  ASSERT_EQ(a.rfind("ok {", 0), 0u) << a;
  EXPECT_NE(a.find(R"("platform":"linux")"), std::string::npos);
  EXPECT_NE(a.find(R"("sep":"/")"), std::string::npos);
  EXPECT_EQ(call(R"({"name":"app_info"})"), a);
  EXPECT_TRUE(fs::exists(dir_ / "home/.local/share/app.tolvenar.doraduza/device-id"));
  EXPECT_FALSE(fs::exists(dir_ / "data/device-id"));
}

TEST_F(Dispatch, SetLocaleSwitchesLanguageOfLaterErrors) {
  EXPECT_EQ(call(R"({"name":"set_locale","body":{"lang":"de"}})"), "ok null");
  EXPECT_EQ(call(R"({"name":"update_status"})"),
            "err Der Befehl update_status ist in dieser Version noch nicht verfügbar.");
  EXPECT_EQ(call(R"({"name":"set_locale","body":{"lang":"en-US"}})"), "ok null");
  EXPECT_EQ(call(R"({"name":"fenster_liste"})"),
            "err The command fenster_liste is not available in this version yet.");
}

TEST(Runtime, ThrowingTaskAnswersAndBlockingFailureIsDescribed) {
  App app;
  std::promise<std::string> got;
  CommandCall c;
  c.name = "x";
  c.reply = CallReply([&](ReplyKind, std::string body) { got.set_value(body); });
  async_command(app, std::move(c), "boom", [](Ctx&) -> Res<Null> { throw std::runtime_error("kaputt"); });
  EXPECT_EQ(got.get_future().get(), "\"boom_command_task failed: kaputt\"");
  try {
    Runtime::global().run_blocking("step", []() -> int { throw std::runtime_error("weg"); });
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "task step panicked with message \"weg\"");
  }
  EXPECT_EQ(Runtime::global().run_blocking("ok", [] { return 7; }), 7);
}

}  // namespace
}  // namespace tolvenar::lib

namespace tolvenar::lib {
namespace {

TEST_F(Dispatch, DevtoolsOfTheCallingWindowOnly) {
  EXPECT_EQ(call(R"({"name":"app_open_devtools"})"),
            "err the calling web view is not a window of this application");
  shell::FakeShell sh;
  sh.add_window("main");
  app_.shell = &sh;
  EXPECT_EQ(call(R"({"name":"app_open_devtools"})"), "ok null");
  EXPECT_EQ(sh.actions(), std::vector<std::string>{"open_devtools main"});
  app_.shell = nullptr;
}

}  // namespace
}  // namespace tolvenar::lib
