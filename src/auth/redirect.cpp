/*
 * Receives a browser sign-in redirect on the loopback interface and answers it with a small result
 * page. Binding opens the sockets and builds both pages; waiting then polls the sockets, reads one
 * request at a time, turns its query into a map and ends at the first request that carries a
 * sign-in result. The sockets are closed when the wait returns, so a listener serves one wait. A
 * test mode at the end plays the browser's part by following the server's redirect itself.
 */
#include "auth/redirect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "auth/config.h"
#include "auth/crypto.h"
#include "base/text.h"
#include "platform/http/http.h"
#include "skarnel/common/hex.h"
#include "skarnel/common/signal_stack.h"
#include "skarnel/common/utf8.h"

namespace tolvenar::auth {

namespace {

using Clock = std::chrono::steady_clock;

// The colour `--dot` is used here but not set; result_page_html puts a `:root` rule with it in
// front. This text reaches fmt as an argument, so its braces need no doubling.
constexpr std::string_view kStyle =
    "*{box-sizing:border-box}"
    "html{color-scheme:dark}"
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;padding:24px 16px;"
    "background:#151514;color:#e7e6e2;font:15px/1.5 \"Inter Variable\",Inter,ui-sans-serif,-apple-system,"
    "\"Segoe UI\",Helvetica,sans-serif;-webkit-font-smoothing:antialiased}"
    "main{width:100%;max-width:440px;padding:36px 32px 32px;background:#1d1c1b;border-radius:14px;"
    "box-shadow:0 0 0 1px rgba(244,243,240,.065),0 3px 6px rgba(10,10,9,.2),0 9px 24px rgba(10,10,9,.4)}"
    ".brand{display:flex;align-items:center;gap:14px;margin-bottom:32px}"
    ".brand svg{width:44px;height:44px;flex-shrink:0}"
    ".word{display:flex;align-items:baseline;gap:7px;min-width:0}"
    ".word b{font-family:sans-serif;font-weight:400;font-size:27px;letter-spacing:.03em;line-height:1;"
    "color:#f4f3f0;font-synthesis:none}"
    ".word span{font-size:16px;font-weight:500;line-height:1;color:#85837e}"
    "h1{display:flex;align-items:center;gap:10px;margin:0 0 "
    "6px;font-size:19px;font-weight:600;line-height:1.3;"
    "color:#f4f3f0}"
    "h1 i{width:8px;height:8px;border-radius:50%;background:var(--dot);flex-shrink:0}"
    "p{margin:0;color:#b2b0ab}";

// The same constant goes into the page and into the policy hash, so an edit here keeps the two in
// step. The catch keeps a browser's refusal to close the tab from raising a script error.
constexpr std::string_view kScript = "setTimeout(function(){try{window.close()}catch(e){}},900);";

// Drawn inline because the page policy starts from `default-src 'none'` and would block a loaded
// image. Colours are `fill` attributes, since a `style` attribute would not be covered by the hash
// of the style block.
constexpr std::string_view kLogo =
    "<svg viewBox=\"0 0 44 44\" aria-hidden=\"true\"><rect width=\"44\" height=\"44\" rx=\"10\" "
    "fill=\"#2a2927\"/>"
    "<path d=\"M12 14h20v4h-8v14h-4V18h-8z\" fill=\"#f4f3f0\"/></svg>";

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

std::string sys_error(int err) { return os_error_text(err); }

// Gives a listening loopback socket, or -1 with the cause in `err`. Port 0 lets the kernel pick a
// free port, which bind then reads back with getsockname.
int listen_on(int family, uint16_t port, int& err) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return err = errno, -1;
  // The previous flow's closed connection keeps the port in TIME-WAIT; only another listener
  // should push the flow onto a free port (SO_REUSEPORT would let two listeners share it).
  int reuse = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    int one = 1;
    // Keeps this socket to IPv6, so that it can share the port number with the IPv4 socket opened
    // before it.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || ::listen(fd, 16) != 0) {
    // Saved before close, which may overwrite errno.
    err = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

// send may take only part of the bytes, so the loop drops what went out and goes on with the rest.
// MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE. An error ends
// the loop without a report, so a browser that leaves early does not cost the sign-in result.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(size_t(n));
  }
}

}  // namespace

