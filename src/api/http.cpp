#include "api/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "skarnel/common/signal_stack.h"

namespace tolvenar::api {

namespace {

using SteadyClock = std::chrono::steady_clock;

bool is_tchar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

// True when a comma-separated header value names `token` (ASCII case ignored).
bool has_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view part = value.substr(0, comma);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (iequals(part, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

std::string_view reason(uint16_t status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

void name_thread(const std::string& name) {
  // Linux allows 15 characters.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// Where the head ends: the index just past its blank line, or npos.
size_t head_end(std::string_view buf) {
  for (size_t i = buf.find('\n'); i != std::string_view::npos; i = buf.find('\n', i + 1)) {
    if (i + 1 < buf.size() && buf[i + 1] == '\n') return i + 2;
    if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

// One accepted connection: buffered reading with deadlines, whole answers written.
class Conn {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  ~Conn() {
    // Unread request bytes would make close() reset the connection and could destroy the answer
    // before the peer read it: stop sending, drain briefly, then close.
    ::shutdown(fd_, SHUT_WR);
    auto until = SteadyClock::now() + std::chrono::seconds(2);
    size_t drained = 0;
    buf.clear();
    while (drained < (16u << 20) && fill(until)) {
      drained += buf.size();
      buf.clear();
    }
    ::close(fd_);
  }

  // Appends what arrives before `deadline`; false on end, error or time-out.
  bool fill(SteadyClock::time_point deadline) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      char tmp[16384];
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf.append(tmp, static_cast<size_t>(n));
      return true;
    }
  }
  bool fill_body() { return fill(SteadyClock::now() + std::chrono::seconds(kBodyStallSeconds)); }

  bool write_all(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 30'000) <= 0) return false;
        continue;
      }
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  std::string buf;  // received, not yet consumed

 private:
  int fd_;
};

// The body of one request, read on demand.
struct BodyState {
  enum class Kind { kNone, kLength, kChunked } kind = Kind::kNone;
  uint64_t length = 0;
  bool expect_continue = false;
  bool consumed = true;  // the whole body was read, so the connection can carry another request
  bool broken = false;   // the framing failed or the peer stalled
};

Res<std::string> read_length(Conn& c, BodyState& b, size_t max) {
  size_t want = b.length < max ? static_cast<size_t>(b.length) : max;
  while (c.buf.size() < want)
    if (!c.fill_body()) {
      b.broken = true;
      return fail("body not received");
    }
  std::string out = c.buf.substr(0, want);
  c.buf.erase(0, want);
  b.consumed = want == b.length;
  return out;
}

// Takes one line (without its line end) from the buffer, reading more as needed.
Res<std::string> take_line(Conn& c, BodyState& b) {
  size_t nl;
  while ((nl = c.buf.find('\n')) == std::string::npos) {
    if (c.buf.size() > 4096 || !c.fill_body()) {
      b.broken = true;
      return fail("bad chunk line");
    }
  }
  std::string line = c.buf.substr(0, nl);
  c.buf.erase(0, nl + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Res<std::string> read_chunked(Conn& c, BodyState& b, size_t max) {
  std::string out;
  b.consumed = false;
  for (;;) {
    auto line = take_line(c, b);
    if (!line) return fail(line.error());
    uint64_t size = 0;
    size_t i = 0;
    for (; i < line->size(); ++i) {
      char ch = (*line)[i];
      int d = ch >= '0' && ch <= '9'                     ? ch - '0'
              : (ch | 0x20) >= 'a' && (ch | 0x20) <= 'f' ? (ch | 0x20) - 'a' + 10
                                                         : -1;
      if (d < 0) break;
      if (size > (UINT64_MAX >> 4)) i = line->size() + 1;  // overflow: fails below
      size = size * 16 + d;
    }
    if (i == 0 || (i < line->size() && (*line)[i] != ';' && (*line)[i] != ' ' && (*line)[i] != '\t')) {
      b.broken = true;
      return fail("bad chunk size");
    }
    if (size == 0) {
      for (;;) {  // trailers up to the blank line
        auto t = take_line(c, b);
        if (!t) return fail(t.error());
        if (t->empty()) break;
      }
      b.consumed = true;
      return out;
    }
    while (size > 0) {
      if (out.size() >= max) return out;  // over the limit: the rest stays unread
      if (c.buf.empty() && !c.fill_body()) {
        b.broken = true;
        return fail("body not received");
      }
      size_t take = std::min<uint64_t>({size, c.buf.size(), max - out.size()});
      out.append(c.buf, 0, take);
      c.buf.erase(0, take);
      size -= take;
    }
    auto end = take_line(c, b);
    if (!end) return fail(end.error());
    if (!end->empty()) {
      b.broken = true;
      return fail("bad chunk end");
    }
  }
}

std::string answer_text(const HttpAnswer& a, bool head_only, bool close) {
  uint16_t status = a.status >= 200 && a.status <= 999 ? a.status : 500;
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason(status));
  for (const auto& [k, v] : a.headers) {
    if (!header_ok(k, v)) continue;
    out += k;
    out += ": ";
    out += v;
    out += "\r\n";
  }
  out += fmt::format("Content-Length: {}\r\n", a.body.size());
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  if (!head_only) out += a.body;
  return out;
}

void refuse(Conn& c, uint16_t status) {
  HttpAnswer a{status, {}, {}};
  (void)c.write_all(answer_text(a, false, true));
}

void connection_loop(int fd, const HttpListener::Handler& handler, const std::atomic<bool>& stopped) {
  Conn c(fd);
  for (;;) {
    if (stopped.load()) return;  // a stopped server takes no further request on an open connection
    auto deadline = SteadyClock::now() + std::chrono::seconds(kHeadSeconds);
    size_t end;
    while ((end = head_end(c.buf)) == std::string::npos) {
      if (c.buf.size() > kMaxHead) return refuse(c, 431);
      if (!c.fill(deadline)) {
        if (!c.buf.empty() && SteadyClock::now() >= deadline) refuse(c, 408);
        return;
      }
    }
    if (end > kMaxHead) return refuse(c, 431);
    if (stopped.load()) return;
    auto head = parse_request_head(std::string_view(c.buf).substr(0, end));
    if (!head) return refuse(c, 400);
    c.buf.erase(0, end);

    BodyState body;
    const std::string* te = find_header(head->headers, "transfer-encoding");
    const std::string* cl = find_header(head->headers, "content-length");
    if (te) {
      // Only "chunked" is understood; a length beside it could smuggle a second request.
      if (cl || !iequals(*te, "chunked")) return refuse(c, cl ? 400 : 501);
      body.kind = BodyState::Kind::kChunked;
    } else if (cl) {
      uint64_t n = 0;
      if (cl->empty() || cl->size() > 18) return refuse(c, 400);
      for (char ch : *cl) {
        if (ch < '0' || ch > '9') return refuse(c, 400);
        n = n * 10 + (ch - '0');
      }
      for (size_t i = 0; i < head->headers.size(); ++i)  // repeated lengths must agree
        if (iequals(head->headers[i].first, "content-length") && head->headers[i].second != *cl)
          return refuse(c, 400);
      body.kind = n > 0 ? BodyState::Kind::kLength : BodyState::Kind::kNone;
      body.length = n;
    }
    body.consumed = body.kind == BodyState::Kind::kNone;
    const std::string* expect = find_header(head->headers, "expect");
    body.expect_continue = expect && iequals(*expect, "100-continue") && head->version == "HTTP/1.1";
    bool started = false;

    HttpRequest req;
    req.head = std::move(*head);
    req.read_body = [&](size_t max) -> Res<std::string> {
      if (started || body.kind == BodyState::Kind::kNone) return std::string();
      started = true;
      if (body.expect_continue && c.buf.empty() && !c.write_all("HTTP/1.1 100 Continue\r\n\r\n")) {
        body.broken = true;
        return fail("peer gone");
      }
      return body.kind == BodyState::Kind::kLength ? read_length(c, body, max) : read_chunked(c, body, max);
    };
    HttpAnswer answer;
    try {
      answer = handler(req);
    } catch (const std::exception& e) {
      report_panic(fmt::format("tolvenar-api-req failed: {}", e.what()));
      answer = HttpAnswer{500, {}, {}};
      body.broken = true;
    }

    const std::string* conn = find_header(req.head.headers, "connection");
    bool keep = req.head.version == "HTTP/1.1" && !(conn && has_token(*conn, "close")) && body.consumed &&
                !body.broken;
    keep = keep && !stopped.load();
    if (!c.write_all(answer_text(answer, req.head.method == "HEAD", !keep)) || !keep) return;
  }
}

}  // namespace

Res<RequestHead> parse_request_head(std::string_view head) {
  RequestHead out;
  size_t pos = 0;
  auto next_line = [&](std::string_view& line) {
    size_t nl = head.find('\n', pos);
    if (nl == std::string_view::npos) return false;
    line = head.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl + 1;
    return true;
  };
  std::string_view line;
  if (!next_line(line)) return fail("no request line");
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return fail("bad request line");
  std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                   version = line.substr(sp2 + 1);
  if (method.empty()) return fail("empty method");
  for (unsigned char ch : method)
    if (!is_tchar(ch)) return fail("bad method");
  if (target.empty()) return fail("empty target");
  for (unsigned char ch : target)
    if (ch <= 0x20 || ch == 0x7F) return fail("bad target");
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return fail("unsupported version");
  out.method = method;
  out.target = target;
  out.version = version;
  for (;;) {
    if (!next_line(line)) return fail("head not terminated");
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') return fail("folded header");
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return fail("bad header");
    std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
    for (unsigned char ch : name)
      if (!is_tchar(ch)) return fail("bad header name");
    for (unsigned char ch : value)
      if ((ch < 0x20 && ch != '\t') || ch == 0x7F) return fail("bad header value");
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    out.headers.emplace_back(std::string(name), std::string(value));
  }
  if (pos != head.size()) return fail("bytes after the head");
  return out;
}

const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return &v;
  return nullptr;
}

bool header_ok(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (unsigned char ch : name)
    if (!is_tchar(ch)) return false;
  for (unsigned char ch : value)
    if ((ch < 0x20 && ch != '\t') || ch > 0x7E) return false;
  return true;
}

HttpListener::HttpListener(int fd, int wake_read, int wake_write, uint16_t port)
    : fd_(fd), wake_read_(wake_read), wake_write_(wake_write), port_(port) {}

HttpListener::~HttpListener() {
  ::close(fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

Res<std::unique_ptr<HttpListener>> HttpListener::bind(const std::string& host, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return fail("invalid address");
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(os_error_text(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return fail(os_error_text(err));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    return fail(os_error_text(err));
  }
  return std::unique_ptr<HttpListener>(new HttpListener(fd, wake[0], wake[1], ntohs(addr.sin_port)));
}

void HttpListener::serve(const std::function<Handler()>& make_handler, const std::string& thread_name) {
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    int one = 1;
    ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    try {
      std::thread([conn, handler = make_handler(), thread_name, stopped = stopped_] {
        skarnel::install_signal_stack();
        name_thread(thread_name);
        connection_loop(conn, handler, *stopped);
      }).detach();
    } catch (const std::system_error&) {
      ::close(conn);  // no thread: the connection is dropped unanswered
    }
  }
}

void HttpListener::unblock() {
  stopped_->store(true);
  char b = 1;
  (void)!::write(wake_write_, &b, 1);
}

}  // namespace tolvenar::api
