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

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "api/http.h"
#include "api/server.h"
#include "api/testing.h"

// Checks the local API server by talking to it over loopback TCP, with curl as the client where
// ordinary requests do and raw sockets where framing, timing or connection counts matter. The
// `ApiHttp` tests start a full server on a free port; its events reach `page`, which plays the app
// by answering from `reply_` and `pair_answer_` and recording what it got in `requests_`. The
// tests then compare the client's view (status, headers, body) with the log and the recorded
// events. The `HttpListenerLimits` tests bind a bare `HttpListener` with small limits and a
// handler of their own, and use condition variables to know where each request stands before the
// next step.
extern char** environ;

namespace tolvenar::api {
namespace {

namespace fs = std::filesystem;

// Runs argv, gives its standard output.
std::string run(const std::vector<std::string>& args) {
  int out[2];
  // The empty string becomes an `Answer` with status 0 in `parse_answer`, so a failure here shows
  // up as a failed expectation.
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard output becomes the pipe's write end; its standard error stays that of the
  // test process.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<char*> argv;
  // posix_spawnp wants pointers to mutable characters but does not write through them. The strings
  // belong to `args`, which outlives the call.
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  // Searches PATH for the program. The error comes back as the return value, not in errno, and
  // `pid` is only meaningful when it is 0.
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent has to give up its own write end before reading, or the loop below would never see
  // the end of the output.
  close(out[1]);
  std::string text;
  char buf[65536];
  // Reads to the end before waiting for the child: one with more output than the pipe holds would
  // block on its write and never exit.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  close(out[0]);
  if (rc == 0) waitpid(pid, nullptr, 0);
  return text;
}

// Sends raw bytes on a new connection; gives all it receives until the server closes (at most
// 15 s).
// `why`, when given, says how an exchange that brought nothing ended.
std::string raw_exchange(uint16_t port, const std::string& bytes, std::string* why = nullptr) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  // The timeout applies to each single recv, so it bounds the wait for the next piece of an
  // answer.
  timeval tv{15, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  // Tracks the call in progress for `why`. It moves on to "send" inside the condition below, and
  // so only once connect has succeeded.
  const char* step = "connect";
  // Starting at -1 sends a failed connect or send to the errno text; only a recv that returned 0
  // is reported as a close by the server.
  ssize_t n = -1;
  // MSG_NOSIGNAL turns a write to a connection the server has closed into an error instead of a
  // SIGPIPE that would end the test process.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && (step = "send") &&
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    step = "recv";
    char buf[65536];
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, n);
  }
  // errno is read before close(), which may overwrite it.
  if (why && got.empty())
    *why = std::string(step) + (n == 0 ? ": closed by the server" : std::string(": ") + std::strerror(errno));
  close(fd);
  return got;
}

// A new connection to the server, its reads giving up after `read_seconds` if given; -1 when it
// fails.
int connect_to(uint16_t port, long read_seconds = 0) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  // With 0 no timeout is set and a recv on the descriptor blocks until data or a close arrives.
  // The caller owns the descriptor and closes it.
  if (read_seconds > 0) {
    timeval tv{read_seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  close(fd);
  return -1;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Linux lists one entry per thread of the process here. The server runs inside the test process,
// so its threads are counted along with the test's own.
size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Status 0 stands for no complete answer, which is what the tests expect from curl when nothing
// listens on the port.
struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// The last answer of `curl -i` output (interim 100 answers skipped).
Answer parse_answer(std::string text) {
  Answer a;
  // Each pass cuts one head off the front. An interim 100 leads to another pass, and any other
  // status ends the loop with the rest as the body.
  for (;;) {
    size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) return a;
    std::string head = text.substr(0, end);
    text.erase(0, end + 4);
    // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
    a.status = std::stoi(head.substr(9, 3));
    if (a.status == 100) continue;
    size_t pos = head.find("\r\n");
    // `pos` stands on the CRLF before a header line, so the line starts at pos + 2 and is next -
    // pos - 2 long. The last line has no CRLF after it, because the head was cut before the blank
    // line, and runs to the end.
    while (pos != std::string::npos) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = std::tolower(static_cast<unsigned char>(c));
      // Skips the colon and the one blank after it. A name that comes twice keeps its last value.
      a.headers[name] = line.substr(colon + 2);
      pos = next;
    }
    a.body = text;
    return a;
  }
}

// Gives each test its own server, state and temporary directory. The state points at `clock_`, and
// the emitter's callback captures the fixture. `clock_` and `emitter_` are declared before
// `state_` and `server_`, so they are destroyed after them; keep that order.
class ApiHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests switch the locale to German and the server's answers follow, so every test begins by
    // setting English again.
    set_locale("en");
    // mkdtemp writes the final name into its argument, so this has to be an array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tv-apihttp-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ApiState::Options o;
    o.clock = &clock_;
    // Hides the environment of the machine running the tests, so that settings such as
    // TOLVENAR_API_PORT cannot change the outcome.
    o.env = [](const char*) { return std::nullopt; };
    state_ = ApiState::create(dir_, "1.2.3", emitter_, o);
    // Set before the server starts, so no request can arrive while the page is still missing.
    emitter_->on_event = [this](const std::string& event, const std::string& payload) {
      page(event, payload);
    };
    auto server = start_api_server(state_, 0);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    port_ = server_->port();
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    // Marks the page as present; after `api_attach` with false, requests are answered with 503
    // instead of being handed on.
    api_attach(*state_, true);
    auto created = api_client_create(*state_, "script", {Scope::kWrite}, std::nullopt);
    token_ = created->token;
  }
  // The server stops first, then its directory goes.
  void TearDown() override {
    server_->stop();
    fs::remove_all(dir_);
  }
  // The scripted page: answers every request with `reply`, every pairing with `pair_answer`.
  void page(const std::string& event, const std::string& payload) {
    // The emitter passes every event here, not just the two handled below. A payload of "null" has
    // no id to look up, and an object without one gives 0.
    uint64_t id = payload == "null" ? 0 : json::parse(payload)->value("id", uint64_t{0});
    // Events may come from several server threads, so the lock keeps them apart. The tests change
    // `reply_`, `pair_answer_` and `requests_` only while no request is under way.
    std::lock_guard lk(mu_);
    if (event == "api-request") {
      // Recorded before the reply is given, so the entry is there by the time the client has its
      // answer.
      requests_.push_back(payload);
      api_respond(*state_, id, reply_);
    } else if (event == "api-pair" && pair_answer_) {
      api_pair_answer(*state_, id, *pair_answer_);
    }
  }
  // `-i` puts the heads into the output for `parse_answer`, and `--max-time` keeps a server that
  // never answers from hanging the test.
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