std::string csp_hash(std::string_view text) { return "sha256-" + base64_std(sha256(text)); }

// Builds the page and the policy that admits its one style block and one script. Both hashes must
// be taken over exactly the bytes between the tags; a single added space there would make the
// browser refuse the block.
ResultPage result_page_html(bool error_page) {
  bool en = ui_prefers_english();
  std::string_view heading = error_page ? (en ? "Back to Tolvenar Doraduza" : "Zurück zu Tolvenar Doraduza")
                                        : (en ? "Signed in" : "Angemeldet");
  std::string_view text = error_page
                              ? (en ? "It shows you what to do next. You can close this tab."
                                    : "Dort steht, wie es weitergeht. Du kannst diesen Tab schließen.")
                              : (en ? "Tolvenar Doraduza is back in front. You can close this tab."
                                    : "Tolvenar Doraduza ist wieder vorne. Du kannst diesen Tab schließen.");
  // Doubled braces are literal ones for fmt: the success page starts with `:root{--dot:#4dab7a}`.
  // Because the colour is part of the hashed text, the two pages have different policies.
  std::string style = fmt::format(":root{{--dot:{}}}{}", error_page ? "#ca984d" : "#4dab7a", kStyle);
  ResultPage p;
  p.html = fmt::format(
      "<!doctype html><html lang=\"{}\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><title>Tolvenar "
      "Doraduza</title><style>{}</style></head>"
      "<body><main><div class=\"brand\">{}<div "
      "class=\"word\"><b>Tolvenar</b><span>Doraduza</span></div></div>"
      "<h1><i></i>{}</h1><p>{}</p></main><script>{}</script></body></html>",
      en ? "en" : "de", style, kLogo, heading, text, kScript);
  p.csp = "default-src 'none'; style-src '" + csp_hash(style) + "'; font-src data:; script-src '" +
          csp_hash(kScript) + "'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  return p;
}

// Decodes in two passes: first to raw bytes, then a UTF-8 check over the result. The check has to
// come second because one character can span several escapes, as `%C3%A4` does for ä.
std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Needs two more characters after the percent sign. A cut-off or non-hex escape such as `%4`
    // or `%zz` falls through and is kept as written.
    if (c == '%' && i + 2 < text.size()) {
      int hi = skarnel::hex_digit_value(text[i + 1]), lo = skarnel::hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(char(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    // Only a literal plus becomes a space; an escaped one (`%2B`) was pushed above and stays a
    // plus.
    bytes.push_back(c == '+' ? ' ' : c);
  }
  // Invalid UTF-8 becomes U+FFFD.
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t i = 0; i < bytes.size();) {
    size_t start = i;
    uint32_t cp;
    if (skarnel::utf8::next_scalar(s, bytes.size(), i, cp)) {
      out.append(bytes, start, i - start);
    } else {
      out += "\xEF\xBF\xBD";
      // Steps one byte past the start of the failed sequence, so valid text right after a bad byte
      // is still decoded.
      i = start + 1;
    }
  }
  return out;
}

// Splits at `&` and then at the first `=`, and decodes afterwards, so an escaped separator stays
// part of its name or value: `a=b=c&x%3Dy=1` gives a → `b=c` and `x=y` → `1`. Empty pieces are
// skipped, a piece without `=` gets an empty value, and a repeated name keeps its last value.
QueryMap parse_query_pairs(std::string_view query) {
  while (query.starts_with('?')) query.remove_prefix(1);
  QueryMap out;
  size_t pos = 0;
  // `pos` may equal the size, after a trailing `&` or for an empty query; substr then gives an
  // empty piece and the missing `&` ends the loop.
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    std::string_view piece =
        query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      std::string name = form_decode(piece.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
      out.insert_or_assign(std::move(name), std::move(value));
    }
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return out;
}

