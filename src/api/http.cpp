#include "api/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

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

// One accepted connection: buffered reading with deadlines, whole answers written. The socket is
// non-blocking; the request threads wait in poll().
class Conn {
 public:
  Conn(int fd, std::shared_ptr<std::atomic<size_t>> open) : fd_(fd), open_(std::move(open)) { ++*open_; }
  ~Conn() {
    ::close(fd_);
    --*open_;
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  int fd() const { return fd_; }

  // Unread request bytes would make close() reset the connection and could destroy the answer
  // before the peer read it: stop sending and drain briefly. Blocks up to 2 s.
  void drain() {
    ::shutdown(fd_, SHUT_WR);
    auto until = SteadyClock::now() + std::chrono::seconds(2);
    size_t drained = 0;
    buf.clear();
    while (drained < kDrainBytes && fill(until)) {
      drained += buf.size();
      buf.clear();
    }
  }

  // Appends what arrives before `deadline`; false on end, error or time-out (`eof` tells).
  bool fill(SteadyClock::time_point deadline) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      switch (read_now()) {
        case Read::kSome:
          return true;
        case Read::kNone:
          continue;
        case Read::kEnd:
          return false;
      }
    }
  }
  // A body must keep coming: each read within 10 s, and the whole of it within 10 s and a second
  // per 64 KiB received, which a client sending at any usable rate never reaches.
  void start_body() {
    body_start_ = SteadyClock::now();
    body_from_ = received_;
  }
  bool fill_body() {
    auto whole = body_start_ + std::chrono::seconds(kBodyStallSeconds) +
                 std::chrono::milliseconds((received_ - body_from_) * 1000 / kBodyMinRate);
    return fill(std::min(SteadyClock::now() + std::chrono::seconds(kBodyStallSeconds), whole));
  }

  enum class Read { kSome, kNone, kEnd };
  // One recv without waiting.
  Read read_now() {
    for (;;) {
      char tmp[16384];
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::kNone;
      if (n <= 0) {
        eof = true;
        return Read::kEnd;
      }
      buf.append(tmp, static_cast<size_t>(n));
      received_ += static_cast<uint64_t>(n);
      return Read::kSome;
    }
  }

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

  static constexpr size_t kDrainBytes = 16u << 20;
  std::string buf;  // received, not yet consumed
  bool eof = false;
  // Polling thread only: when the wait for the next head ends, and the bytes thrown away while
  // draining after a refusal.
  SteadyClock::time_point deadline;
  SteadyClock::time_point waiting_since;  // when it began to wait for its head
  bool draining = false;
  size_t drained = 0;
  size_t scanned = 0;  // bytes of `buf` already searched for the end of the head

 private:
  int fd_;
  std::shared_ptr<std::atomic<size_t>> open_;
  uint64_t received_ = 0;  // bytes received in all
  SteadyClock::time_point body_start_;
  uint64_t body_from_ = 0;  // `received_` when the body began
};

// The body of one request, read on demand.
struct BodyState {
  enum class Kind { kNone, kLength, kChunked } kind = Kind::kNone;
  uint64_t length = 0;
  bool expect_continue = false;
  bool consumed = true;  // the whole body was read, so the connection can carry another request
  bool broken = false;   // the framing failed or the peer stalled
};

Res<std::string> read_length(Conn& c, BodyState& b, size_t limit) {
  size_t max = limit + 1;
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

// Takes one line (without its line end) from the buffer, asking for more as needed. The length
// limit holds however the bytes were cut into reads.
Res<std::string> take_line(std::string& buf, const std::function<bool()>& more) {
  constexpr size_t kMaxLine = 4096;
  size_t nl;
  while ((nl = buf.find('\n')) == std::string::npos)
    if (buf.size() > kMaxLine || !more()) return fail("bad chunk line");
  if (nl > kMaxLine) return fail("bad chunk line");
  std::string line = buf.substr(0, nl);
  buf.erase(0, nl + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'f') return (ch | 0x20) - 'a' + 10;
  return -1;
}

}  // namespace