// Where a request breaks several rules, the status shows which check comes first. A body that
// isn't UTF-8 on an unknown path gives 400, not 404; "/mcp/" without a token gives 404, not 401;
// GET on "/mcp" without a token gives 405. OPTIONS is always 403, but only a foreign Host brings
// the "local programs" text with it.
TEST_F(ApiHttp, ChecksInTheirOrder) {
  const std::string big(4 * 1024 * 1024, 'a');
  fs::path exact = dir_ / "exact", over = dir_ / "over", bad = dir_ / "bad";
  // Each stream is a temporary that flushes and closes at the end of its statement, so the file is
  // complete before curl reads it.
  std::ofstream(exact, std::ios::binary) << big;
  std::ofstream(over, std::ios::binary) << big << 'a';
  // The bytes FF and FE never occur in valid UTF-8.
  std::ofstream(bad, std::ios::binary) << "\xff\xfe";
  const std::string p = std::to_string(port_);
  // An empty `body` means that the body is not compared, only the status and the common headers.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string body;
  };
  const std::string local = R"({"error":"Only local programs may connect."})";
  // "Host:" with nothing after it makes curl leave the header out, so that row shows that a
  // request without Host passes. An Origin needs http as its scheme and the server's own port. The
  // scheme word is accepted as "Bearer" and "bearer" but not as "BEARER", and the last row swaps
  // the token's first four characters for others.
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
      // curl's own chunks
      {{"-H", auth(), "-H", "Transfer-Encoding: chunked", "--data-binary", "@" + exact.string(),
        base_ + "/api/v1/x"},
       200,
       R"({"ok":true})"},
      {{"-H", auth(), "-H", "Transfer-Encoding: chunked", "--data-binary", "@" + over.string(),
        base_ + "/mcp"},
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
    // Names a failing row by its last argument, the URL, and the one before it, which is usually
    // the header or file that matters.
    std::string where = (c.args.size() > 1 ? c.args[c.args.size() - 2] + " " : "") + c.args.back();
    EXPECT_EQ(a.status, c.status) << where;
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body) << where;
    }
    // These two headers are expected on refusals as well as on good answers. Looking up a missing
    // name gives an empty string, so it fails the comparison and does not throw.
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
  // POST is not the open health route, so it asks for a token, and the refusal names the scheme to
  // use.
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
  // Newest first: the POST to health just above, the "xyz_", "Basic" and "BEARER" rows (401 each),
  // the "bearer" row (200), the POST to health in the table (401), then the two uploads of exactly
  // 4 MiB (200 each). Index 4 is therefore the "bearer" row, the one whose client is checked
  // below.
  EXPECT_EQ(statuses, (std::vector<uint16_t>{401, 401, 401, 401, 200, 401, 200, 200}));
  EXPECT_FALSE(log[0].client_id);
  EXPECT_EQ(log[0].client, "no token");
  EXPECT_EQ(log[4].client_id, state_->status().clients[0].id);
  EXPECT_EQ(log[4].client, "script");
}

