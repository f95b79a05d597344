#include <gtest/gtest.h>

#include <fstream>

#include "lib/test_app.h"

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
