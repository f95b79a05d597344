// The bridge against the real server on a free port, through libcurl, with a scripted page.
#include "api/bridge.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "api/http.h"
#include "api/server.h"
#include "api/testing.h"

namespace tolvenar::api {
namespace {

namespace fs = std::filesystem;
using skarnel::json::Json;

// A credential-store entry in memory.
struct MemoryStore {
  // No value means the store holds nothing, which makes `read` fail with "no entry"; an empty
  // string would count as a stored token.
  std::optional<std::string> secret;
  int removed = 0;
  bool fail_write = false;
};
// The bridge opens a new entry for each access, so the entry only refers to the store; the secret
// and the counter outlive it and can be checked after the run. The store must outlive its entries.
class MemoryEntry : public TokenEntry {
 public:
  explicit MemoryEntry(MemoryStore& s) : s_(s) {}
  Res<std::string> read() override {
    if (!s_.secret) return fail("no entry");
    return *s_.secret;
  }
  Res<void> write(std::string_view v) override {
    // Fails before the secret is touched, so whatever was stored earlier stays.
    if (s_.fail_write) return fail("locked");
    s_.secret = std::string(v);
    return {};
  }
  Res<void> remove() override {
    // Counts calls, including those that find nothing to remove.
    ++s_.removed;
    s_.secret.reset();
    return {};
  }