Res<ChunkedBody> decode_chunked(std::string& buf, const std::function<bool()>& more, size_t limit) {
  ChunkedBody out;
  const size_t max = limit + 1;
  // Extensions and trailers are read and thrown away, together no more than a head may hold.
  size_t fields = 0;
  for (;;) {
    auto line = take_line(buf, more);
    if (!line) return fail(line.error());
    uint64_t size = 0;
    size_t i = 0;
    // A size beyond 64 bits is beyond every limit: it saturates, and the body counts as too large
    // once the limit and one byte of it have come, as in any other framing.
    for (int d; i < line->size() && (d = hex_value((*line)[i])) >= 0; ++i)
      size = size > (UINT64_MAX >> 4) ? UINT64_MAX : size * 16 + static_cast<unsigned>(d);
    if (i == 0 || (i < line->size() && (*line)[i] != ';' && (*line)[i] != ' ' && (*line)[i] != '\t'))
      return fail("bad chunk size");
    if ((fields += line->size() - i) > kMaxHead) return fail("chunk extensions too long");
    if (size == 0) {
      for (;;) {  // trailers up to the blank line
        auto t = take_line(buf, more);
        if (!t) return fail(t.error());
        if (t->empty()) break;
        if ((fields += t->size()) > kMaxHead) return fail("trailers too long");
      }
      out.complete = true;
      return out;
    }
    while (size > 0) {
      if (out.data.size() >= max) return out;  // over the limit: the rest stays unread
      if (buf.empty() && !more()) return fail("body not received");
      size_t take = std::min<uint64_t>({size, buf.size(), max - out.data.size()});
      out.data.append(buf, 0, take);
      buf.erase(0, take);
      size -= take;
    }
    // A chunk that ends exactly at the limit and one byte is over it as well: nothing after it is read.
    if (out.data.size() >= max) return out;
    auto end = take_line(buf, more);
    if (!end) return fail(end.error());
    if (!end->empty()) return fail("bad chunk end");
  }
}

namespace {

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

std::string refusal_text(uint16_t status) { return answer_text(HttpAnswer{status, {}, {}}, false, true); }

// How long a request thread waits for the next head of a kept-alive connection before it hands
// the connection back to the polling thread: clients that send at once keep their thread.
constexpr auto kNextHeadGrace = std::chrono::milliseconds(50);

}  // namespace

// What the polling thread and the request threads share; lives as long as any of them.
struct HttpListener::Shared {
  explicit Shared(ConnectionLimits l) : limits(l) {}
  ~Shared() {
    ::close(wake_read);
    ::close(wake_write);
  }
  const ConnectionLimits limits;
  int wake_read = -1, wake_write = -1;
  std::atomic<bool> stopped{false};
  std::shared_ptr<std::atomic<size_t>> open = std::make_shared<std::atomic<size_t>>(0);
  std::mutex mu;
  std::vector<std::unique_ptr<Conn>> returned;  // guarded by mu: kept-alive connections to poll again
  bool polling = true;                          // guarded by mu: false once serve() has ended

  void wake() {
    char b = 1;
    (void)!::write(wake_write, &b, 1);
  }
  // Requests with a body not read to its end yet, with when their head came: from the head on,
  // since a handler may take its time before it reads the body; guarded by bodies_mu. An entry is
  // removed before its connection goes, so the polling thread may shut its socket down.
  std::mutex bodies_mu;
  std::unordered_map<Conn*, SteadyClock::time_point> bodies;

  // When the body that has been coming for longest began, if any is.
  std::optional<SteadyClock::time_point> oldest_body_began() {
    std::lock_guard lk(bodies_mu);
    std::optional<SteadyClock::time_point> oldest;
    for (const auto& [c, began] : bodies)
      if (!oldest || began < *oldest) oldest = began;
    return oldest;
  }

  // Ends the request whose body has been waited for longest (its reader sees the end and gives
  // up), to make room for a new connection at the cap. False when no request waits for its body.
  bool end_oldest_body() {
    std::lock_guard lk(bodies_mu);
    auto oldest = bodies.end();
    for (auto it = bodies.begin(); it != bodies.end(); ++it)
      if (oldest == bodies.end() || it->second < oldest->second) oldest = it;
    if (oldest == bodies.end()) return false;
    ::shutdown(oldest->first->fd(), SHUT_RDWR);
    bodies.erase(oldest);
    return true;
  }

