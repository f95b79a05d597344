#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "lib/dispatcher.h"
#include "lib/test_app.h"
#include "platform/shell/fake_shell.h"

namespace tolvenar::lib {
namespace {

using ApiCommands = testing::HeadlessAppTest;

TEST_F(ApiCommands, TableOfCallsAndTheirAnswers) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"name":"api_attach","body":{}})",
       "err invalid args `on` for command `api_attach`: command api_attach missing required key on"},
      {R"({"name":"api_attach","body":{"on":true}})", "ok null"},
      {R"({"name":"api_configure","body":{"port":70000}})",
       "err invalid args `port` for command `api_configure`: invalid value: integer `70000`, expected u16"},
      {R"({"name":"api_configure","body":{"port":-1}})",
       "err invalid args `port` for command `api_configure`: invalid value: integer `-1`, expected u16"},
      {R"({"name":"api_configure","body":{"port":0}})", "err Port must be 1024 or higher."},
      {R"({"name":"api_respond","body":{"id":5,"reply":{"body":"x"}}})",
       "err invalid args `reply` for command `api_respond`: missing field `status`"},
      {R"({"name":"api_respond","body":{"id":5,"reply":{"status":200}}})", "ok false"},
      {R"({"name":"api_pair_answer","body":{"id":5,"answer":{"approve":false}}})", "ok false"},
      {R"({"name":"api_client_create","body":{"name":"  ","scopes":[]}})", "err Name missing."},
      {R"({"name":"api_client_create","body":{"name":"x"}})",
       "err invalid args `scopes` for command `api_client_create`: command api_client_create missing "
       "required key "
       "scopes"},
      {R"({"name":"api_client_update","body":{"id":"nope"}})", "err Connection not found."},
      {R"({"name":"api_client_revoke","body":{"id":"nope"}})", "err Connection not found."},
      {R"({"name":"api_log"})", "ok []"},
      {R"({"name":"api_log_clear"})", "ok null"},
  };
  for (auto [line, want] : cases) EXPECT_EQ(call(line), want) << line;

  std::string created =
      call(R"({"name":"api_client_create","body":{"name":"n","scopes":["write"],"confirm":null}})");
  ASSERT_TRUE(created.starts_with(R"(ok {"client":{"id":"c)")) << created;
  EXPECT_NE(created.find(R"("scopes":["read","write"],"confirm":"all","createdAt":")"), std::string::npos);
  std::string id = created.substr(created.find("\"id\":\"") + 6, 17);
  std::string updated =
      call(R"({"name":"api_client_update","body":{"id":")" + id + R"(","name":"  ","scopes":[]}})");
  EXPECT_TRUE(updated.starts_with(R"(ok {"id":")" + id + R"(","name":"n","scopes":["read"],"confirm":"all")"))
      << updated;
  std::string status = call(R"({"name":"api_status"})");
  EXPECT_TRUE(status.starts_with(
      R"(ok {"enabled":false,"port":47821,"running":false,"url":"http://127.0.0.1:47821","clients":[{)"))
      << status;
  EXPECT_NE(status.find(R"("attached":true,"exe":"/)"), std::string::npos);
  EXPECT_EQ(status.find("hash"), std::string::npos);
  EXPECT_EQ(call(R"({"name":"api_client_revoke","body":{"id":")" + id + R"("}})"), "ok null");
}

}  // namespace
}  // namespace tolvenar::lib

namespace tolvenar::lib {
namespace {

// Setup starts the server when "api.json" says enabled.
class ApiEnabledAtStart : public testing::HeadlessAppTest {
  void before_setup() override {
    std::filesystem::create_directories(dir_ / "data");
    std::ofstream(dir_ / "data/api.json") << R"({"enabled":true,"port":0})";
  }
};

TEST_F(ApiEnabledAtStart, ServerRunsOnTheBoundPort) {
  std::string status = call(R"({"name":"api_status"})");
  EXPECT_TRUE(status.starts_with(R"(ok {"enabled":true,"port":)")) << status;
  EXPECT_NE(status.find(R"("running":true)"), std::string::npos) << status;
  EXPECT_EQ(status.find(R"("port":0,)"), std::string::npos) << status;
  // Once no server runs, the configured port 0 is answered again.
  std::string stopped = call(R"({"name":"api_configure","body":{"enabled":false}})");
  EXPECT_TRUE(
      stopped.starts_with(R"(ok {"enabled":false,"port":0,"running":false,"url":"http://127.0.0.1:0",)"))
      << stopped;
}

}  // namespace
}  // namespace tolvenar::lib

namespace tolvenar::lib {
namespace {

// The main window's page as the local API sees it: attached by its own call only (requests go to
// no other window), and no longer once its web process ends, its document is replaced or its
// window goes; a stall alone is no end.
class ApiPageWatch : public testing::HeadlessAppTest {
 protected:
  void before_setup() override {
    fake_.add_window("main");
    fake_.add_window("p-1");
    app_.shell = &fake_;
  }
  void TearDown() override {
    app_.shell = nullptr;
    HeadlessAppTest::TearDown();
  }
  bool attached() { return call(R"({"name":"api_status"})").find(R"("attached":true)") != std::string::npos; }
  void attach_from(std::string label) {
    CommandCall c;
    c.name = "api_attach";
    c.body.value = skarnel::json::Json{{"on", true}};
    c.window_label = std::move(label);
    c.reply = CallReply([](ReplyKind, std::string) {});
    ASSERT_TRUE(invoke_handler(app_, std::move(c)));
  }
  shell::FakeShell fake_;
};

TEST_F(ApiPageWatch, ThePageEndsItsAttachment) {
  attach_from("p-1");
  EXPECT_FALSE(attached());
  using shell::ProcessGone;
  using shell::WindowEvent;
  struct Case {
    const char* what;
    std::function<void(shell::FakeShell&)> event;
    bool ends;
  };
  auto gone = [](ProcessGone k) { return [k](shell::FakeShell& f) { f.fail_process("main", k); }; };
  auto raised = [](WindowEvent e) { return [e](shell::FakeShell& f) { f.raise_window_event("main", e); }; };
  const Case cases[] = {
      {"crashed", gone(ProcessGone::kCrashed), true},
      {"memory", gone(ProcessGone::kExceededMemory), true},
      {"terminated", gone(ProcessGone::kTerminatedByApi), true},
      {"unresponsive past the bound", gone(ProcessGone::kUnresponsive), true},
      {"ended on close", gone(ProcessGone::kEndedOnClose), true},
      {"stalled", gone(ProcessGone::kStalled), false},
      {"recovered", gone(ProcessGone::kRecovered), false},
      {"new document", raised(WindowEvent::kPageReplaced), true},
      {"focus", raised(WindowEvent::kFocusGained), false},
      {"destroyed", raised(WindowEvent::kDestroyed), true},
      {"another window's crash", [](shell::FakeShell& f) { f.fail_process("p-1", ProcessGone::kCrashed); },
       false},
  };
  for (const auto& c : cases) {
    attach_from("main");
    ASSERT_TRUE(attached()) << c.what;
    c.event(fake_);
    EXPECT_EQ(attached(), !c.ends) << c.what;
  }
}

}  // namespace
}  // namespace tolvenar::lib