 private:
  MemoryStore& s_;
};

TEST(BridgePieces, HeaderValuesEventStreamsAndAddresses) {
  // Printable ASCII goes out unchanged; a trailing blank, a tab or a non-ASCII byte forces the
  // base64 wrapper. A value that already looks wrapped is wrapped again, so that unwrapping once
  // gives back the original text. The "Ü" is split from "bersicht" because a hex escape takes
  // every hex digit after it and would swallow the "be".
  const std::pair<std::string, std::string> values[] = {
      {"doraduza_list", "doraduza_list"},
      {"\xc3\x9c"
       "bersicht",
       "=?base64?w5xiZXJzaWNodA==?="},
      {"a ", "=?base64?YSA=?="},
      {"a\tb", "=?base64?YQli?="},
      {"=?base64?YQ==?=", "=?base64?PT9iYXNlNjQ/WVE9PT89?="},
      {"", ""},
  };
  for (auto& [in, want] : values) EXPECT_EQ(encode_header_value(in), want) << in;
  // The form must match over the whole length: a missing zero, a trailing blank or a line break is
  // enough to be refused.
  const std::pair<const char*, bool> versions[] = {
      {"2025-06-18", true},  {"2026-07-28", true},  {"2025-6-18", false},    {"2025-06-18 ", false},
      {"2025-06-1x", false}, {"2025/06/18", false}, {"2025\r\nX: 1", false}, {"", false},
  };
  for (auto [v, want] : versions) EXPECT_EQ(is_protocol_version(v), want) << v;
  // Each data line is an item of its own, with or without a blank after the colon. The blank data
  // line and the ": c" comment yield nothing, so six non-empty lines give three items. The call
  // moves `sse` forward, which is what ends the loop.
  std::string_view sse = "event: message\r\ndata: {\"a\":1}\r\n\r\ndata:x\ndata:   \n: c\ndata: {\"b\":2}\n";
  std::vector<std::string> items;
  while (auto d = sse_first_data_line(sse)) items.push_back(*d);
  EXPECT_EQ(items, (std::vector<std::string>{R"({"a":1})", "x", R"({"b":2})"}));
  const std::pair<const char*, bool> urls[] = {
      {"http://127.0.0.1:47821", true},   {"http://localhost:1/x", true},
      {"http://[::1]:80", true},          {"http://localhost", false},
      {"https://127.0.0.1:1", false},     {"http://127.0.0.1:1@evil.example", false},
      {"http://127.0.0.1:123456", false}, {"HTTP://localhost:1", false},
      {"http://127.0.0.1.evil:1", false},
  };
  for (auto [u, want] : urls) EXPECT_EQ(is_loopback_http_url(u), want) << u;
  const Json id = "abc";
  // With an id, an item that is already a JSON-RPC message passes through as text. Others become
  // an error line whose message is their "error" string or, without one, the raw text, as with
  // "[1]" and "nope". The empty item gives no line.
  EXPECT_EQ(
      bridge_jsonrpc_reply(
          {R"({"jsonrpc":"2.0","id":"abc","result":{}})", R"({"error":"E"})", "[1]", "nope", ""}, id),
      (std::vector<std::string>{R"({"jsonrpc":"2.0","id":"abc","result":{}})",
                                R"({"error":{"code":-32000,"message":"E"},"id":"abc","jsonrpc":"2.0"})",
                                R"({"error":{"code":-32000,"message":"[1]"},"id":"abc","jsonrpc":"2.0"})",
                                R"({"error":{"code":-32000,"message":"nope"},"id":"abc","jsonrpc":"2.0"})"}));
  // Without an id there is no request to attach an error to: JSON objects leave as they are and
  // "nope" is dropped. Carriage returns and line feeds are taken out, since one line is one
  // message, but the indentation blanks stay.
  EXPECT_EQ(
      bridge_jsonrpc_reply({R"({"error":"E"})", "nope", "{\n  \"jsonrpc\": \"2.0\"\r\n}"}, std::nullopt),
      (std::vector<std::string>{R"({"error":"E"})", R"({  "jsonrpc": "2.0"})"}));
}

// Runs the bridge against a real server whose page is played by the emitter: `page_` answers
// "api-request" events and `approve_` decides "api-pair" events. Tests set the environment, the
// store and the page, call `bridge` with input lines, then check its output together with `err_`,
// `seen_`, `pairings_` and `store_`. These members last for the whole test, so a second `bridge`
// call sees what the first one left, except for `err_`, which is cleared.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_locale("en");
    // mkdtemp writes the final name into this array, so it can't be a pointer to a literal.
    char tmpl[] = "/tmp/tv-bridge-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ApiState::Options o;
    // The app's side sees no environment variables, so those of the machine running the test can't
    // change its behavior.
    o.env = [](const char*) { return std::nullopt; };
    state_ = ApiState::create(dir_ / "app", "1.0.0", emitter_, o);
    emitter_->on_event = [this](const std::string& event, const std::string& payload) {
      // A "null" payload has no id that could be answered.
      if (payload == "null") return;
      Json v = Json::parse(payload);
      if (event == "api-request") {
        // Recorded before the answer goes out, so the request is in `seen_` by the time the bridge
        // has its reply.
        seen_.push_back(v);
        api_respond(*state_, v["id"], page_(v));
      } else if (event == "api-pair") {
        ++pairings_;
        api_pair_answer(*state_, v["id"], PairAnswer{approve_, {}, {}, {}});
      }
    };
    // Port 0 lets the system choose a free one; the address below is built from the port actually
    // bound.
    server_ = std::move(*start_api_server(state_, 0));
    api_attach(*state_, true);
    // The two trailing slashes are deliberate: the route must still arrive as "/mcp", which the
    // header test checks.
    env_["TOLVENAR_API_URL"] = "http://127.0.0.1:" + std::to_string(server_->port()) + "//";
    token_ = api_client_create(*state_, "t", {}, std::nullopt)->token;
  }
  void TearDown() override {
    server_->stop();
    fs::remove_all(dir_);
  }
  // One complete bridge run, from start to end of input, returning what it wrote to standard
  // output. Anything the bridge remembers between messages starts afresh with each call, so
  // messages that depend on each other must be in the same `input`.
  std::string bridge(const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    err_.str("");
    BridgeIo io;
    // The lambda keeps its own copy, so later changes to `env_` take effect with the next run.
    auto env = env_;
    io.env = [env](const char* n) -> std::optional<std::string> {
      auto it = env.find(n);
      return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    io.open_entry = [this](const std::string& account) -> std::unique_ptr<TokenEntry> {
      // Noted before the keychain check, so the list also holds attempts that got no entry.
      accounts_.push_back(account);
      // A null entry stands for a system without a credential store.
      if (!keychain_) return nullptr;
      return std::make_unique<MemoryEntry>(store_);
    };
    io.http = http_.get();
    io.in = &in;
    io.out = &out;
    io.err = &err_;
    EXPECT_EQ(mcp_bridge_loop(io), 0);
    return out.str();
  }

  fs::path dir_;
  std::shared_ptr<testing::RecordingEmitter> emitter_ = std::make_shared<testing::RecordingEmitter>();
  std::shared_ptr<ApiState> state_;
  std::unique_ptr<ApiServer> server_;
  std::unique_ptr<BridgeHttp> http_ = curl_http();
  std::map<std::string, std::string> env_;
  std::string token_;
  std::ostringstream err_;
  MemoryStore store_;
  bool keychain_ = true;
  bool approve_ = true;
  int pairings_ = 0;
  std::vector<std::string> accounts_;
  std::vector<Json> seen_;
  // Echoes a result naming the method; notifications get 202.
  std::function<Reply(const Json&)> page_ = [](const Json& rq) {
    // Parsing without exceptions gives a discarded value for bad JSON, which is not an object and
    // so gets 202. A batch is an array and takes the same path. An "id" of null is still present
    // and is answered as a request.
    Json body = Json::parse(rq["body"].get<std::string>(), nullptr, false);
    if (!body.is_object() || !body.contains("id")) return Reply{202, {}, ""};
    Json answer = {{"jsonrpc", "2.0"}, {"id", body["id"]}, {"result", {{"m", body.value("method", "")}}}};
    return Reply{200, "application/json", answer.dump()};
  };
};

TEST_F(BridgeTest, LineTable) {
  // Blanks around the token must not lead to a 401, which a test with the bare token wouldn't
  // show.
  env_["TOLVENAR_TOKEN"] = "  " + token_ + "\t";
  const std::pair<std::string, std::string> lines[] = {
      {"", ""},
      {"  \t", ""},
      {"{", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"
            "\n"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"({"jsonrpc":"2.0","id":null,"method":"x"})", R"({"id":null,"jsonrpc":"2.0","result":{"m":"x"}})"
                                                      "\n"},
      {R"({"jsonrpc":"2.0","id":"abc","method":"tools/list"})",
       R"({"id":"abc","jsonrpc":"2.0","result":{"m":"tools/list"}})"
       "\n"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"a"}])", ""},  // a batch: no id, 202 from the page
  };
  // Each line ends in CR LF, so the "\r" must neither count as content on a blank line nor reach
  // the page.
  for (auto& [in, want] : lines) EXPECT_EQ(bridge(in + "\r\n"), want) << in;
  EXPECT_EQ(pairings_, 0);
  // `err_` holds the last run only, here the batch.
  EXPECT_TRUE(err_.str().empty()) << err_.str();
  // The batch went out without Mcp-Method.
  EXPECT_FALSE(seen_.back()["headers"].contains("mcp-method"));
  // The batch is forwarded as the text that came in, without its line ending.
  EXPECT_EQ(seen_.back()["body"], R"([{"jsonrpc":"2.0","id":1,"method":"a"}])");
}

