// The server through its real peer: curl against a server on a free port, with a scripted page
// that answers the events at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <map>

#include "api/http.h"
#include "api/server.h"
#include "api/testing.h"

extern char** environ;

namespace tolvenar::api {
namespace {

namespace fs = std::filesystem;

// Runs argv, gives its standard output.
std::string run(const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  close(out[0]);
  if (rc == 0) waitpid(pid, nullptr, 0);
  return text;
}

struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// The last answer of `curl -i` output (interim 100 answers skipped).
Answer parse_answer(std::string text) {
  Answer a;
  for (;;) {
    size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) return a;
    std::string head = text.substr(0, end);
    text.erase(0, end + 4);
    a.status = std::stoi(head.substr(9, 3));
    if (a.status == 100) continue;
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = std::tolower(static_cast<unsigned char>(c));
      a.headers[name] = line.substr(colon + 2);
      pos = next;
    }
    a.body = text;
    return a;
  }
}

class ApiHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    set_locale("en");
    char tmpl[] = "/tmp/tv-apihttp-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ApiState::Options o;
    o.clock = &clock_;
    o.env = [](const char*) { return std::nullopt; };
    state_ = ApiState::create(dir_, "1.2.3", emitter_, o);
    emitter_->on_event = [this](const std::string& event, const std::string& payload) {
      page(event, payload);
    };
    auto server = start_api_server(state_, 0);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    port_ = server_->port();
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    api_attach(*state_, true);
    auto created = api_client_create(*state_, "script", {Scope::kWrite}, std::nullopt);
    token_ = created->token;
  }
  void TearDown() override {
    server_->stop();
    fs::remove_all(dir_);
  }
  // The scripted page: answers every request with `reply`, every pairing with `pair_answer`.
  void page(const std::string& event, const std::string& payload) {
    uint64_t id = payload == "null" ? 0 : json::parse(payload)->value("id", uint64_t{0});
    std::lock_guard lk(mu_);
    if (event == "api-request") {
      requests_.push_back(payload);
      api_respond(*state_, id, reply_);
    } else if (event == "api-pair" && pair_answer_) {
      api_pair_answer(*state_, id, *pair_answer_);
    }
  }
  Answer curl(std::vector<std::string> args) {
    std::vector<std::string> all = {"curl", "-s", "-i", "--max-time", "20"};
    all.insert(all.end(), args.begin(), args.end());
    return parse_answer(run(all));
  }
  std::string auth() { return "Authorization: Bearer " + token_; }

  fs::path dir_;
  testing::ManualClock clock_;
  std::shared_ptr<testing::RecordingEmitter> emitter_ = std::make_shared<testing::RecordingEmitter>();
  std::shared_ptr<ApiState> state_;
  std::unique_ptr<ApiServer> server_;
  uint16_t port_ = 0;
  std::string base_, token_;
  std::mutex mu_;
  Reply reply_{200, "application/json", R"({"ok":true})"};
  std::optional<PairAnswer> pair_answer_;
  std::vector<std::string> requests_;
};