  void give_back(std::unique_ptr<Conn> c) {
    {
      std::lock_guard lk(mu);
      if (!polling || c->eof) return;  // closed as `c` goes
      returned.push_back(std::move(c));
    }
    wake();
  }
};

namespace {

// Requests on one connection whose head is complete in `c.buf`, on its own thread, until the
// connection closes or its next head does not follow at once.
void serve_requests(std::unique_ptr<Conn> c, RequestHead head, const HttpListener::Handler& handler,
                    const std::shared_ptr<HttpListener::Shared>& shared) {
  const std::atomic<bool>& stopped = shared->stopped;
  for (;;) {
    BodyState body;
    const std::string* te = find_header(head.headers, "transfer-encoding");
    const std::string* cl = find_header(head.headers, "content-length");
    auto refuse = [&](uint16_t status) {
      (void)c->write_all(refusal_text(status));
      c->drain();
    };
    if (te) {
      // Only "chunked" is understood; a length beside it could smuggle a second request.
      if (cl || !iequals(*te, "chunked")) return refuse(cl ? 400 : 501);
      body.kind = BodyState::Kind::kChunked;
    } else if (cl) {
      // A length beyond 64 bits saturates: the body is read up to the limit and found too large.
      uint64_t n = 0;
      if (cl->empty()) return refuse(400);
      for (char ch : *cl) {
        if (ch < '0' || ch > '9') return refuse(400);
        n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + static_cast<unsigned>(ch - '0');
      }
      for (size_t i = 0; i < head.headers.size(); ++i)  // repeated lengths must agree
        if (iequals(head.headers[i].first, "content-length") && head.headers[i].second != *cl)
          return refuse(400);
      body.kind = n > 0 ? BodyState::Kind::kLength : BodyState::Kind::kNone;
      body.length = n;
    }
    body.consumed = body.kind == BodyState::Kind::kNone;
    const std::string* expect = find_header(head.headers, "expect");
    body.expect_continue = expect && iequals(*expect, "100-continue") && head.version == "HTTP/1.1";
    bool started = false;
    // Until its body is read, a request counts as one that may give way at the cap.
    struct InBody {
      HttpListener::Shared& sh;
      Conn* c;
      bool on = false;
      void leave() {
        if (!on) return;
        std::lock_guard lk(sh.bodies_mu);
        sh.bodies.erase(c);
        on = false;
      }
      ~InBody() { leave(); }
    } in_body{*shared, c.get()};
    if (body.kind != BodyState::Kind::kNone) {
      std::lock_guard lk(shared->bodies_mu);
      shared->bodies.emplace(c.get(), SteadyClock::now());
      in_body.on = true;
    }

    HttpRequest req;
    req.head = std::move(head);
    req.read_body = [&](size_t limit) -> Res<std::string> {
      if (started || body.kind == BodyState::Kind::kNone) return std::string();
      started = true;
      c->start_body();
      struct Done {
        InBody& in_body;
        ~Done() { in_body.leave(); }
      } done{in_body};
      if (body.expect_continue && c->buf.empty() && !c->write_all("HTTP/1.1 100 Continue\r\n\r\n")) {
        body.broken = true;
        return fail("peer gone");
      }
      if (body.kind == BodyState::Kind::kLength) return read_length(*c, body, limit);
      body.consumed = false;
      auto chunked = decode_chunked(
          c->buf, [&] { return c->fill_body(); }, limit);
      if (!chunked) {
        body.broken = true;
        return fail(chunked.error());
      }
      body.consumed = chunked->complete;
      return std::move(chunked->data);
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
    if (!c->write_all(answer_text(answer, req.head.method == "HEAD", !keep))) return;
    if (!keep) return c->drain();

    // The next head: on this thread when it follows at once, else the polling thread waits for it.
    c->deadline = SteadyClock::now() + shared->limits.idle;
    auto until = SteadyClock::now() + kNextHeadGrace;
    size_t end;
    while ((end = head_end(c->buf)) == std::string::npos && c->buf.size() <= kMaxHead && c->fill(until)) {
    }
    if (stopped.load()) return;
    auto next = end == std::string::npos || end > kMaxHead
                    ? Res<RequestHead>(fail("incomplete"))
                    : parse_request_head(std::string_view(c->buf).substr(0, end));
    in_body.leave();
    if (!next) return shared->give_back(std::move(c));  // the polling thread refuses or waits
    c->buf.erase(0, end);
    head = std::move(*next);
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

HttpListener::HttpListener(int fd, uint16_t port, std::shared_ptr<Shared> shared)
    : fd_(fd), port_(port), shared_(std::move(shared)) {}

HttpListener::~HttpListener() { ::close(fd_); }

Res<std::unique_ptr<HttpListener>> HttpListener::bind(const std::string& host, uint16_t port,
                                                      ConnectionLimits limits) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return fail("invalid address");
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
  auto shared = std::make_shared<Shared>(limits);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    return fail(os_error_text(err));
  }
  shared->wake_read = wake[0];
  shared->wake_write = wake[1];
  return std::unique_ptr<HttpListener>(new HttpListener(fd, ntohs(addr.sin_port), std::move(shared)));
}

void HttpListener::serve(const std::function<Handler()>& make_handler, const std::string& thread_name,
                         const std::function<void(const std::string&)>& note) {
  Shared& sh = *shared_;
  const ConnectionLimits& limits = sh.limits;
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return;
  auto watch = [&](int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    return ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0;
  };
  watch(fd_);
  watch(sh.wake_read);
  std::unordered_map<int, std::unique_ptr<Conn>> waiting;  // connections without a thread, by socket

  // Connections closed for the cap, reported at most once a minute.
  size_t capped = 0;
  std::optional<SteadyClock::time_point> noted;
  auto count_capped = [&] {
    ++capped;
    auto now = SteadyClock::now();
    if (noted && now - *noted < std::chrono::minutes(1)) return;
    if (note)
      note(fmt::format("[api] Grenze von {} offenen Verbindungen erreicht, {} Verbindung(en) geschlossen",
                       limits.max_open, capped));
    noted = now;
    capped = 0;
  };
  auto drop = [&](int fd) { waiting.erase(fd); };  // closes it
  auto refuse = [&](Conn& c, uint16_t status) {
    // Small enough for the socket buffer; unread bytes are thrown away before the close.
    std::string text = refusal_text(status);
    (void)!::send(c.fd(), text.data(), text.size(), MSG_NOSIGNAL);
    ::shutdown(c.fd(), SHUT_WR);
    c.buf.clear();
    c.draining = true;
    c.deadline = SteadyClock::now() + std::chrono::seconds(2);
  };
  // Reads what has arrived; a complete head goes to a thread of its own.
  auto progress = [&](int fd) {
    auto it = waiting.find(fd);
    if (it == waiting.end()) return;
    Conn& c = *it->second;
    for (;;) {
      if (c.draining) {
        c.buf.clear();
        if (c.drained >= Conn::kDrainBytes) return drop(fd);
      } else if (c.buf.size() > kMaxHead + 1) {
        break;
      }
      size_t before = c.buf.size();
      auto r = c.read_now();
      if (r == Conn::Read::kEnd) return drop(fd);
      if (r == Conn::Read::kNone) break;
      c.drained += c.draining ? c.buf.size() - before : 0;
    }
    if (c.draining) return;
    // Only the new bytes are searched, so a head sent a byte at a time costs no more than one.
    size_t from = c.scanned > 3 ? c.scanned - 3 : 0;
    size_t end = head_end(std::string_view(c.buf).substr(from));
    if (end != std::string::npos) end += from;
    c.scanned = c.buf.size();
    if (end == std::string::npos) {
      if (c.buf.size() > kMaxHead) refuse(c, 431);
      return;
    }
    if (end > kMaxHead) return refuse(c, 431);
    auto head = parse_request_head(std::string_view(c.buf).substr(0, end));
    if (!head) return refuse(c, 400);
    if (sh.stopped.load()) return drop(fd);
    c.buf.erase(0, end);
    c.scanned = 0;
    ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
    std::unique_ptr<Conn> taken = std::move(it->second);
    waiting.erase(it);
    try {
      std::thread([c = std::move(taken), head = std::move(*head), handler = make_handler(), thread_name,
                   shared = shared_]() mutable {
        skarnel::install_signal_stack();
        name_thread(thread_name);
        serve_requests(std::move(c), std::move(head), handler, shared);
      }).detach();
    } catch (const std::system_error&) {
      // No thread: the request is dropped unanswered (the lambda took the connection and closed it).
    }
  };
  auto add = [&](std::unique_ptr<Conn> c, SteadyClock::time_point deadline) {
    int fd = c->fd();
    c->deadline = deadline;
    c->waiting_since = SteadyClock::now();
    if (!watch(fd)) return;  // closes it
    waiting.emplace(fd, std::move(c));
    progress(fd);
  };
  // Makes room for a new connection: the longest waiting one goes, one being refused first; false
  // when none waits, or none longer than a body still coming since `body_began` (a client just
  // arrived is not put out for a body that has trickled in for seconds). A head that has arrived
  // unread is served rather than thrown away with its connection.
  auto evict = [&](std::optional<SteadyClock::time_point> body_began) {
    for (;;) {
      auto victim = waiting.end();
      for (auto it = waiting.begin(); it != waiting.end(); ++it)
        if (victim == waiting.end() || it->second->draining > victim->second->draining ||
            (it->second->draining == victim->second->draining &&
             it->second->deadline < victim->second->deadline))
          victim = it;
      if (victim == waiting.end()) return false;
      if (!victim->second->draining && body_began && *body_began < victim->second->waiting_since)
        return false;
      int fd = victim->first;
      if (!victim->second->draining) progress(fd);
      if (auto it = waiting.find(fd); it != waiting.end()) {
        waiting.erase(it);
        return true;
      }
      if (sh.open->load() < limits.max_open) return true;  // it ended on its own
    }
  };

  epoll_event events[64];
  while (!sh.stopped.load()) {
    auto now = SteadyClock::now();
    int timeout = -1;
    for (auto it = waiting.begin(); it != waiting.end();) {
      Conn& c = *it->second;
      if (c.deadline <= now) {
        if (!c.draining && !c.buf.empty()) {
          refuse(c, 408);  // a head begun and not finished in time
        } else {
          it = waiting.erase(it);
          continue;
        }
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
      if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
      ++it;
    }
    int n = ::epoll_wait(ep, events, 64, timeout);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == sh.wake_read) {
        char b[64];
        while (::read(sh.wake_read, b, sizeof b) > 0) {
        }
        std::vector<std::unique_ptr<Conn>> back;
        {
          std::lock_guard lk(sh.mu);
          back.swap(sh.returned);
        }
        for (auto& c : back) {
          auto deadline = c->deadline;
          add(std::move(c), deadline);
        }
      } else if (fd == fd_) {
        // A batch at a time, so heads that arrive meanwhile are read between the batches.
        for (int batch = 0; batch < 32; ++batch) {
          int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (conn < 0) {
            if (errno == EMFILE || errno == ENFILE)
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;
          }
          if (sh.open->load() >= limits.max_open) {
            count_capped();
            // Whichever has been coming longest gives way: a connection without its head or the
            // slowest body, one that is coming still after the others began.
            if (!evict(sh.oldest_body_began()) && !sh.end_oldest_body() && !evict(std::nullopt)) {
              ::close(conn);  // every connection is in a request past its body
              continue;
            }
          }
          int one = 1;
          ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          add(std::make_unique<Conn>(conn, sh.open), SteadyClock::now() + limits.head);
        }
      } else {
        progress(fd);
      }
    }
  }
  {
    std::lock_guard lk(sh.mu);
    sh.polling = false;
    sh.returned.clear();
  }
  waiting.clear();
  ::close(ep);
}

void HttpListener::unblock() {
  shared_->stopped.store(true);
  shared_->wake();
}

}  // namespace tolvenar::api