TEST_F(BridgeTest, HeadersAndTheRememberedVersion) {
  env_["TOLVENAR_TOKEN"] = token_;
  // Answers "initialize" as an event stream and the rest as indented JSON, so one run covers both
  // content types.
  page_ = [](const Json& rq) {
    Json body = Json::parse(rq["body"].get<std::string>());
    if (body["method"] == "initialize")
      return Reply{200, "text/event-stream",
                   "event: message\ndata: "
                   "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"protocolVersion\":\"2025-06-18\"}}\n\n"};
    // A pretty-printed answer still leaves as one line.
    return Reply{200, "application/json",
                 "{\n  \"jsonrpc\": \"2.0\",\n  \"id\": " + body["id"].dump() + "\n}\n"};
  };
  std::string out = bridge(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"Übersicht"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"resources/read","params":{"uri":"doraduza://p/1","_meta":{"io.modelcontextprotocol/protocolVersion":"2025-03-26"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"name":"x"}})"
      "\n");
  EXPECT_EQ(out, R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18"}})"
                 "\n"
                 R"({  "jsonrpc": "2.0",  "id": 2})"
                 "\n"
                 R"({  "jsonrpc": "2.0",  "id": 3})"
                 "\n"
                 R"({  "jsonrpc": "2.0",  "id": 4})"
                 "\n");
  ASSERT_EQ(seen_.size(), 4u);
  // No version has been agreed on before the first answer, so none is sent with "initialize".
  EXPECT_FALSE(seen_[0]["headers"].contains("mcp-protocol-version"));
  EXPECT_EQ(seen_[0]["headers"]["accept"], "application/json, text/event-stream");
  // Taken from the result of message 1. Message 3 names its own version in "_meta", which applies
  // to that message alone: message 4 is back at 2025-06-18.
  EXPECT_EQ(seen_[1]["headers"]["mcp-protocol-version"], "2025-06-18");
  EXPECT_EQ(seen_[1]["headers"]["mcp-name"], "=?base64?w5xiZXJzaWNodA==?=");
  EXPECT_EQ(seen_[1]["headers"]["mcp-method"], "tools/call");
  EXPECT_EQ(seen_[2]["headers"]["mcp-protocol-version"], "2025-03-26");
  // For "resources/read" the name header carries the "uri" parameter; for "tools/call" it carries
  // "name".
  EXPECT_EQ(seen_[2]["headers"]["mcp-name"], "doraduza://p/1");
  EXPECT_EQ(seen_[3]["headers"]["mcp-protocol-version"], "2025-06-18");
  // "tools/list" gets no name header although its parameters contain a "name".
  EXPECT_FALSE(seen_[3]["headers"].contains("mcp-name"));
  EXPECT_EQ(seen_[3]["path"], "/mcp");
}