TEST_F(ApiHttp, ChecksInTheirOrder) {
  const std::string big(4 * 1024 * 1024, 'a');
  fs::path exact = dir_ / "exact", over = dir_ / "over", bad = dir_ / "bad";
  std::ofstream(exact, std::ios::binary) << big;
  std::ofstream(over, std::ios::binary) << big << 'a';
  std::ofstream(bad, std::ios::binary) << "\xff\xfe";
  const std::string p = std::to_string(port_);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string body;
  };
  const std::string local = R"({"error":"Only local programs may connect."})";
  const Case cases[] = {
      {{"-H", "Host: LOCALHOST:" + p + " ", base_ + "/api/v1/health"}, 200, ""},
      {{"-H", "Host: 127.0.0.1:" + std::to_string(port_ + 1), base_ + "/api/v1/health"}, 403, local},
      {{"-H", "Host:", base_ + "/api/v1/health"}, 200, ""},
      {{"-H", "Host: [::1]:" + p, base_ + "/api/v1/health"}, 200, ""},
      {{"-H", "Origin: http://localhost:" + p, base_ + "/api/v1/health"}, 200, ""},
      {{"-H", "Origin: http://localhost", base_ + "/api/v1/health"}, 403, local},
      {{"-H", "Origin: https://localhost:" + p, base_ + "/api/v1/health"}, 403, local},
      {{"-H", "Origin: null", base_ + "/api/v1/health"}, 403, local},
      {{"-H", "Host: evil.example", "-X", "OPTIONS", base_ + "/mcp"}, 403, local},
      {{"-X", "OPTIONS", base_ + "/mcp"}, 403, ""},
      {{"-H", auth(), "--data-binary", "@" + exact.string(), base_ + "/api/v1/x"}, 200, R"({"ok":true})"},
      {{"-H", auth(), "--data-binary", "@" + over.string(), base_ + "/api/v1/x"},
       413,
       R"({"error":"Request too large."})"},
      {{"--data-binary", "@" + bad.string(), base_ + "/nope"}, 400, R"({"error":"Content isn't UTF-8."})"},
      {{base_ + "/nope"}, 404, R"({"error":"Unknown path."})"},
      {{base_ + "/api/v1"}, 404, R"({"error":"Unknown path."})"},
      {{"-X", "POST", base_ + "/mcp/"}, 404, R"({"error":"Unknown path."})"},
      {{base_ + "/mcp"}, 405, R"({"error":"Nur POST."})"},
      {{base_ + "/api/v1/pair"}, 405, R"({"error":"Nur POST."})"},
      {{"-X", "POST", base_ + "/api/v1/health"}, 401, R"({"error":"Token missing or revoked."})"},
      {{"-H", "Authorization: bearer  " + token_ + "  ", base_ + "/api/v1/x"}, 200, R"({"ok":true})"},
      {{"-H", "Authorization: BEARER " + token_, base_ + "/api/v1/x"},
       401,
       R"({"error":"Token missing or revoked."})"},
      {{"-H", "Authorization: Basic " + token_, base_ + "/api/v1/x"},
       401,
       R"({"error":"Token missing or revoked."})"},
      {{"-H", "Authorization: Bearer xyz_" + token_.substr(4), base_ + "/api/v1/x"},
       401,
       R"({"error":"Token missing or revoked."})"},
  };
  for (const auto& c : cases) {
    Answer a = curl(c.args);
    std::string where = (c.args.size() > 1 ? c.args[c.args.size() - 2] + " " : "") + c.args.back();
    EXPECT_EQ(a.status, c.status) << where;
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body) << where;
    }
    EXPECT_EQ(a.headers["cache-control"], "no-store") << where;
    EXPECT_EQ(a.headers["x-content-type-options"], "nosniff") << where;
    if (a.body.empty()) {
      EXPECT_FALSE(a.headers.count("content-type")) << where;
    }
  }
  Answer health = curl({base_ + "/api/v1/health"});
  EXPECT_EQ(
      health.body,
      R"({"api":"v1","mcp":"/mcp","name":"Tolvenar Doraduza","openapi":"/api/v1/openapi.json","rest":"/api/v1","version":"1.2.3"})");
  EXPECT_EQ(health.headers["content-type"], "application/json");
  EXPECT_EQ(curl({base_ + "/mcp"}).headers["allow"], "POST");
  EXPECT_EQ(curl({"-X", "POST", base_ + "/api/v1/health"}).headers["www-authenticate"],
            "Bearer realm=\"Tolvenar Doraduza\"");
  set_locale("de");
  EXPECT_EQ(curl({"-H", "Host: 127.0.0.1:1", base_ + "/"}).body,
            R"({"error":"Nur lokale Programme dürfen zugreifen."})");
  EXPECT_EQ(curl({base_ + "/mcp"}).body, R"({"error":"Nur POST."})");
  set_locale("en");
  // Only forwarded requests and token refusals are logged (OPTIONS, 403, 404, 405, 413, health not).
  auto log = api_log(*state_);
  std::vector<uint16_t> statuses;
  for (const auto& e : log) statuses.push_back(e.status);
  EXPECT_EQ(statuses, (std::vector<uint16_t>{401, 401, 401, 401, 200, 401, 200}));
  EXPECT_FALSE(log[0].client_id);
  EXPECT_EQ(log[0].client, "no token");
  EXPECT_EQ(log[4].client_id, state_->status().clients[0].id);
  EXPECT_EQ(log[4].client, "script");
}