std::optional<std::string> read_request_target(const std::function<long(char*, size_t)>& read) {
  char buf[8192];
  // `at` to `have` is the unread part of `buf`. It outlives a single next_line call, because one
  // read can bring several lines at once.
  size_t have = 0, at = 0;
  bool eof = false;
  // One line up to and including its line feed; at the end of the stream what came.
  auto next_line = [&](std::string& line) -> bool {
    line.clear();
    while (true) {
      if (at == have) {
        if (eof) return true;
        long n = read(buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) {
          eof = true;
          return true;
        }
        have = size_t(n);
        at = 0;
      }
      const char* nl = static_cast<const char*>(std::memchr(buf + at, '\n', have - at));
      size_t take = nl ? size_t(nl - (buf + at)) + 1 : have - at;
      // Checked before appending, so a line cannot grow past the limit, which includes its line
      // feed.
      if (line.size() + take > kMaxRequestLine) return false;
      line.append(buf + at, take);
      at += take;
      if (nl) return true;
    }
  };
  std::string request_line, header;
  if (!next_line(request_line) || !skarnel::utf8::is_valid(request_line)) return std::nullopt;
  // The headers are read to the blank line and checked, but not kept. A blank line is at most
  // `\r\n`, two bytes, and the end of the stream gives an empty line, so both end the loop.
  do {
    if (!next_line(header) || !skarnel::utf8::is_valid(header)) return std::nullopt;
  } while (header.size() >= 3);
  // The second piece after splitting at white space; "/" when there is none.
  size_t b = request_line.find_first_not_of(" \t\r\n\v\f");
  // From here `GET /?code=1 HTTP/1.1` gives `/?code=1`: skip leading white space, pass the first
  // word, then take the second.
  if (b == std::string::npos) return "/";
  size_t e = request_line.find_first_of(" \t\r\n\v\f", b);
  if (e == std::string::npos) return "/";
  size_t t = request_line.find_first_not_of(" \t\r\n\v\f", e);
  if (t == std::string::npos) return "/";
  size_t te = request_line.find_first_of(" \t\r\n\v\f", t);
  return request_line.substr(t, te == std::string::npos ? std::string::npos : te - t);
}

RedirectListener::~RedirectListener() { close_all(); }

// Clearing the list makes a second call harmless, which matters because wait closes the sockets
// and the destructor calls this again.
void RedirectListener::close_all() {
  for (int fd : sockets_) close_fd(fd);
  sockets_.clear();
}

// The IPv4 socket is required, the IPv6 one optional. If a requested port cannot be had, a free
// one is taken, so callers must use port() or redirect_uri() and not the number they asked for.
std::expected<std::unique_ptr<RedirectListener>, AuthError> RedirectListener::bind(
    std::optional<uint16_t> port) {
  std::unique_ptr<RedirectListener> l(new RedirectListener());
  int err = 0;
  int v4 = listen_on(AF_INET, port.value_or(0), err);
  if (v4 < 0 && port.value_or(0) != 0) v4 = listen_on(AF_INET, 0, err);
  if (v4 < 0) return std::unexpected(other_error("Loopback-Port: " + sys_error(err)));
  l->sockets_.push_back(v4);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(v4, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return std::unexpected(other_error(sys_error(errno)));
  l->port_ = ntohs(a.sin_port);
  // Uses the port actually bound above, because the redirect address says `localhost`, which a
  // browser may resolve to either loopback address.
  if (int v6 = listen_on(AF_INET6, l->port_, err); v6 >= 0) l->sockets_.push_back(v6);
  // wait visits the sockets in turn; a blocking accept on one would hold up the other, the
  // deadline and the cancel check.
  for (int fd : l->sockets_) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
      // Kept aside because closing the sockets may change errno.
      int e = errno;
      l->close_all();
      return std::unexpected(other_error(sys_error(e)));
    }
  }
  // Built once here, so the pages keep the language that was set when the listener was bound.
  l->success_ = result_page_html(false);
  l->error_ = result_page_html(true);
  return l;
}

std::string RedirectListener::redirect_uri() const { return fmt::format("http://localhost:{}", port_); }