// A listener in the app's place that keeps the raw request heads and answers "initialize" with
// the given protocol version (JSON-escaped), everything else with an empty result.
class RawPeer {
 public:
  explicit RawPeer(std::string version) : version_(std::move(version)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing leaves the port at 0, so bind picks a free one and getsockname reads it back into
    // the same structure.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    listen(fd_, 8);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, when the socket is listening and all members exist. `mu_` and `heads_` are
    // declared after `thread_`, so a thread started in the initializer list could use them before
    // they are constructed.
    thread_ = std::thread([this] { run(); });
  }
  ~RawPeer() {
    // The order matters: `run` ends only once it sees the flag, and the descriptor may be closed
    // only after the thread has stopped polling it.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> heads() {
    std::lock_guard lk(mu_);
    return heads_;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms limit lets the loop look at `stop_` again when nobody connects; without it the
      // destructor would wait forever in join.
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string got;
      char buf[4096];
      size_t end;
      // A head may arrive in several pieces, so the search is repeated over everything received.
      // If the peer closes early, `end` stays npos and the connection is dropped without being
      // recorded.
      while ((end = got.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, n);
      }
      if (end == std::string::npos) {
        close(c);
        continue;
      }
      std::string head = got.substr(0, end + 4);
      // Without the header `between` returns "0", so no body is waited for.
      size_t length = std::stoul(between(head, "Content-Length: ", "\r\n"));
      // The 4 is the blank line's "\r\n\r\n". With `end` at 146 and a length of 60, reading goes
      // on until 210 bytes are there.
      while (got.size() < end + 4 + length) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, n);
      }
      // A body that isn't valid JSON is still answered, with a null id.
      Json rq = Json::parse(got.substr(end + 4), nullptr, false);
      Json result = Json::object();
      if (rq.is_object() && rq.value("method", "") == "initialize") result["protocolVersion"] = version_;
      std::string body =
          Json{{"jsonrpc", "2.0"}, {"id", rq.is_object() ? rq["id"] : Json()}, {"result", result}}.dump();
      // Each connection serves one request, as announced by "Connection: close", so `heads_` gets
      // one entry per request.
      std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      {
        // kept before the answer: the bridge may end, and the test read, right after it
        std::lock_guard lk(mu_);
        heads_.push_back(head);
      }
      (void)send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  // The text between the first `a` and the next `b` after it. For "Content-Length: 42\r\n" with
  // `i` at 0, `a` is 16 long and `j` is 18, which leaves 2 characters, "42". A head ends in
  // "\r\n", so the closing `b` is found there.
  static std::string between(const std::string& s, const std::string& a, const std::string& b) {
    size_t i = s.find(a);
    if (i == std::string::npos) return "0";
    size_t j = s.find(b, i + a.size());
    return s.substr(i + a.size(), j - i - a.size());
  }

  std::string version_;
  int fd_ = -1;
  uint16_t port_ = 0;
  // Written by the test's thread and read by `run`, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> heads_;  // guarded by mu_
};

