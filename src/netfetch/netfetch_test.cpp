/*
 * Runs net_fetch against a loopback server whose serve function picks a canned answer by request
 * target. The server also records requests and counts connections, so the tests can check what
 * went out, or that nothing did, as well as what came back. Error texts depend on the language,
 * which the fixture sets to English before each test. Only the base64 test works without the
 * server.
 */
#include "netfetch/netfetch.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/lang.h"
#include "netfetch/testing.h"

namespace tolvenar::netfetch {
namespace {

using testing::LoopbackServer;
using testing::SeenRequest;

// The length is given because the bytes contain NULs. 0x89 cannot start a UTF-8 character, so this
// body must come back as base64.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// With length false there is no Content-Length, and the end of the connection marks the end of the
// body.
std::string answer(std::string_view status, std::string_view headers, std::string_view body,
                   bool length = true) {
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(headers);
  if (length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "Connection: close\r\n\r\n" + std::string(body);
}

void serve(const SeenRequest& r, int fd) {
  auto send = [fd](const std::string& bytes) { LoopbackServer::send_all(fd, bytes); };
  const std::string& t = r.target;
  if (t == "/json") return send(answer("200 OK", "Content-Type: application/json\r\n", R"({"a":"ä"})"));
  if (t == "/missing") return send(answer("404 Not Found", "", "nope"));
  if (t == "/moved") return send(answer("302 Found", "Location: /target\r\n", ""));
  if (t == "/png") return send(answer("200 OK", "Content-Type: image/png\r\n", kPng));
  if (t == "/empty") return send(answer("204 No Content", "", ""));
  // X-Bad holds bytes above 0x7e, so net_fetch must drop that header and keep its neighbours.
  if (t == "/headers")
    return send(answer("200 OK", "X-R: 1\r\nX-Tab: a\tb\r\nX-Bad: gr\xc3\xbc\xc3\x9f\r\nX-R: 2\r\n", "h"));
  if (t.starts_with("/size/")) {
    // The number sits between "/size/" and the next slash: "/size/5242880/length" gives 5242880.
    size_t n = std::stoul(t.substr(6, t.find('/', 6) - 6));
    return send(answer("200 OK", "", std::string(n, 'x'), !t.ends_with("/nolength")));
  }
  if (t == "/stall") {
    // Promises ten bytes but sends three, so the client keeps waiting for the rest.
    send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    // Wakes when the client closes its end; the five-second cap keeps the handler from waiting
    // forever.
    pollfd p{fd, POLLIN, 0};
    (void)::poll(&p, 1, 5000);  // until the client gives up
    return;
  }
  // Every other target is echoed back with method and body, which lets a test read its own request
  // from the answer.
  send(answer("200 OK", "", r.method + " " + r.target + " " + r.body));
}

class Fetch : public ::testing::Test {
 protected:
  void SetUp() override { set_locale("en"); }
  // Leaves the method out, so net_fetch has to fill in GET.
  fsops::NetRequest get(const std::string& path) {
    return {server_.base() + path, std::nullopt, {}, std::nullopt};
  }
  LoopbackServer server_{serve};
};

std::string json_of(const NetResponse& r) {
  std::string out;
  skarnel::json::Writer w(out);
  write_json(w, r);
  return out;
}

TEST_F(Fetch, AnswersOfEveryKind) {
  auto json = net_fetch(get("/json"));
  ASSERT_TRUE(json) << json.error();
  // Header names arrive in lower case. The content length is 10 for nine characters because "ä"
  // takes two bytes in UTF-8.
  EXPECT_EQ(json_of(*json),
            R"({"status":200,"headers":[["content-type","application/json"],["content-length","10"],)"
            R"(["connection","close"]],"body":"{\"a\":\"ä\"}","base64":false})");
  auto missing = net_fetch(get("/missing"));
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "nope");
  auto png = net_fetch(get("/png"));
  EXPECT_TRUE(png->base64);
  // 16 bytes are five full groups and one byte over: 24 characters ending in "==".
  EXPECT_EQ(png->body, "iVBORw0KGgoAAAANSUhEUg==");
  auto empty = net_fetch(get("/empty"));
  EXPECT_EQ(empty->status, 204);
  EXPECT_EQ(empty->body, "");
  EXPECT_FALSE(empty->base64);
  // Repeated names in order; a value with a tab stays, one with other bytes is left out.
  auto h = net_fetch(get("/headers"));
  std::vector<std::pair<std::string, std::string>> want = {
      {"x-r", "1"}, {"x-tab", "a\tb"}, {"x-r", "2"}, {"content-length", "1"}, {"connection", "close"}};
  EXPECT_EQ(h->headers, want);
}

TEST_F(Fetch, RedirectsAreAnswersNotFollowed) {
  auto r = net_fetch(get("/moved"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->headers[0], (std::pair<std::string, std::string>{"location", "/target"}));
  // Looks at the server's record, since a followed redirect would show up as a request for
  // /target.
  for (const auto& seen : server_.requests()) EXPECT_NE(seen.target, "/target");
  EXPECT_EQ(server_.connections(), 1);
}

TEST_F(Fetch, BodyLimitWithAndWithoutLength) {
  // With a length the size is announced up front; without one the client has to count while it
  // reads. The limit itself passes and one byte more fails in both modes.
  for (std::string mode : {"/length", "/nolength"}) {
    auto exact = net_fetch(get("/size/" + std::to_string(kMaxBody) + mode));
    ASSERT_TRUE(exact) << mode << ": " << exact.error();
    EXPECT_EQ(exact->body.size(), kMaxBody);
    auto over = net_fetch(get("/size/" + std::to_string(kMaxBody + 1) + mode));
    EXPECT_EQ(over.error(), "response body larger than 5242880 bytes") << mode;
  }
}

TEST_F(Fetch, AStallHitsTheTimeLimit) {
  auto started = std::chrono::steady_clock::now();
  auto r = net_fetch(get("/stall"), FetchLimits{std::chrono::milliseconds(300), kMaxBody});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  // Four seconds is below the server's five-second wait, so passing shows that the client gave up
  // by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST_F(Fetch, MethodHeadersAndBodyGoOutAsGiven) {
  // The lower-case method must go out as POST, and the repeated X-A must keep its order around the
  // empty header.
  fsops::NetRequest post{
      server_.base() + "/echo", "post", {{"X-A", "1"}, {"X-Empty", ""}, {"X-A", "2"}}, "körper"};
  auto r = net_fetch(post);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "POST /echo körper");
  auto seen = server_.requests().back();
  std::vector<std::string> mine;
  // Content-Type and Expect were not asked for; including them in the filter makes the comparison
  // fail if the client adds either.
  for (const auto& line : seen.header_lines)
    if (line.starts_with("X-") || line.starts_with("Content-Type") || line.starts_with("Expect"))
      mine.push_back(line);
  EXPECT_EQ(mine, (std::vector<std::string>{"X-A: 1", "X-Empty:", "X-A: 2"}));
  auto head = net_fetch({server_.base() + "/echo", "head", {}, std::nullopt});
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(server_.requests().back().method, "HEAD");
  // The server writes a body here too, but an answer to HEAD has none, so those bytes must not
  // show up.
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(net_fetch(get("/echo"))->body, "GET /echo ");
}

TEST_F(Fetch, RefusalsSendNothing) {
  // Address refusals are translated, while method and header refusals read the same in both
  // languages. An empty optional method means GET, unlike the empty string, which is refused.
  struct Case {
    std::string url;
    std::optional<std::string> method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string en, de;
  } cases[] = {
      {"ftp://example.org/x", {}, {}, "Only http and https addresses.", "Nur http- und https-Adressen."},
      {"file:///etc/passwd", {}, {}, "Only http and https addresses.", "Nur http- und https-Adressen."},
      {"127.0.0.1/x", {}, {}, "Only http and https addresses.", "Nur http- und https-Adressen."},
      {"http://", {}, {}, "Invalid address.", "Ungültige Adresse."},
      {"https:///etc", {}, {}, "Invalid address.", "Ungültige Adresse."},
      {"http://user:pw@127.0.0.1/", {}, {}, "Invalid address.", "Ungültige Adresse."},
      {"/x", "GET /x", {}, "invalid HTTP method", "invalid HTTP method"},
      {"/x", "", {}, "invalid HTTP method", "invalid HTTP method"},
      {"/x", "GET\r\nX: y", {}, "invalid HTTP method", "invalid HTTP method"},
      {"/x", {}, {{"X-A", "1\r\nX-Injected: 2"}}, "invalid HTTP header value", "invalid HTTP header value"},
      {"/x", {}, {{"X-A", std::string("a\0b", 3)}}, "invalid HTTP header value", "invalid HTTP header value"},
      {"/x", {}, {{"X A", "1"}}, "invalid HTTP header name", "invalid HTTP header name"},
      {"/x", {}, {{"", "1"}}, "invalid HTTP header name", "invalid HTTP header name"},
      {"/x", {}, {{"X:A", "1"}}, "invalid HTTP header name", "invalid HTTP header name"},
  };
  for (const auto& c : cases) {
    // Paths get the server's address in front, so these cases pass the address check and reach the
    // method and header checks. Full addresses are used as they stand.
    std::string url = c.url.starts_with("/") ? server_.base() + c.url : c.url;
    set_locale("en");
    EXPECT_EQ(net_fetch({url, c.method, c.headers, std::nullopt}).error(), c.en) << c.url;
    set_locale("de");
    EXPECT_EQ(net_fetch({url, c.method, c.headers, std::nullopt}).error(), c.de) << c.url;
  }
  // Counted after all cases in both languages: each refusal came before a connection was opened.
  EXPECT_EQ(server_.connections(), 0);
}

TEST_F(Fetch, SchemeCaseAndAnAtInThePathPass) {
  // Takes the port from after the last colon of the base address and writes the scheme in
  // capitals. The "@" follows the first slash, so it is not part of the authority.
  std::string upper = "HTTP://127.0.0.1:" + server_.base().substr(server_.base().rfind(':') + 1) + "/p@th";
  auto r = net_fetch({upper, std::nullopt, {}, std::nullopt});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "GET /p@th ");
}

// Lengths 0 to 3 cover each padding form. The last input splits into 62, 63, 62, 63, the two final
// characters of the alphabet, and its bytes above 0x7f would go wrong if they were sign-extended.
TEST(Base64, EdgesOfTheAlphabetAndPadding) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  EXPECT_EQ(base64("\xfb\xff\xbf"), "+/+/");
}

}  // namespace
}  // namespace tolvenar::netfetch
