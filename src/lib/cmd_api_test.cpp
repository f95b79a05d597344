/*
 * Drives the local API commands through the JSON call path of the headless test app and compares
 * their answer text, which begins with "ok " or "err ". The fixtures differ in what they prepare
 * in before_setup, since the server settings and the shell have to be in place when setup runs: a
 * settings file that enables the server, a fake shell with two windows, or both. Page events are
 * then raised on the fake shell and their effect is read back through api_status. The last test
 * also sends a real HTTP request from a second thread, because that request blocks until the page
 * is reported gone.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "lib/dispatcher.h"
#include "lib/test_app.h"
#include "platform/shell/fake_shell.h"

namespace tolvenar::lib {
namespace {

using ApiCommands = testing::HeadlessAppTest;

// The rows share one app, and the successful api_attach row leaves the page attached, which the
// status check further down relies on. Ports 70000 and -1 fail while the argument is read as u16;
// port 0 fits the type and is refused by the command's own lower bound of 1024.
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

  // An explicit null for confirm counts as absent and gives "all", and asking for "write" alone
  // brings "read" with it.
  std::string created =
      call(R"({"name":"api_client_create","body":{"name":"n","scopes":["write"],"confirm":null}})");
  ASSERT_TRUE(created.starts_with(R"(ok {"client":{"id":"c)")) << created;
  EXPECT_NE(created.find(R"("scopes":["read","write"],"confirm":"all","createdAt":")"), std::string::npos);
  // The 6 skips the characters of "id":" including the opening quote; the id itself is 17
  // characters long, starting with c.
  std::string id = created.substr(created.find("\"id\":\"") + 6, 17);
  // A blank name is an error on create but keeps the old name on update, and an empty scope list
  // falls back to "read" alone.
  std::string updated =
      call(R"({"name":"api_client_update","body":{"id":")" + id + R"(","name":"  ","scopes":[]}})");
  EXPECT_TRUE(updated.starts_with(R"(ok {"id":")" + id + R"(","name":"n","scopes":["read"],"confirm":"all")"))
      << updated;
  std::string status = call(R"({"name":"api_status"})");
  EXPECT_TRUE(status.starts_with(
      R"(ok {"enabled":false,"port":47821,"running":false,"url":"http://127.0.0.1:47821","clients":[{)"))
      << status;
  EXPECT_NE(status.find(R"("attached":true,"exe":"/)"), std::string::npos);
  // The client list must not hand out any field with this word in it.
  EXPECT_EQ(status.find("hash"), std::string::npos);
  EXPECT_EQ(call(R"({"name":"api_client_revoke","body":{"id":")" + id + R"("}})"), "ok null");
}

}  // namespace
}  // namespace tolvenar::lib

namespace tolvenar::lib {
namespace {

// Setup starts the server when "api.json" says enabled.
class ApiEnabledAtStart : public testing::HeadlessAppTest {
  // The directory has to exist first, because ofstream creates none and would write nothing
  // without an error. The temporary stream closes at the end of its statement, so the file is
  // complete before setup reads it. Port 0 lets the system pick a free port.
  void before_setup() override {
    std::filesystem::create_directories(dir_ / "data");
    std::ofstream(dir_ / "data/api.json") << R"({"enabled":true,"port":0})";
  }
};

TEST_F(ApiEnabledAtStart, ServerRunsOnTheBoundPort) {
  std::string status = call(R"({"name":"api_status"})");
  EXPECT_TRUE(status.starts_with(R"(ok {"enabled":true,"port":)")) << status;
  EXPECT_NE(status.find(R"("running":true)"), std::string::npos) << status;
  // While the server runs, the status has to name the port the system assigned, not the configured
  // 0.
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
  // Two windows, so that the tests can tell events and calls of the main window from those of
  // another one.
  void before_setup() override {
    fake_.add_window("main");
    fake_.add_window("p-1");
    app_.shell = &fake_;
  }
  // fake_ is a member of this class and is destroyed before the base class's members, so app_ must
  // not keep pointing at it.
  void TearDown() override {
    app_.shell = nullptr;
    HeadlessAppTest::TearDown();
  }
  bool attached() { return call(R"({"name":"api_status"})").find(R"("attached":true)") != std::string::npos; }
  // Builds the call by hand because the window label matters here. The reply is dropped, so a
  // caller learns the outcome from attached() alone.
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
  // A call from a second window is carried out but attaches nothing.
  attach_from("p-1");
  EXPECT_FALSE(attached());
  using shell::ProcessGone;
  using shell::WindowEvent;
  struct Case {
    const char* what;
    std::function<void(shell::FakeShell&)> event;
    bool ends;
  };
  // Both helpers bind the event to "main"; the row for the other window therefore spells out its
  // own function.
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
    // Attached anew for each row, since a row that ends the attachment would otherwise decide the
    // result of the next one.
    attach_from("main");
    ASSERT_TRUE(attached()) << c.what;
    c.event(fake_);
    EXPECT_EQ(attached(), !c.ends) << c.what;
  }
}

// A GET on a new connection; all that comes back until the server closes.
std::string http_get(int port, const std::string& path, const std::string& token) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  // Bounds each recv to 30 seconds, so a server that never answers gives a short or empty text
  // instead of a test that hangs.
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n";
  std::string got;
  // MSG_NOSIGNAL turns a connection closed by the peer into a failed send; without it SIGPIPE
  // would end the test program. A failed connect or send returns the empty string.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size())) {
    char buf[4096];
    // Ends at 0, when the server closes as the request's Connection header asks, and at -1 on an
    // error or timeout; what came before is kept.
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, size_t(n));
  }
  close(fd);
  return got;
}

// With the server running: the shell is asked to check the page only while a request waits for it.
class ApiPageProbe : public ApiPageWatch {
 protected:
  void before_setup() override {
    ApiPageWatch::before_setup();
    std::filesystem::create_directories(dir_ / "data");
    std::ofstream(dir_ / "data/api.json") << R"({"enabled":true,"port":0})";
  }
  // The value of `"key":"` or `"key":` in `text`, up to the next quote or comma.
  static std::string field(const std::string& text, const std::string& key) {
    size_t at = text.find("\"" + key + "\":");
    if (at == std::string::npos) return "";
    // Steps over the key, its two quotes and the colon: for "port" that is 4 + 3 = 7 characters.
    // An opening quote is then skipped, so text and number values are cut out the same way.
    at += key.size() + 3;
    if (text[at] == '"') ++at;
    return text.substr(at, text.find_first_of("\",}", at) - at);
  }
};

TEST_F(ApiPageProbe, AWaitingRequestHasThePageCheckedUntilItEnds) {
  int port = std::stoi(field(call(R"({"name":"api_status"})"), "port"));
  std::string token =
      field(call(R"({"name":"api_client_create","body":{"name":"n","scopes":["read"],"confirm":"none"}})"),
            "token");
  ASSERT_FALSE(token.empty());
  attach_from("main");
  EXPECT_EQ(fake_.probe_wanted("main"), std::nullopt);  // at rest nothing is checked

  std::string answer;
  // http_get blocks until the server answers, so it runs beside the test. The answer is written by
  // that thread and must not be read before the join.
  std::thread waiting([&] { answer = http_get(port, "/api/v1/doraduza", token); });
  // Waits at most 1000 times 10 ms, about 10 seconds, which stays below the 30-second limit of the
  // waiting socket.
  for (int i = 0; i < 1000 && fake_.probe_wanted("main") != true; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fake_.probe_wanted("main"), true);
  EXPECT_EQ(fake_.probe_wanted("p-1"), std::nullopt);
  // what the checks report once the page leaves one unanswered past the bound
  fake_.fail_process("main", shell::ProcessGone::kUnresponsive);
  waiting.join();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503")) << answer;
  // Here false, unlike the nullopt at rest: the checks were asked for and then called off once no
  // request was waiting.
  EXPECT_EQ(fake_.probe_wanted("main"), false);
}

}  // namespace
}  // namespace tolvenar::lib