// A protocol version outside the grammar, from the app's "initialize" answer or from a request,
// never reaches a header; the bridge says so once.
TEST_F(BridgeTest, ProtocolVersionsOutsideTheGrammarAreNotSent) {
  // Sent unchecked, this value would end the header line and begin a header of its own. Reading
  // the raw heads shows exactly what was sent.
  RawPeer peer("2025\r\nX-Evil: 1");
  env_["TOLVENAR_TOKEN"] = token_;
  env_["TOLVENAR_API_URL"] = peer.url();
  std::string out = bridge(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025\r\nX-Evil: 2"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18"}}})"
      "\n");
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;
  // Complete at this point: each head is stored before its answer, and the bridge has had all four
  // answers.
  auto heads = peer.heads();
  ASSERT_EQ(heads.size(), 4u);
  for (size_t i = 0; i < heads.size(); ++i) {
    EXPECT_EQ(heads[i].find("X-Evil"), std::string::npos) << heads[i];
    // None for the first because nothing is agreed yet, none for the second because the remembered
    // version is invalid, and none for the third because its own is.
    if (i < 3) EXPECT_EQ(heads[i].find("MCP-Protocol-Version"), std::string::npos) << heads[i];
  }
  EXPECT_NE(heads[3].find("MCP-Protocol-Version: 2025-06-18\r\n"), std::string::npos);
  // The line breaks appear escaped, which keeps the message on one line. The third request's
  // version adds no second message.
  EXPECT_EQ(err_.str(),
            "Tolvenar Doraduza: Protocol version \"2025\\r\\nX-Evil: 1\" is not valid and is not sent.\n");
}

TEST_F(BridgeTest, AppDownAndErrorAnswers) {
  // Binding and releasing a port yields one on which nothing is likely to be listening, so the
  // connection is refused.
  auto closed = HttpListener::bind("127.0.0.1", 0);
  std::string port = std::to_string((*closed)->port());
  closed->reset();
  env_["TOLVENAR_TOKEN"] = token_;
  env_["TOLVENAR_API_URL"] = "http://127.0.0.1:" + port;
  std::string out = bridge(R"({"jsonrpc":"2.0","id":"abc","method":"x"})"
                           "\n"
                           R"({"jsonrpc":"2.0","method":"n"})"
                           "\n");
  // Parsing the whole output as one document also proves that the notification, which failed too,
  // produced no line.
  auto v = Json::parse(out);
  EXPECT_EQ(v["id"], "abc");
  EXPECT_EQ(v["error"]["code"], -32000);
  // Only the beginning is compared, as the text in the brackets comes from the transport.
  EXPECT_TRUE(v["error"]["message"].get<std::string>().starts_with(
      "Tolvenar Doraduza isn't running or the interface is off ("));

  env_["TOLVENAR_API_URL"] = "http://127.0.0.1:" + std::to_string(server_->port());
  // The server keeps running but has no page attached, which is a different failure from a refused
  // connection.
  api_attach(*state_, false);
  EXPECT_EQ(
      bridge(R"({"jsonrpc":"2.0","id":7,"method":"x"})"
             "\n"),
      R"({"error":{"code":-32000,"message":"Tolvenar Doraduza isn't ready yet (the app is starting or not signed in)."},"id":7,"jsonrpc":"2.0"})"
      "\n");
  api_attach(*state_, true);
  // With an empty body there is no text to relay, so the message is made from the status. The
  // notification's failure stays silent.
  page_ = [](const Json&) { return Reply{500, {}, ""}; };
  EXPECT_EQ(bridge(R"({"jsonrpc":"2.0","id":8,"method":"x"})"
                   "\n"
                   R"({"jsonrpc":"2.0","method":"x"})"
                   "\n"),
            R"({"error":{"code":-32000,"message":"HTTP 500"},"id":8,"jsonrpc":"2.0"})"
            "\n");
  // A token from the environment is never re-paired: the 401 is relayed.
  env_["TOLVENAR_TOKEN"] = "tnp_wrong";
  EXPECT_EQ(bridge(R"({"jsonrpc":"2.0","id":9,"method":"x"})"
                   "\n"),
            R"({"error":{"code":-32000,"message":"Token missing or revoked."},"id":9,"jsonrpc":"2.0"})"
            "\n");
  EXPECT_EQ(pairings_, 0);
}