// Reads one connection and answers it; the caller closes `fd`. An unusable request gets no answer,
// one without a sign-in field gets a 404, and both give none so that the wait goes on. Method and
// path are not looked at.
std::optional<QueryMap> RedirectListener::handle(int fd) {
  // One deadline for the whole request, so a client that trickles bytes cannot hold the wait.
  const auto deadline = Clock::now() + kConnectionLimit;
  auto read = [&](char* buf, size_t n) -> long {
    // Computed anew for each read, so time spent on earlier bytes is deducted: after 4 seconds of
    // trickling, poll waits at most one more.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return -1;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, int(left));
    if (r <= 0) return -1;
    ssize_t got = ::recv(fd, buf, n, 0);
    return got < 0 ? -1 : long(got);
  };
  auto target = read_request_target(read);
  if (!target) return std::nullopt;
  size_t q = target->find('?');
  QueryMap map = parse_query_pairs(q == std::string::npos ? std::string_view()
                                                          : std::string_view(*target).substr(q + 1));
  if (!map.contains("code") && !map.contains("error") && !map.contains("admin_consent")) {
    write_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return std::nullopt;
  }
  // `error` decides the page even when `code` is present too. The map is returned in both cases,
  // and the caller has to look for the error itself.
  const ResultPage& page = map.contains("error") ? error_ : success_;
  write_all(fd, fmt::format(
                    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Security-Policy: "
                    "{}\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\nCache-Control: "
                    "no-store\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                    page.csp, page.html.size()));
  write_all(fd, page.html);
  return map;
}

// Polls about every 40 ms until a redirect, the deadline, a cancel or a lasting socket error.
// Deadline and cancel are checked once per pass, and reading one accepted connection can take up
// to kConnectionLimit, so the return may come later than `limit`.
std::expected<QueryMap, AuthError> RedirectListener::wait(std::chrono::milliseconds limit,
                                                          const std::function<bool()>& cancelled) {
  struct Closer {
    RedirectListener* l;
    ~Closer() { l->close_all(); }
  } closer{this};
  const auto deadline = Clock::now() + limit;
  while (true) {
    if (Clock::now() >= deadline)
      return std::unexpected(
          AuthError{AuthErrorKind::kCancelled, tr("Zeit für die Anmeldung abgelaufen", "Sign-in timed out")});
    if (cancelled())
      return std::unexpected(
          AuthError{AuthErrorKind::kCancelled, tr("Anmeldung abgebrochen", "Sign-in cancelled")});
    for (int s : sockets_) {
      int fd = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // No client waiting, an interrupted call or a client that already left are no reason to
        // give up; the next socket is tried.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
        return std::unexpected(other_error(sys_error(errno)));
      }
      auto result = handle(fd);
      ::close(fd);
      if (result) return std::move(*result);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
}

// The variable only has to be present; its value is not examined.
bool with_auto_follow(const AuthConfig& c, const EnvFn& env) {
  return is_loopback_http_url(c.authority_host) && env("TOLVENAR_AUTH_AUTO_FOLLOW").has_value();
}

std::optional<std::string> auto_follow_redirect(const std::string& address) {
  auto r = http::send(http::Request{.url = address});
  if (!r) return r.error();
  auto it = r->headers.find("location");
  bool usable = it != r->headers.end();
  // Accepts printable ASCII and tabs; a missing header or another byte makes the target unusable.
  if (usable)
    for (unsigned char c : it->second)
      if ((c < 0x20 || c > 0x7E) && c != '\t') usable = false;
  if (!usable) return "Mock leitete nicht weiter";
  std::string location = it->second;
  constexpr std::string_view from = "http://localhost:", to = "http://127.0.0.1:";
  for (size_t p = 0; (p = location.find(from, p)) != std::string::npos; p += to.size())
    location.replace(p, from.size(), to);
  // The listener answers this request only while wait runs, so sending it here would block a
  // caller that has yet to start waiting. The thread holds its own copy of the address, as it can
  // outlive this call.
  std::thread([location] {
    skarnel::install_signal_stack();
    (void)http::send(http::Request{.url = location});
  }).detach();
  return std::nullopt;
}

}  // namespace tolvenar::auth