TEST_F(ApiHttp, RepliesAreWrittenAsTheyCame) {
  // A reply without a body loses its content type, even though the page named one.
  reply_ = Reply{202, "text/plain", ""};
  Answer empty = curl({"-H", auth(), "-d", "{}", base_ + "/mcp"});
  EXPECT_EQ(empty.status, 202);
  EXPECT_EQ(empty.body, "");
  EXPECT_FALSE(empty.headers.count("content-type"));
  // A content type with a line break in it would add a header of the page's making. The header is
  // left out, while status and body still go through.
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
  // Parses the one recorded payload. The assertion before it keeps the index in range.
  auto rq = *json::parse(requests_[0]);
  EXPECT_EQ(rq["kind"], "mcp");
  EXPECT_EQ(rq["path"], "/mcp");
  EXPECT_EQ(rq["query"], "x=%20");
  // Comparing the whole dump catches an extra header as well as a missing one: Host and
  // Authorization are not handed on, so the page never sees the token here.
  EXPECT_EQ(
      rq["headers"].dump(),
      R"({"accept":"*/*","content-type":"application/json","mcp-protocol-version":"2025-06-18","mcp-session-id":"s1"})");
  EXPECT_FALSE(rq["client"].contains("hash"));
  // A tools/call is logged with the name of its tool after the method.
  EXPECT_EQ(api_log(*state_)[0].target, "tools/call t");

  // 201 requests on one connection: the log keeps the newest 200.
  std::vector<std::string> many = {"-H", auth()};
  for (int i = 0; i < 201; ++i) many.push_back(base_ + "/api/v1/n" + std::to_string(i));
  // `-o` covers only the first URL. The other bodies come through the pipe, where `run` reads them
  // and the result is dropped. One curl process for all of them lets it reuse its connection.
  run([&] {
    std::vector<std::string> a = {"curl", "-s", "-o", "/dev/null"};
    a.insert(a.end(), many.begin(), many.end());
    return a;
  }());
  auto log = api_log(*state_);
  // The paths run from n0 to n200, which makes 201 entries, so n0 and everything logged before it
  // have dropped out and n1 is the oldest left.
  ASSERT_EQ(log.size(), 200u);
  EXPECT_EQ(log.front().target, "/api/v1/n200");
  EXPECT_EQ(log.back().target, "/api/v1/n1");
}

TEST_F(ApiHttp, Pairing) {
  // Sends no token, since a pairing is how a program gets one.
  auto pair = [&](std::string body) { return curl({"-d", body, base_ + "/api/v1/pair"}); };
  // Approves without changing anything. The last value replaces the name the program asked for, as
  // the blank one further down shows.
  pair_answer_ = PairAnswer{true, {}, {}, {}};
  Answer ok = pair(R"({"name":"Tool","scopes":["write"]})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto v = *json::parse(ok.body);
  EXPECT_EQ(v["client"]["paired"], true);
  EXPECT_EQ(v["client"]["name"], "Tool");
  // Asking for write alone also grants read.
  EXPECT_EQ(v["client"]["scopes"].dump(), R"(["read","write"])");
  EXPECT_FALSE(v["client"].contains("hash"));
  std::string token = v["token"];
  EXPECT_TRUE(state_->authenticate(token));
  // The page is shown the scopes as requested, before read is added.
  EXPECT_EQ(emitter_->wait_for("api-pair"), R"({"id":1,"name":"Tool","scopes":["write"]})");

  pair_answer_ = PairAnswer{false, {}, {}, {}};
  EXPECT_EQ(pair("{}").body, R"({"error":"Declined in the app."})");
  EXPECT_EQ(api_log(*state_)[0].client, "Approval");
  pair_answer_ = PairAnswer{true, {}, {}, std::string("  ")};
  Answer blank = pair(R"({"name":"x","scopes":["admin"]})");
  EXPECT_EQ(blank.status, 500);
  EXPECT_EQ(blank.body, R"({"error":"Name missing."})");
  // The third pairing event belongs to the request with the scope "admin"; a scope list without a
  // known entry is shown to the page as read and write.
  EXPECT_NE(emitter_->wait_for("api-pair", 3).find(R"("scopes":["read","write"])"), std::string::npos);

  pair_answer_.reset();  // nobody answers
  // This pairing blocks its curl until the wait is over, so it needs a thread of its own.
  auto waiting = std::async(std::launch::async, [&] { return pair("{}"); });
  // Waits for the fourth pairing event. Without this the request below could take the single
  // pending place itself and the 429 would fall to the other one.
  emitter_->wait_for("api-pair", 4);
  // The number of events so far marks where the list checked at the end begins.
  size_t events = emitter_->names().size();
  Answer busy = pair("{}");
  EXPECT_EQ(busy.status, 429);
  EXPECT_EQ(busy.body, R"({"error":"An approval is already pending."})");
  // Moves the manual clock by the whole waiting time, so the timeout comes without the test
  // sitting through it.
  clock_.advance_when_waiting(kPairWait);
  Answer late = waiting.get();
  EXPECT_EQ(late.status, 408);
  EXPECT_EQ(late.body, R"({"error":"Not approved in the app (timeout)."})");
  auto names = emitter_->names();
  // After the 429 nothing but the log entries and the one close of the waiting pairing.
  std::vector<std::string> after(names.begin() + events, names.end());
  // In order: the log entry of the 429, the close of the pairing that ran out, and the log entry
  // of its 408.
  EXPECT_EQ(after, (std::vector<std::string>{"api-log", "api-pair-closed", "api-log"}));

  api_attach(*state_, false);
  EXPECT_EQ(pair("{}").status, 503);
  EXPECT_EQ(curl({"-H", auth(), base_ + "/api/v1/x"}).body,
            R"({"error":"Tolvenar Doraduza isn't ready yet (the app is starting or not signed in)."})");
}

TEST_F(ApiHttp, HeadLimitsAndStopRestart) {
  // A head over 16 KiB is refused; the server goes on.
  Answer big = curl({"-H", "X-Big: " + std::string(17 * 1024, 'a'), base_ + "/api/v1/health"});
  // The header alone has 17 * 1024 = 17,408 characters, above the 16,384 of `kMaxHead`.
  EXPECT_EQ(big.status, 431);
  EXPECT_EQ(curl({base_ + "/api/v1/health"}).status, 200);
  server_->stop();
  EXPECT_EQ(curl({base_ + "/api/v1/health"}).status, 0);  // closed
  // Starts again on the same port with the same state, so the port has to be free as soon as
  // `stop` has returned.
  auto again = start_api_server(state_, port_);
  ASSERT_TRUE(again) << again.error();
  server_ = std::move(*again);
  EXPECT_EQ(curl({base_ + "/api/v1/health"}).status, 200);
  // A second server on a port in use has to fail with the system's text; 98 is Linux's number for
  // an address in use.
  auto held = start_api_server(state_, port_);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(),
            "Port " + std::to_string(port_) + " not available: Address already in use (os error 98)");
}

// An open keep-alive connection takes no new request once its server was stopped.
TEST_F(ApiHttp, StoppedServerServesNoFurtherRequestOnAnOpenConnection) {
  int fd = connect_to(port_);
  ASSERT_GE(fd, 0);
  const std::string rq = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // One recv with up to five seconds of patience. It returns an empty string for a close, an error
  // or a timeout alike.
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
  // The request after the stop must bring no answer bytes, however the connection ended. Its send
  // may already have failed, so that result is ignored.
  EXPECT_EQ(read_some(), "");
  close(fd);
}

TEST_F(ApiHttp, ConfigureStartsStopsAndReportsTheBoundPort) {
  // This test works with the server that `api_configure` runs inside the state, so the fixture's
  // own is stopped first.
  server_->stop();
  EXPECT_EQ(api_configure(state_, std::nullopt, 1023).error(), "Port must be 1024 or higher.");
  EXPECT_FALSE(fs::exists(dir_ / "api.json"));
  set_locale("de");
  EXPECT_EQ(api_configure(state_, true, 1023).error(), "Port muss ab 1024 liegen.");
  set_locale("en");
  EXPECT_FALSE(state_->settings().enabled);  // nothing stored by a refused call
  // Holds a port by listening on it without ever serving, which is enough to make another bind
  // fail.
  auto held = HttpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(held);
  auto st = api_configure(state_, true, (*held)->port());
  // A port that cannot be bound does not fail the call: the settings are accepted, and the reason
  // is in `error` of the returned status.
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->running);
  EXPECT_EQ(st->error, "Port " + std::to_string((*held)->port()) +
                           " not available: Address already in use (os error 98)");
  // Destroys the listener and with it the hold on its port.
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
  // The setting stays 0 while the status shows the port the system picked.
  EXPECT_EQ(state_->settings().port, 0);
  EXPECT_EQ(curl({"http://127.0.0.1:" + std::to_string(st->port) + "/api/v1/health"}).status, 200);
  st = api_configure(state_, false, std::nullopt);
  EXPECT_FALSE(st->running);
  EXPECT_EQ(curl({"http://127.0.0.1:" + std::to_string(st->port) + "/api/v1/health"}).status, 0);
  // TearDown stops only `server_`, so the state's own server is ended here, even though the call
  // above has already turned it off.
  state_->stop_server();
}

// The body limit holds however the body is framed, on every route that reads a body: 4 MiB is
// taken; 4 MiB and one byte is 413 by a length of any number of digits, in one chunk, in many,
// behind extensions or a chunk size of any number of digits. Broken framing, and extensions or
// trailers beyond a head's size, are 400 and close the connection, so nothing after them is
// read as another request; a good body leaves it open.
TEST_F(ApiHttp, BodyLimitInEveryFraming) {
  const size_t limit = 4 * 1024 * 1024;
  const std::string at(limit, 'a'), over(limit + 1, 'a');
  auto head = [&](const std::string& path, const std::string& framing) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token_ + "\r\n" +
           framing + "\r\n\r\n";
  };
  const std::string chunked = "Transfer-Encoding: chunked";
  auto length = [](const std::string& digits) { return "Content-Length: " + digits; };
  // `data` in chunks of `piece` bytes, each size line followed by `ext`.
  auto chunks = [](const std::string& data, size_t piece, const std::string& ext = "") {
    std::string out;
    // Data of 5 bytes with a piece of 2 gives chunks of 2, 2 and 1 bytes, and then the chunk of
    // size 0 that ends the body.
    for (size_t i = 0; i < data.size(); i += piece) {
      std::string part = data.substr(i, piece);
      out += fmt::format("{:x}{}\r\n", part.size(), ext) + part + "\r\n";
    }
    return out + "0\r\n\r\n";
  };
  // The size line goes out as given, whether or not it fits the data, which allows sizes no honest
  // encoder would write.
  auto one = [](const std::string& size_line, const std::string& data) {
    return size_line + "\r\n" + data + "\r\n0\r\n\r\n";
  };
  // Follows every body on the same connection. Where the body was read to its proper end it is
  // answered, and "Connection: close" then ends the exchange without a timeout.
  const std::string next = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* what;
    std::string path, framing, body;
    int status;
    std::string forwarded = {};  // the body the page got, when checked
  };
  // Hexadecimal 400000 is 4,194,304, exactly 4 MiB, and 400001 is one byte more.
  // "10000000000000000" is 2^64, which would wrap to 0 in 64 bits, so it shows that sizes are not
  // simply cut to fit. In the row on extensions in all, eight lines of about 3,000 characters each
  // stay below the 4 KiB for a line and pass 16 KiB only together.
  const Case cases[] = {
      {"length at the limit", "/api/v1/x", length("4194304"), at, 200, at},
      {"length above", "/api/v1/x", length("4194305"), over, 413},
      {"length above, leading zeros", "/api/v1/x", length("0000000000000000000004194305"), over, 413},
      {"length beyond 64 bits", "/api/v1/x", length("123456789012345678901234567890"), over, 413},
      {"one chunk at the limit", "/api/v1/x", chunked, one("400000", at), 200, at},
      {"one chunk above", "/api/v1/x", chunked, one("400001", over), 413},
      {"one chunk above on /mcp", "/mcp", chunked, one("400001", over), 413},
      {"one chunk above on pairing", "/api/v1/pair", chunked, one("400001", over), 413},
      {"64 KiB chunks at the limit", "/api/v1/x", chunked, chunks(at, 65536), 200, at},
      {"64 KiB chunks above", "/api/v1/x", chunked, chunks(over, 65536), 413},
      {"64 KiB chunks above on /mcp", "/mcp", chunked, chunks(over, 65536), 413},
      {"the limit, then one byte", "/api/v1/x", chunked, chunks(over, limit), 413},
      {"one chunk above with an extension", "/api/v1/x", chunked, one("400001;name=value", over), 413},
      {"a size of 20 digits", "/api/v1/x", chunked, one("FFFFFFFFFFFFFFFFFFFF", over), 413},
      {"a size of 2^64", "/api/v1/x", chunked, one("10000000000000000", over), 413},
      {"leading zeros", "/api/v1/x", chunked, "00000000000000000000005\r\nhello\r\n0\r\n\r\n", 200, "hello"},
      {"extensions and trailers", "/api/v1/x", chunked,
       "5;n=v\r\nhello\r\n6 \r\n world\r\n0\r\nX-T: 1\r\n\r\n", 200, "hello world"},
      {"a size line above 4 KiB", "/api/v1/x", chunked, one("5;" + std::string(5000, 'e'), "hello"), 400},
      {"extensions above 16 KiB in all", "/api/v1/x", chunked,
       chunks(std::string(8, 'a'), 1, ";" + std::string(3000, 'e')), 400},
      {"trailers above 16 KiB", "/api/v1/x", chunked,
       "5\r\nhello\r\n0\r\n" +
           [] {
             // Twenty trailers of about 1,000 characters each make over 20,000, above the 16,384
             // allowed.
             std::string t;
             for (int i = 0; i < 20; ++i) t += fmt::format("X-T{}: {}\r\n", i, std::string(1000, 't'));
             return t;
           }() +
           "\r\n",
       400},
      {"no size", "/api/v1/x", chunked, "\r\nhello\r\n0\r\n\r\n", 400},
      {"a bad digit", "/api/v1/x", chunked, "5g\r\nhello\r\n0\r\n\r\n", 400},
      {"more data than its size", "/api/v1/x", chunked, "5\r\nhelloX\r\n0\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    requests_.clear();
    std::string got = raw_exchange(port_, head(c.path, c.framing) + c.body + next);
    ASSERT_TRUE(got.starts_with("HTTP/1.1 ")) << c.what;
    EXPECT_EQ(std::stoi(got.substr(9, 3)), c.status) << c.what;
    if (c.status == 413) {
      EXPECT_NE(got.find(R"({"error":"Request too large."})"), std::string::npos) << c.what;
    }
    // What follows an answer is the health request's answer, or nothing: never a second request
    // made of the rest of a body.
    size_t second = got.find("HTTP/1.1 ", 9);
    // A 200 must be followed by a second answer and a 400 must not be. For a 413 both sides are
    // equal either way, so the server may read on or close.
    EXPECT_EQ(second == std::string::npos,
              c.status == 400 || (c.status == 413 && second == std::string::npos))
        << c.what;
    if (second != std::string::npos) {
      EXPECT_EQ(got.substr(second, 12), "HTTP/1.1 200") << c.what;
    }
    // Only a good body reaches the page, and only once; the health request behind it is answered
    // without the page. The assertion also guards the index below.
    ASSERT_EQ(requests_.size(), c.status == 200 ? 1u : 0u) << c.what;
    if (!c.forwarded.empty()) {
      // Compares inside EXPECT_TRUE so that a failure does not print two bodies of 4 MiB.
      EXPECT_TRUE((*json::parse(requests_[0]))["body"] == c.forwarded) << c.what;
    }
  }
}

// Connections that never send a head take no thread and give way: a good client is still
// answered at once while 4,000 are opened.
TEST_F(ApiHttp, IdleConnectionsTakeNoThreadAndGiveWay) {
  // Taken before the flood, as the base for the bound on threads at the end.
  const size_t before = thread_count();
  std::vector<int> idle;
  std::atomic<bool> flooding{true};
  // Until the join, only this thread touches `idle`. It stops early when a socket or a connect
  // fails, and the size check after the join reports that.
  std::thread flood([&] {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    for (int i = 0; i < 4000; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0) break;
      idle.push_back(fd);
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
    }
    flooding = false;
  });
  const std::string health = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::vector<std::chrono::steady_clock::duration> took;
  size_t most_threads = 0;
  // Takes at least five samples, even when the flood is over before the first few requests.
  while (flooding || took.size() < 5) {
    auto t0 = std::chrono::steady_clock::now();
    std::string got = raw_exchange(port_, health);
    took.push_back(std::chrono::steady_clock::now() - t0);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
    most_threads = std::max(most_threads, thread_count());
  }
  flood.join();
  EXPECT_EQ(idle.size(), 4000u);
  std::sort(took.begin(), took.end());
  // The median lets a few slow exchanges pass on a busy machine.
  EXPECT_LT(took[took.size() / 2], std::chrono::milliseconds(100)) << took.size() << " requests";
  // The margin of 64 covers the flood's own thread and the requests in progress, but is far below
  // one thread per idle connection.
  EXPECT_LT(most_threads, before + 64);
  for (int fd : idle) close(fd);
}

// 300 clients send a POST head and then a byte of the body every second, every other one with
// the token: above the cap the slowest body gives way, so a good client is answered at once
// throughout, and no body holds its connection beyond its time. "At once" is 100 ms beyond twice
// what a health request takes on this machine now without them.
TEST_F(ApiHttp, SlowBodiesLockNoClientOut) {
  using namespace std::chrono_literals;
  const std::string health = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // Takes its list by value, so sorting leaves the caller's in the order of the requests.
  auto median_of = [](std::vector<std::chrono::steady_clock::duration> took) {
    std::sort(took.begin(), took.end());
    return took[took.size() / 2];
  };
  std::vector<std::chrono::steady_clock::duration> alone;
  for (int i = 0; i < 20; ++i) {
    auto t = std::chrono::steady_clock::now();
    (void)raw_exchange(port_, health);
    alone.push_back(std::chrono::steady_clock::now() - t);
    std::this_thread::sleep_for(20ms);
  }
  // With a median of 3 ms alone, for example, the bound is 106 ms.
  const auto bound = 100ms + 2 * median_of(alone);
  std::vector<int> slow;
  for (int i = 0; i < 300; ++i) {
    int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    // At one byte a second, 100,000 bytes cannot arrive within the test. Such a body never stalls
    // for 10 s, so only the limit on its whole time ends it: 10 s and 100,000 / 65,536, about 1.5
    // s more, which falls within the 14 s below.
    std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n" +
                       (i % 2 ? auth() + "\r\n" : std::string()) + "\r\n";
    (void)send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  std::vector<std::chrono::steady_clock::duration> took;
  const auto t0 = std::chrono::steady_clock::now();
  // Set one second back so that the first pass sends a byte at once.
  auto last_byte = t0 - 1s;
  while (std::chrono::steady_clock::now() - t0 < 14s) {
    if (std::chrono::steady_clock::now() - last_byte >= 1s) {
      // MSG_DONTWAIT keeps a full send buffer from holding up the timed requests. Sends on
      // connections the server has closed fail, which is expected.
      for (int fd : slow) (void)send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      last_byte = std::chrono::steady_clock::now();
    }
    auto t = std::chrono::steady_clock::now();
    std::string why;
    std::string got = raw_exchange(port_, health, &why);
    took.push_back(std::chrono::steady_clock::now() - t);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n"))
        << (got.empty() ? why : got) << " after "
        << std::chrono::duration<double, std::milli>(took.back()).count() << " ms, request " << took.size();
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LT(median_of(took), bound) << took.size() << " requests, alone "
                                    << std::chrono::duration<double, std::milli>(median_of(alone)).count()
                                    << " ms";
  size_t open = 0;
  for (int fd : slow) {
    char buf[4096];
    ssize_t n;
    // Takes out any answer the server sent, so that the last return value tells the state of the
    // connection: 0 means closed, EAGAIN means still open, and another error means it was reset.
    while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    }
    open += n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    close(fd);
  }
  EXPECT_EQ(open, 0u) << "slow bodies still held after 14 s";
}

// What a refused request names is logged and sent with "api-log" at most 200 characters long.
TEST_F(ApiHttp, LoggedNamesAreCutTo200Characters) {
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // Three and two bytes in UTF-8, so a cut that counted bytes would give other results than one
  // that counts characters.
  const std::string euro = "\xe2\x82\xac", umlaut = "\xc3\xa4";
  std::string body = R"({"method":")" + repeat(euro, 298) + R"(","params":{"name":"x"}})";  // 300 characters
  EXPECT_EQ(curl({"-H", auth(), "-d", body, base_ + "/mcp"}).status, 200);
  // The logged text is method, blank and name: 298 + 1 + 1 = 300 characters. It is cut to 199 and
  // the ellipsis, which makes 200.
  EXPECT_EQ(api_log(*state_)[0].target, repeat(euro, 199) + "…");
  // The 200 characters take three bytes each, 600 in all, which leaves room for the rest of the
  // entry.
  EXPECT_LE(emitter_->wait_for("api-log").size(), 1000u);
  api_attach(*state_, false);  // pairings answer 503 at once
  struct Case {
    int chars;
    std::string logged;
  };
  // Exactly 200 characters stay whole; from 201 on, the last place goes to the ellipsis.
  const Case names[] = {
      {200, repeat(umlaut, 200)}, {201, repeat(umlaut, 199) + "…"}, {5000, repeat(umlaut, 199) + "…"}};
  for (const auto& c : names) {
    EXPECT_EQ(curl({"-d", R"({"name":")" + repeat(umlaut, c.chars) + R"("})", base_ + "/api/v1/pair"}).status,
              503);
    EXPECT_EQ(api_log(*state_)[0].client, c.logged) << c.chars;
  }
}

// Its own process (the ctest entry tolvenar_api_log_memory), with allocators that give freed
// memory back at once: the RSS of a process that ran other tests says little.
TEST(ApiLogMemory, RefusedHugeRequestsKeepNoCopies) {
  // Skipped in an ordinary run, where what other tests allocated would blur the measurement.
  if (!std::getenv("TV_API_LOG_MEMORY")) GTEST_SKIP() << "run by tolvenar_api_log_memory";
  // Keeps only the size of the largest payload, so the emitter adds nothing to the memory being
  // measured.
  class Sizes : public Emitter {
   public:
    bool emit(std::string_view, std::string payload) override {
      size_t n = payload.size();
      // Raises the maximum without a lock. A failed exchange loads the current value into `m`, and
      // the loop ends once `n` is no longer larger or has been stored.
      for (size_t m = largest.load(); n > m && !largest.compare_exchange_weak(m, n);) {
      }
      return true;
    }
    std::atomic<size_t> largest{0};
  };
  set_locale("en");
  char tmpl[] = "/tmp/tv-apirss-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  auto sizes = std::make_shared<Sizes>();
  ApiState::Options o;
  o.env = [](const char*) { return std::nullopt; };
  auto state = ApiState::create(dir, "1.0.0", sizes, o);
  auto server = std::move(*start_api_server(state, 0));
  auto rss_kib = [] {
    std::ifstream in("/proc/self/status");
    // The line has the form "VmRSS: 1234 kB": substr drops the six characters of the label, and
    // stol skips the blanks and stops before the unit.
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0L;
  };
  // 1 MiB bodies: the 200 kept copies would be 200 MiB, and parsing 4 MiB ones takes too long in
  // a sanitized build.
  std::string body = R"({"method":")" + std::string(1024 * 1024, 'A') + R"("})";
  std::string rq = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body;
  // One request goes ahead of the measurement, so that what the first one sets up is not counted
  // as growth.
  ASSERT_TRUE(raw_exchange(server->port(), rq).starts_with("HTTP/1.1 401 "));
  long start = rss_kib();
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(raw_exchange(server->port(), rq).starts_with("HTTP/1.1 401 ")) << i;
  long grown = rss_kib() - start;
  // 50 * 1024 KiB is 50 MiB, a quarter of what 200 kept bodies of 1 MiB would take.
  EXPECT_LT(grown, 50 * 1024) << grown << " KiB more after 200 requests";
  EXPECT_LT(sizes->largest.load(), 1000u);
  // 201 requests were refused, counting the first one, and the log holds its limit of 200.
  EXPECT_EQ(api_log(*state).size(), 200u);
  server->stop();
  fs::remove_all(dir);
}

// The polling thread's limits, small: idle close, the cap with busy connections, idle ones giving
// way, and one note for many closes.
TEST(HttpListenerLimits, IdleCloseCapAndOneNote) {
  using namespace std::chrono_literals;
  // Four open connections, 2 s for a first head and 300 ms idle after an answer.
  auto listener = HttpListener::bind("127.0.0.1", 0, ConnectionLimits{4, 2000ms, 300ms});
  ASSERT_TRUE(listener);
  HttpListener& l = **listener;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int holding = 0;
  std::vector<std::string> notes;
  // Requests for "/hold" keep their connection in use until `release` is set. The handler borrows
  // the test's locals from detached threads, so the answers to all held requests are read before
  // the test ends.
  HttpListener::Handler handler = [&](HttpRequest& rq) {
    if (rq.head.target == "/hold") {
      std::unique_lock lk(mu);
      ++holding;
      cv.notify_all();
      cv.wait_for(lk, 20s, [&] { return release; });
    }
    return HttpAnswer{200, {}, "ok"};
  };
  // `serve` returns only after `unblock`, so it runs on a thread of its own that is joined at the
  // end.
  std::thread serving([&] {
    l.serve([&] { return handler; }, "test-req",
            [&](const std::string& n) {
              std::lock_guard lk(mu);
              notes.push_back(n);
            });
  });
  auto open = [&] {
    int fd = connect_to(l.port(), 10);
    EXPECT_GE(fd, 0);
    return fd;
  };
  auto say = [](int fd, std::string_view text) { (void)send(fd, text.data(), text.size(), MSG_NOSIGNAL); };
  // Reads one answer ("ok" ends it); "" when the server closed first.
  auto answer = [](int fd) {
    std::string got;
    char buf[4096];
    // The connection stays open after an answer, so its end is recognised by the body "ok" and not
    // by a close.
    while (!got.ends_with("ok")) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, n);
    }
    return got;
  };
  auto closed_by_server = [](int fd) {
    // Only an orderly close gives 0. A read that runs into its ten seconds gives -1 and fails the
    // expectation.
    char b;
    return recv(fd, &b, 1, 0) == 0;
  };

  int kept = open();
  say(kept, "GET /a HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(answer(kept).starts_with("HTTP/1.1 200 OK\r\n"));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(closed_by_server(kept));  // idle for 300 ms after its answer
  // The server's idle time starts a little before the client has read the answer, so the lower
  // bound is 200 ms and not the full 300.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
  close(kept);

  std::vector<int> busy;
  for (int i = 0; i < 4; ++i) say(busy.emplace_back(open()), "GET /hold HTTP/1.1\r\n\r\n");
  {
    std::unique_lock lk(mu);
    // All four places must be inside the handler before the next client comes; a connection still
    // sending its head would give way to it.
    ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return holding == 4; }));
  }
  for (int i = 0; i < 2; ++i) {  // every connection is in a request: the next ones are closed
    int extra = open();
    EXPECT_TRUE(closed_by_server(extra));
    close(extra);
  }
  {
    std::lock_guard lk(mu);
    release = true;
    cv.notify_all();
  }
  for (int fd : busy) {
    // The held requests were not disturbed by the clients turned away.
    EXPECT_TRUE(answer(fd).starts_with("HTTP/1.1 200 OK\r\n"));
    close(fd);
  }

  std::vector<int> silent;
  for (int i = 0; i < 4; ++i) silent.push_back(open());
  // Gives the polling thread time to take in all four, so that the next client meets a full house,
  // while staying well within the 2 s for a head.
  std::this_thread::sleep_for(50ms);
  int good = open();  // the longest waiting one gives way
  say(good, "GET /a HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(answer(good).starts_with("HTTP/1.1 200 OK\r\n"));
  close(good);
  EXPECT_TRUE(closed_by_server(silent[0]));
  for (int fd : silent) close(fd);
  {
    std::lock_guard lk(mu);
    // Two clients turned away and one silent connection make three closes. The note is written at
    // the first of them, so it speaks of one connection.
    ASSERT_EQ(notes.size(), 1u);  // three closes within a minute
    EXPECT_EQ(notes[0], "[api] Grenze von 4 offenen Verbindungen erreicht, 1 Verbindung(en) geschlossen");
  }
  l.unblock();
  serving.join();
}

// A listener with room for four connections, serving on a thread of its own.
struct FourPlaces {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_ptr<HttpListener> l;
  std::thread serving;
  explicit FourPlaces(HttpListener::Handler handler) {
    using namespace std::chrono_literals;
    auto bound = HttpListener::bind("127.0.0.1", 0, ConnectionLimits{4, 5000ms, 5000ms});
    EXPECT_TRUE(bound);
    // Leaves `l` null after a failed bind; the tests assert it, and the destructor then has no
    // thread to join.
    if (!bound) return;
    l = std::move(*bound);
    // The thread holds its own copy of the handler, and the inner lambda refers to that copy,
    // which lives as long as `serve` runs.
    serving = std::thread([this, handler] { l->serve([&] { return handler; }, "test-req"); });
  }
  ~FourPlaces() {
    if (!l) return;
    l->unblock();
    serving.join();
  }
  // Four requests whose bodies never come.
  std::vector<int> four_posts() {
    // The heads promise 1,000 bytes and none is sent, so a `read_body` on them waits until the
    // connection ends or the server's time limit strikes. The caller closes the descriptors.
    std::vector<int> fds;
    const std::string head = "POST /slow HTTP/1.1\r\nContent-Length: 1000\r\n\r\n";
    for (int i = 0; i < 4; ++i) {
      fds.push_back(connect_to(l->port(), 10));
      (void)send(fds.back(), head.data(), head.size(), MSG_NOSIGNAL);
    }
    return fds;
  }
  // `done` is called with `mu` held, so it may read the counters but must not lock again. False
  // means that 20 s went by.
  bool until(const std::function<bool()>& done) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(20), done);
  }
};

// At the cap with every place held by a body still coming, a client that has just connected keeps
// its place while the next one arrives: the slowest body gives way each time, not the client
// whose head is on its way.
TEST(HttpListenerLimits, AClientJustArrivedOutlastsABodyStillComing) {
  using namespace std::chrono_literals;
  int reading = 0, ended = 0;
  // The handler needs the object it is being passed to, so it goes through this pointer, which is
  // set before the first request is sent.
  FourPlaces* at = nullptr;
  FourPlaces four([&](HttpRequest& rq) {
    if (rq.head.target == "/slow") {
      {
        std::lock_guard lk(at->mu);
        ++reading;
      }
      at->cv.notify_all();
      // The limit of 1 MiB is far above the 1,000 bytes promised, so an error here means that the
      // body was broken off. `mu` is not held meanwhile, since the other handlers need it.
      auto body = rq.read_body(1 << 20);
      {
        std::lock_guard lk(at->mu);
        if (!body) ++ended;
      }
      at->cv.notify_all();
    }
    return HttpAnswer{200, {}, "ok"};
  });
  at = &four;
  ASSERT_TRUE(four.l);
  std::vector<int> slow = four.four_posts();
  ASSERT_TRUE(four.until([&] { return reading == 4; }));
  std::this_thread::sleep_for(20ms);  // the bodies began before the client below
  int good = connect_to(four.l->port(), 10);
  // One failed body proves that the new connection was accepted and that a body made room for it.
  ASSERT_TRUE(four.until([&] { return ended == 1; }));  // taken in: the oldest body made room for it
  int next = connect_to(four.l->port(), 10);
  // The second failure has to come from another slow body. If the new client had been put out
  // instead, the count would stay at 1.
  EXPECT_TRUE(four.until([&] { return ended == 2; }))
      << "the next connection put out another than the oldest body";
  const std::string get = "GET /a HTTP/1.1\r\nConnection: close\r\n\r\n";
  (void)send(good, get.data(), get.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  for (ssize_t n; !got.ends_with("ok") && (n = recv(good, buf, sizeof buf, 0)) > 0;)
    got.append(buf, size_t(n));
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << (got.empty() ? "closed unanswered" : got);
  // Closing the remaining slow connections ends their bodies, which brings the count to four.
  for (int fd : slow) close(fd);
  close(good);
  close(next);
  ASSERT_TRUE(four.until([&] { return ended == 4; }));  // every handler is done with what it borrows here
}

// At the cap with every place held by a request whose handler has not read its body yet (a check
// that takes its time), a new client is answered: the oldest of them gives way.
TEST(HttpListenerLimits, AClientAtTheCapOutlastsRequestsWhoseBodiesAreNotReadYet) {
  int holding = 0, done = 0;
  bool release = false;
  FourPlaces* at = nullptr;
  FourPlaces four([&](HttpRequest& rq) {
    if (rq.head.target == "/slow") {
      std::unique_lock lk(at->mu);
      ++holding;
      at->cv.notify_all();
      // Waiting gives up the lock, so all four handlers can get here and the test can read
      // `holding`.
      at->cv.wait_for(lk, std::chrono::seconds(20), [&] { return release; });
      // Reading the body can block, so the lock is released for it and taken again to count.
      lk.unlock();
      (void)rq.read_body(1 << 20);
      lk.lock();
      ++done;
      at->cv.notify_all();
    }
    return HttpAnswer{200, {}, "ok"};
  });
  at = &four;
  ASSERT_TRUE(four.l);
  std::vector<int> slow = four.four_posts();
  ASSERT_TRUE(four.until([&] { return holding == 4; }));
  // Answered while all four handlers are still held: a place is freed without waiting for the
  // handler of the connection that gives way.
  std::string got = raw_exchange(four.l->port(), "GET /a HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << (got.empty() ? "closed unanswered" : got);
  // With their clients gone before the release, the handlers find closed connections and need not
  // wait for bodies that never come.
  for (int fd : slow) close(fd);
  {
    std::lock_guard lk(four.mu);
    release = true;
  }
  four.cv.notify_all();
  ASSERT_TRUE(four.until([&] { return done == 4; }));  // no handler still uses what it borrows here
}

}  // namespace
}  // namespace tolvenar::api