// A line above the server's body limit is answered as the server answers it, however far above:
// the too-large error with the line's id, never a transport failure.
TEST_F(BridgeTest, LinesAboveTheBodyLimit) {
  env_["TOLVENAR_TOKEN"] = token_;
  const size_t limit = 4 * 1024 * 1024;
  // The last accepted size, the first refused one, and 20 MiB, where much of the body is still
  // unsent when the server could already refuse it.
  for (size_t size : {limit, limit + 1, size_t{20} << 20}) {
    std::string head = R"({"jsonrpc":"2.0","id":5,"method":"x","params":{"pad":")";
    // The 3 is the closing `"}}`. The head is 54 characters, so at the limit of 4194304 the
    // padding is 4194304 - 54 - 3 = 4194247.
    std::string line = head + std::string(size - head.size() - 3, 'p') + R"("}})";
    ASSERT_EQ(line.size(), size);
    std::string out = bridge(line + "\n");
    if (size == limit) {
      EXPECT_EQ(out, R"({"id":5,"jsonrpc":"2.0","result":{"m":"x"}})"
                     "\n");
    } else {
      EXPECT_EQ(out, R"({"error":{"code":-32000,"message":"Request too large."},"id":5,"jsonrpc":"2.0"})"
                     "\n")
          << size;
    }
  }
}

TEST_F(BridgeTest, StaleStoredTokenPairsOnceAndStoresTheNewOne) {
  // The server refuses this token with a 401. The bridge then removes it, pairs, stores the new
  // token and sends the same request again, so the client sees only the final result.
  store_.secret = "tnp_stale";
  env_["TOLVENAR_CLIENT_NAME"] = "Werkzeug";
  std::string out = bridge(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                           "\n");
  EXPECT_EQ(out, R"({"id":1,"jsonrpc":"2.0","result":{"m":"tools/list"}})"
                 "\n");
  EXPECT_EQ(pairings_, 1);
  EXPECT_EQ(store_.removed, 1);
  ASSERT_TRUE(store_.secret);
  EXPECT_TRUE(state_->authenticate(*store_.secret));
  EXPECT_EQ(err_.str(), "Tolvenar Doraduza: Please approve access for “Werkzeug” in the app …\n");
  // One opening each for reading, removing and writing, all under the client name from the
  // environment.
  EXPECT_EQ(accounts_, (std::vector<std::string>{"Werkzeug", "Werkzeug", "Werkzeug"}));
  EXPECT_EQ(state_->status().clients.back().name, "Werkzeug");

  // The resent request's 401 is relayed; the next message may pair again, once.
  page_ = [](const Json&) { return Reply{401, {}, R"({"error":"no"})"}; };
  pairings_ = 0;
  store_.secret = "tnp_stale";
  out = bridge(R"({"jsonrpc":"2.0","id":2,"method":"x"})"
               "\n");
  EXPECT_EQ(out, R"({"error":{"code":-32000,"message":"no"},"id":2,"jsonrpc":"2.0"})"
                 "\n");
  EXPECT_EQ(pairings_, 1);
}

TEST_F(BridgeTest, StartupPairingAndItsFailures) {
  keychain_ = false;  // no credential store: pairs at start, says the token is not kept
  std::string out = bridge(R"({"jsonrpc":"2.0","id":1,"method":"a"})"
                           "\n");
  EXPECT_EQ(out, R"({"id":1,"jsonrpc":"2.0","result":{"m":"a"}})"
                 "\n");
  EXPECT_EQ(
      err_.str(),
      "Tolvenar Doraduza: Please approve access for “MCP-Client (stdio)” in the app …\n"
      "Tolvenar Doraduza: Token not saved in the keychain (no keychain); approve again on next start.\n");
  keychain_ = true;
  store_.fail_write = true;
  // Even empty input pairs, because the token is obtained before the first line is read.
  bridge("");
  EXPECT_NE(err_.str().find("(locked); approve again"), std::string::npos);
  store_.fail_write = false;
  // Being set is what counts, even with an empty value.
  env_["TOLVENAR_NO_KEYRING"] = "";
  store_.secret = "tnp_ignored";
  bridge("");
  EXPECT_EQ(store_.secret, "tnp_ignored");  // neither read nor replaced
  // One each for the missing keychain, the failed write and the ignored keyring.
  EXPECT_EQ(pairings_, 3);

  approve_ = false;  // declined: goes on with an empty token, no prompt for later 401s
  out = bridge(R"({"jsonrpc":"2.0","id":2,"method":"a"})"
               "\n");
  EXPECT_EQ(out, R"({"error":{"code":-32000,"message":"Token missing or revoked."},"id":2,"jsonrpc":"2.0"})"
                 "\n");
  EXPECT_NE(err_.str().find("Tolvenar Doraduza: Declined in the app.\n"), std::string::npos);
  // Only the prompt at start was added; the 401 for message 2 did not cause another.
  EXPECT_EQ(pairings_, 4);
}