TEST_F(ApiHttp, RepliesAreWrittenAsTheyCame) {
  reply_ = Reply{202, "text/plain", ""};
  Answer empty = curl({"-H", auth(), "-d", "{}", base_ + "/mcp"});
  EXPECT_EQ(empty.status, 202);
  EXPECT_EQ(empty.body, "");
  EXPECT_FALSE(empty.headers.count("content-type"));
  reply_ = Reply{200, "text/plain\r\nX-Evil: 1", "hi"};
  Answer split = curl({"-H", auth(), base_ + "/api/v1/x"});
  EXPECT_EQ(split.status, 200);
  EXPECT_EQ(split.body, "hi");
  EXPECT_FALSE(split.headers.count("content-type"));
  EXPECT_FALSE(split.headers.count("x-evil"));
  reply_ = Reply{200, "text/event-stream", "data: x\n\n"};
  EXPECT_EQ(curl({"-H", auth(), base_ + "/api/v1/x"}).headers["content-type"], "text/event-stream");

  // What the page receives: path and query apart, the handed-on headers, the client without hash.
  requests_.clear();
  curl({"-H", auth(), "-H", "MCP-Protocol-Version: 2025-06-18", "-H", "Mcp-Session-Id: s1", "-H",
        "Content-Type: application/json", "-d", R"({"method":"tools/call","params":{"name":"t"}})",
        base_ + "/mcp?x=%20"});
  ASSERT_EQ(requests_.size(), 1u);
  auto rq = *json::parse(requests_[0]);
  EXPECT_EQ(rq["kind"], "mcp");
  EXPECT_EQ(rq["path"], "/mcp");
  EXPECT_EQ(rq["query"], "x=%20");
  EXPECT_EQ(
      rq["headers"].dump(),
      R"({"accept":"*/*","content-type":"application/json","mcp-protocol-version":"2025-06-18","mcp-session-id":"s1"})");
  EXPECT_FALSE(rq["client"].contains("hash"));
  EXPECT_EQ(api_log(*state_)[0].target, "tools/call t");

  // 201 requests on one connection: the log keeps the newest 200.
  std::vector<std::string> many = {"-H", auth()};
  for (int i = 0; i < 201; ++i) many.push_back(base_ + "/api/v1/n" + std::to_string(i));
  run([&] {
    std::vector<std::string> a = {"curl", "-s", "-o", "/dev/null"};
    a.insert(a.end(), many.begin(), many.end());
    return a;
  }());
  auto log = api_log(*state_);
  ASSERT_EQ(log.size(), 200u);
  EXPECT_EQ(log.front().target, "/api/v1/n200");
  EXPECT_EQ(log.back().target, "/api/v1/n1");
}

TEST_F(ApiHttp, Pairing) {
  auto pair = [&](std::string body) { return curl({"-d", body, base_ + "/api/v1/pair"}); };
  pair_answer_ = PairAnswer{true, {}, {}, {}};
  Answer ok = pair(R"({"name":"Tool","scopes":["write"]})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto v = *json::parse(ok.body);
  EXPECT_EQ(v["client"]["paired"], true);
  EXPECT_EQ(v["client"]["name"], "Tool");
  EXPECT_EQ(v["client"]["scopes"].dump(), R"(["read","write"])");
  EXPECT_FALSE(v["client"].contains("hash"));
  std::string token = v["token"];
  EXPECT_TRUE(state_->authenticate(token));
  EXPECT_EQ(emitter_->wait_for("api-pair"), R"({"id":1,"name":"Tool","scopes":["write"]})");

  pair_answer_ = PairAnswer{false, {}, {}, {}};
  EXPECT_EQ(pair("{}").body, R"({"error":"Declined in the app."})");
  EXPECT_EQ(api_log(*state_)[0].client, "Approval");
  pair_answer_ = PairAnswer{true, {}, {}, std::string("  ")};
  Answer blank = pair(R"({"name":"x","scopes":["admin"]})");
  EXPECT_EQ(blank.status, 500);
  EXPECT_EQ(blank.body, R"({"error":"Name missing."})");
  EXPECT_NE(emitter_->wait_for("api-pair", 3).find(R"("scopes":["read","write"])"), std::string::npos);

  pair_answer_.reset();  // nobody answers
  auto waiting = std::async(std::launch::async, [&] { return pair("{}"); });
  emitter_->wait_for("api-pair", 4);
  size_t events = emitter_->names().size();
  Answer busy = pair("{}");
  EXPECT_EQ(busy.status, 429);
  EXPECT_EQ(busy.body, R"({"error":"An approval is already pending."})");
  clock_.advance_when_waiting(kPairWait);
  Answer late = waiting.get();
  EXPECT_EQ(late.status, 408);
  EXPECT_EQ(late.body, R"({"error":"Not approved in the app (timeout)."})");
  auto names = emitter_->names();
  // After the 429 nothing but the log entries and the one close of the waiting pairing.
  std::vector<std::string> after(names.begin() + events, names.end());
  EXPECT_EQ(after, (std::vector<std::string>{"api-log", "api-pair-closed", "api-log"}));

  api_attach(*state_, false);
  EXPECT_EQ(pair("{}").status, 503);
  EXPECT_EQ(curl({"-H", auth(), base_ + "/api/v1/x"}).body,
            R"({"error":"Tolvenar Doraduza isn't ready yet (the app is starting or not signed in)."})");
}

TEST_F(ApiHttp, HeadLimitsAndStopRestart) {
  // A head over 16 KiB is refused; the server goes on.
  Answer big = curl({"-H", "X-Big: " + std::string(17 * 1024, 'a'), base_ + "/api/v1/health"});
  EXPECT_EQ(big.status, 431);
  EXPECT_EQ(curl({base_ + "/api/v1/health"}).status, 200);
  server_->stop();
  EXPECT_EQ(curl({base_ + "/api/v1/health"}).status, 0);  // closed
  auto again = start_api_server(state_, port_);
  ASSERT_TRUE(again) << again.error();
  server_ = std::move(*again);
  EXPECT_EQ(curl({base_ + "/api/v1/health"}).status, 200);
  auto held = start_api_server(state_, port_);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(),
            "Port " + std::to_string(port_) + " not available: Address already in use (os error 98)");
}

// An open keep-alive connection takes no new request once its server was stopped.
TEST_F(ApiHttp, StoppedServerServesNoFurtherRequestOnAnOpenConnection) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string rq = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  auto read_some = [&] {
    std::string got;
    char buf[4096];
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) got.assign(buf, n);
    return got;
  };
  ASSERT_EQ(send(fd, rq.data(), rq.size(), 0), static_cast<ssize_t>(rq.size()));
  EXPECT_TRUE(read_some().starts_with("HTTP/1.1 200 OK\r\n"));
  server_->stop();
  (void)send(fd, rq.data(), rq.size(), MSG_NOSIGNAL);
  EXPECT_EQ(read_some(), "");
  close(fd);
}

TEST_F(ApiHttp, ConfigureStartsStopsAndReportsTheBoundPort) {
  server_->stop();
  EXPECT_EQ(api_configure(state_, std::nullopt, 1023).error(), "Port must be 1024 or higher.");
  EXPECT_FALSE(fs::exists(dir_ / "api.json"));
  set_locale("de");
  EXPECT_EQ(api_configure(state_, true, 1023).error(), "Port muss ab 1024 liegen.");
  set_locale("en");
  EXPECT_FALSE(state_->settings().enabled);  // nothing stored by a refused call
  auto held = HttpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(held);
  auto st = api_configure(state_, true, (*held)->port());
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->running);
  EXPECT_EQ(st->error, "Port " + std::to_string((*held)->port()) +
                           " not available: Address already in use (os error 98)");
  held->reset();
  st = api_configure(state_, std::nullopt, 1024);
  EXPECT_EQ(read_api_settings(dir_).port, 1024);
  EXPECT_TRUE(st->running || st->error);  // 1024 may be taken on this machine
  // Port 0 (as TOLVENAR_API_PORT=0 gives): the system picks, status and url show the bound port.
  state_->settings_value.lock()->port = 0;
  st = api_configure(state_, std::nullopt, std::nullopt);
  ASSERT_TRUE(st->running);
  EXPECT_FALSE(st->error);
  EXPECT_NE(st->port, 0);
  EXPECT_EQ(st->url, "http://127.0.0.1:" + std::to_string(st->port));
  EXPECT_EQ(state_->settings().port, 0);
  EXPECT_EQ(curl({"http://127.0.0.1:" + std::to_string(st->port) + "/api/v1/health"}).status, 200);
  st = api_configure(state_, false, std::nullopt);
  EXPECT_FALSE(st->running);
  EXPECT_EQ(curl({"http://127.0.0.1:" + std::to_string(st->port) + "/api/v1/health"}).status, 0);
  state_->stop_server();
}

}  // namespace
}  // namespace tolvenar::api
