#include <gtest/gtest.h>

#include "platform/shell/fake_shell.h"

namespace tolvenar::shell {
namespace {

struct RouterFixture : ::testing::Test {
  FakeShell sh;
  ShellConfig cfg;
  std::vector<IpcRequest> forwarded;

  void SetUp() override {
    sh.add_window("main");
    cfg.permit = [](std::string_view id, const IpcRequest&) {
      return id == "plugin:window|minimize" || id == "plugin:event|listen" ||
             id == "plugin:path|resolve_directory";
    };
    cfg.on_command = [this](IpcRequest rq, IpcResponder respond) {
      forwarded.push_back(rq);
      respond({ReplyStatus::kOk, "application/json", "42"});
    };
  }

  IpcRequest request(std::string command, std::string body = "") {
    IpcRequest rq;
    rq.window_label = rq.webview_label = "main";
    rq.origin = "tolvenar://localhost";
    rq.local = true;
    rq.method = "POST";
    rq.command = std::move(command);
    rq.body = std::move(body);
    return rq;
  }

  IpcReply call(IpcRequest rq) {
    IpcReply out;
    int answers = 0;
    route_ipc(sh, cfg, std::move(rq), [&](IpcReply r) {
      out = std::move(r);
      ++answers;
    });
    EXPECT_EQ(answers, 1);
    return out;
  }
};

TEST_F(RouterFixture, CallsFromOtherContentAreRefused) {
  auto foreign = request("app_info");
  foreign.origin = "https://evil.example";
  foreign.local = false;
  IpcReply r = call(foreign);
  EXPECT_EQ(r.status, ReplyStatus::kError);
  EXPECT_EQ(r.body, "\"IPC refused for origin https://evil.example\"");
  // Our origin named in the header, but the page itself is not ours.
  auto spoofed = request("plugin:window|minimize");
  spoofed.local = false;
  EXPECT_EQ(call(spoofed).status, ReplyStatus::kError);
  EXPECT_TRUE(forwarded.empty());
  EXPECT_TRUE(sh.actions().empty());
  EXPECT_EQ(app_origin(cfg), "tolvenar://localhost");
}

TEST_F(RouterFixture, UngrantedBuiltinsAnswerTheAclText) {
  IpcReply r = call(request("plugin:window|set_size", R"({"value":{"width":1}})"));
  EXPECT_EQ(r.status, ReplyStatus::kError);
  EXPECT_EQ(r.body, "\"Command plugin:window|set_size not allowed by ACL\"");
  EXPECT_TRUE(sh.actions().empty());
}

TEST_F(RouterFixture, GrantedBuiltinsRunOnTheCallingWindow) {
  EXPECT_EQ(call(request("plugin:window|minimize")).body, "null");
  EXPECT_EQ(sh.actions(), std::vector<std::string>{"minimize main"});
  EXPECT_EQ(call(request("plugin:event|listen", R"({"event":"files-changed"})")).body, "null");
  EXPECT_TRUE(sh.emit("", "files-changed", "[]"));
  EXPECT_FALSE(sh.emit("", "drives-changed", "[]"));
  EXPECT_EQ(call(request("plugin:path|resolve_directory", R"({"directory":7})")).body,
            "\"/home/test/Downloads\"");
  EXPECT_EQ(call(request("plugin:path|resolve_directory", R"({"directory":99})")).body, "\"unknown path\"");
}

TEST_F(RouterFixture, ApplicationCommandsGoToTheDispatcherUnchecked) {
  auto rq = request("fenster_liste", "{}");
  rq.headers["x-tolvenar-seq"] = "7";
  IpcReply r = call(rq);
  EXPECT_EQ(r.body, "42");
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].command, "fenster_liste");
  EXPECT_EQ(forwarded[0].headers.at("x-tolvenar-seq"), "7");
  cfg.on_command = nullptr;
  EXPECT_EQ(call(request("fenster_liste")).body, "\"Command fenster_liste not found\"");
}

TEST_F(RouterFixture, PreflightsAreAnsweredWithoutRunningAnything) {
  auto rq = request("plugin:window|minimize");
  rq.method = "OPTIONS";
  EXPECT_EQ(call(rq).status, ReplyStatus::kOk);
  EXPECT_TRUE(sh.actions().empty());
}

}  // namespace
}  // namespace tolvenar::shell