TEST_F(BridgeTest, AddressFromTheDataFolder) {
  std::ostringstream err;
  std::map<std::string, std::string> env = {{"TOLVENAR_API_URL", "http://evil.example:1"},
                                            {"TOLVENAR_DATA_DIR", (dir_ / "app").string()}};
  EnvFn fn = [&](const char* n) -> std::optional<std::string> {
    auto it = env.find(n);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  fs::create_directories(dir_ / "app");
  // "enabled" being false doesn't matter for the address; only the port is used.
  std::ofstream(dir_ / "app/api.json") << R"({"enabled":false,"port":5123})";
  EXPECT_EQ(bridge_base_url(fn, err), "http://127.0.0.1:5123");
  EXPECT_EQ(err.str(),
            "Tolvenar Doraduza: TOLVENAR_API_URL is not used, only local http addresses are allowed: "
            "http://evil.example:1\n");
  env.erase("TOLVENAR_API_URL");
  env.erase("TOLVENAR_DATA_DIR");
  // A home folder without an "api.json" leads to the default port.
  env["HOME"] = dir_.string();
  EXPECT_EQ(bridge_base_url(fn, err), "http://127.0.0.1:47821");
}

// Under a session bus with a keyring (the ctest entry api_bridge_keyring): the real Secret Service.
TEST(BridgeKeyring, PairedTokenIsStoredAndFoundAgain) {
  const char* out_file = std::getenv("TV_KEYRING_TOKEN_FILE");
  if (!out_file) GTEST_SKIP() << "needs the Secret Service (run by api_bridge_keyring)";
  set_locale("en");
  char tmpl[] = "/tmp/tv-keyring-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  auto emitter = std::make_shared<testing::RecordingEmitter>();
  ApiState::Options o;
  o.env = [](const char*) { return std::nullopt; };
  auto state = ApiState::create(dir, "1.0.0", emitter, o);
  int pairings = 0;
  emitter->on_event = [&](const std::string& event, const std::string& payload) {
    Json v = Json::parse(payload);
    // The comma joins both steps into the one statement the condition governs.
    if (event == "api-pair") ++pairings, api_pair_answer(*state, v["id"], PairAnswer{true, {}, {}, {}});
    if (event == "api-request") api_respond(*state, v["id"], Reply{202, {}, ""});
  };
  auto server = std::move(*start_api_server(state, 0));
  api_attach(*state, true);
  std::string url = "http://127.0.0.1:" + std::to_string(server->port());
  auto http = curl_http();
  // Two separate runs share nothing but the server and the Secret Service, so the second can only
  // get its token from there.
  for (int run = 0; run < 2; ++run) {
    std::istringstream in(R"({"jsonrpc":"2.0","method":"n"})"
                          "\n");
    std::ostringstream out, err;
    // `open_entry` keeps its default, which opens the real Secret Service.
    BridgeIo io;
    io.env = [&](const char* n) -> std::optional<std::string> {
      if (std::string_view(n) == "TOLVENAR_API_URL") return url;
      return std::nullopt;
    };
    io.http = http.get();
    io.in = &in;
    io.out = &out;
    io.err = &err;
    mcp_bridge_loop(io);
    EXPECT_EQ(out.str(), "");
    // Both messages about an unsaved token contain this word, while the approval prompt doesn't,
    // so the first run may still ask.
    EXPECT_EQ(err.str().find("keychain"), std::string::npos) << err.str();
  }
  EXPECT_EQ(pairings, 1);  // the second run found the stored token
  // The account used when no client name is set; it differs from the name shown in the prompt.
  auto entry = open_secret_entry(std::string(kBridgeService), "mcp-stdio");
  ASSERT_TRUE(entry);
  auto token = entry->read();
  ASSERT_TRUE(token);
  EXPECT_TRUE(state->authenticate(*token));
  std::ofstream(out_file) << *token;
  server->stop();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tolvenar::api
