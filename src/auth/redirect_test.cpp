/*
 * Exercises the redirect code from the pure parsers up to a live listener. Tables cover decoding
 * and query splitting; the listener tests run the wait on a second thread and talk to it over real
 * loopback sockets as a browser would. Others call wait directly or feed the request reader from a
 * string, where no connection is needed. Several tests depend on real time, and the locale they
 * set is shared between tests.
 */
#include "auth/redirect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "auth/crypto.h"

namespace tolvenar::auth {
namespace {

using namespace std::chrono_literals;

TEST(FormDecode, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a+b%2Fc", "a b/c"}, {"%zz", "%zz"},    {"%4", "%4"},           {"100%", "100%"},
      {"%C3%A4", "\u00e4"}, {"%FF", "\uFFFD"}, {"%c3%a4x", "\u00e4x"}, {"%%41", "%A"},
  };
  for (const auto& c : cases) EXPECT_EQ(form_decode(c.in), c.out) << c.in;
}

TEST(ParseQueryPairs, Table) {
  struct Case {
    std::string in;
    QueryMap out;
  } cases[] = {
      {"code=1&code=2", {{"code", "2"}}},
      {"code", {{"code", ""}}},
      {"??&&a=1&", {{"a", "1"}}},
      {"", {}},
      {"=", {{"", ""}}},
      {"a=b=c&x%3Dy=1", {{"a", "b=c"}, {"x=y", "1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_query_pairs(c.in), c.out) << c.in;
}

int connect_to(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// Reads until the peer closes or the connection fails, so it returns only once the listener is
// done with this client. It also closes `fd`.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, size_t(n));
  close(fd);
  return out;
}

// Sends a request and gives the whole answer.
std::string request(uint16_t port, const std::string& text) {
  int fd = connect_to(port);
  send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  return read_all(fd);
}

std::string between(const std::string& s, const std::string& a, const std::string& b) {
  auto i = s.find(a);
  auto j = s.find(b, i + a.size());
  return i == std::string::npos || j == std::string::npos ? "" : s.substr(i + a.size(), j - i - a.size());
}

// Runs a listener's wait in the background. The member order matters: `result` is declared last
// and so destroyed first, and the future from std::async blocks until the task ends, while
// `listener` and `cancel` still exist for it.
struct Waiting {
  explicit Waiting(std::optional<uint16_t> port = std::nullopt) {
    auto l = RedirectListener::bind(port);
    EXPECT_TRUE(l);
    listener = std::move(*l);
    result = std::async(std::launch::async,
                        [this] { return listener->wait(20s, [this] { return cancel.load(); }); });
  }
  std::unique_ptr<RedirectListener> listener;
  std::atomic<bool> cancel{false};
  std::future<std::expected<QueryMap, AuthError>> result;
};

TEST(RedirectListener, SuccessPageWithItsPolicy) {
  // Must come before Waiting, because bind builds the pages in the language of that moment.
  set_locale("en");
  Waiting w;
  EXPECT_EQ(w.listener->redirect_uri(), "http://localhost:" + std::to_string(w.listener->port()));
  // A 404 does not end the wait: the same listener answers the next requests as well.
  EXPECT_EQ(request(w.listener->port(), "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(request(w.listener->port(), "GET /?foo=1 HTTP/1.1\r\n\r\n").substr(0, 22),
            "HTTP/1.1 404 Not Found");
  std::string answer = request(w.listener->port(), "GET /?code=abc&state=xyz HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r = w.result.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (QueryMap{{"code", "abc"}, {"state", "xyz"}}));
  EXPECT_TRUE(
      answer.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                         "Content-Security-Policy: default-src 'none'; style-src 'sha256-"))
      << answer;
  // The body starts after the blank line; 4 is the length of `\r\n\r\n`.
  std::string html = answer.substr(answer.find("\r\n\r\n") + 4);
  EXPECT_NE(
      answer.find("\r\nContent-Length: " + std::to_string(html.size()) + "\r\nConnection: close\r\n\r\n"),
      std::string::npos);
  std::string csp = between(answer, "Content-Security-Policy: ", "\r\n");
  // Hashes the text as it was sent, so any difference between the served block and the hashed one
  // fails here, as it would in a browser.
  EXPECT_EQ(between(csp, "style-src '", "'"), csp_hash(between(html, "<style>", "</style>")));
  EXPECT_EQ(between(csp, "script-src '", "'"), csp_hash(between(html, "<script>", "</script>")));
  EXPECT_EQ(between(html, "<script>", "</script>"),
            "setTimeout(function(){try{window.close()}catch(e){}},900);");
  EXPECT_NE(html.find("<h1><i></i>Signed in</h1>"), std::string::npos);
  EXPECT_NE(answer.find(
                "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\nCache-Control: no-store"),
            std::string::npos);
}

// A POST to `/x` is accepted like a GET to `/`, since only the query counts. An `error` field
// still completes the wait with a map, but shows the other page.
TEST(RedirectListener, AnyPathAndMethodAndTheErrorPage) {
  set_locale("de");
  {
    Waiting w;
    std::string answer = request(w.listener->port(), "POST /x?admin_consent=True&tenant=t HTTP/1.1\r\n\r\n");
    EXPECT_NE(answer.find("Angemeldet"), std::string::npos);
    EXPECT_EQ(w.result.get()->at("admin_consent"), "True");
  }
  Waiting w;
  std::string answer =
      request(w.listener->port(), "GET /?error=access_denied&error_description=a+b%2Fc HTTP/1.1\r\n\r\n");
  EXPECT_NE(answer.find("Zurück zu Tolvenar Doraduza"), std::string::npos);
  EXPECT_NE(answer.find("#ca984d"), std::string::npos);
  auto r = w.result.get();
  EXPECT_EQ(r->at("error_description"), "a b/c");
  // Later tests compare English messages without setting the locale themselves.
  set_locale("en");
}

// Connections are handled one after the other, and a connection's five seconds start when it is
// accepted. The silent one uses up the first five, the trickling one the next, about 10 seconds in
// all, hence the bounds of 9 and 13. That also stays under the 20-second wait, so the good request
// at the end still finds a listener.
TEST(RedirectListener, SilentAndTricklingClientsAreDroppedAfterFiveSeconds) {
  Waiting w;
  auto start = std::chrono::steady_clock::now();
  int silent = connect_to(w.listener->port());
  int trickle = connect_to(w.listener->port());
  std::jthread dripper([&](std::stop_token st) {
    // These 34 bytes at 900 ms apiece would need about 30 seconds, so the request line cannot be
    // complete before the deadline.
    for (char c : std::string("GET /?code=late&state=s HTTP/1.1\r\n")) {
      if (st.stop_requested() || send(trickle, &c, 1, MSG_NOSIGNAL) <= 0) return;
      std::this_thread::sleep_for(900ms);
    }
  });
  EXPECT_EQ(read_all(silent), "");  // closed without an answer
  // Closing with unread bytes can reach the client as a reset; read_all treats that as the end
  // too, so the answer is empty either way.
  EXPECT_EQ(read_all(trickle), "");
  auto dropped = std::chrono::steady_clock::now() - start;
  EXPECT_GE(dropped, 9s);
  EXPECT_LT(dropped, 13s);
  dripper.request_stop();
  request(w.listener->port(), "GET /?code=ok&state=s HTTP/1.1\r\n\r\n");
  EXPECT_EQ(w.result.get()->at("code"), "ok");
}

// The listener closes the redirect's connection first, which leaves its port in TIME-WAIT: the
// next flow of the same sign-in still gets the configured port.
TEST(RedirectListener, NextFlowGetsTheConfiguredPortAgain) {
  uint16_t port;
  {
    Waiting w;
    port = w.listener->port();
    request(port, "GET /?code=1 HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(w.result.get());
  }
  Waiting again(port);
  EXPECT_EQ(again.listener->port(), port);
  request(port, "GET /?code=2 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(again.result.get()->at("code"), "2");
}

TEST(RedirectListener, BusyPortCancelTimeoutAndOversizedLine) {
  auto first = RedirectListener::bind(std::nullopt);
  ASSERT_TRUE(first);
  // `first` is still listening, so this bind has to move to a free port.
  auto second = RedirectListener::bind((*first)->port());
  ASSERT_TRUE(second);
  EXPECT_NE((*second)->port(), (*first)->port());
  EXPECT_EQ((*second)->redirect_uri(), "http://localhost:" + std::to_string((*second)->port()));

  auto t0 = std::chrono::steady_clock::now();
  // The cancel check comes before the first accept and sleep, so the call returns in less than one
  // 40 ms pause.
  auto c = (*first)->wait(20s, [] { return true; });
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 40ms);
  EXPECT_EQ(c.error().kind, AuthErrorKind::kCancelled);
  EXPECT_EQ(c.error().message, "Sign-in cancelled");
  // With a limit of zero the deadline has already passed at the first check.
  EXPECT_EQ((*second)->wait(0ms, [] { return false; }).error().message, "Sign-in timed out");

  // 11 + 65536 + 9 + 2 = 65558 bytes with the line end, just over the limit of 65536.
  std::string big = "GET /?code=" + std::string(kMaxRequestLine, 'a') + " HTTP/1.1\r\n\r\n";
  size_t at = 0;
  // Stands in for the socket and gives 0 once the text is used up. It refers to `big` and `at`
  // themselves, so `at` must be reset whenever `big` changes.
  auto reader = [&](char* buf, size_t n) -> long {
    size_t k = std::min(n, big.size() - at);
    memcpy(buf, big.data() + at, k);
    at += k;
    return long(k);
  };
  EXPECT_FALSE(read_request_target(reader));
  big = "GET /?code=\xff HTTP/1.1\r\n\r\n";
  at = 0;
  EXPECT_FALSE(read_request_target(reader));
  // A bad header rejects the request even though its request line is fine.
  big = "GET /?code=1 HTTP/1.1\r\nX: \xff\r\n\r\n";
  at = 0;
  EXPECT_FALSE(read_request_target(reader));
  big = "GET\r\n\r\n";
  at = 0;
  EXPECT_EQ(read_request_target(reader), "/");
}

}  // namespace
}  // namespace tolvenar::auth
