// A small HTTP/1.1 server on POSIX sockets for the local API: one listening socket, an accept
// loop that can be woken to stop, and one thread per connection that reads request heads (at
// most 16 KiB within 10 s), hands each request to the handler with a body reader (Content-Length
// or chunked, "100 Continue" sent when the body is first read, a body that stalls for 10 s ends
// the connection), and writes one answer per request. Keep-alive while the body was read whole.
//
// Thread-safe: `HttpListener::unblock` may be called from any thread while `serve` runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"

namespace tolvenar::api {

inline constexpr size_t kMaxHead = 16 * 1024;
inline constexpr int kHeadSeconds = 10;
inline constexpr int kBodyStallSeconds = 10;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The parsed request line and headers.
struct RequestHead {
  std::string method, target, version;
  HeaderList headers;  // in the order received, names as sent
};

// Parses a request head up to and including its blank line. Errors name the fault.
Res<RequestHead> parse_request_head(std::string_view head);

// The value of the first header named `name` (ASCII case ignored).
const std::string* find_header(const HeaderList& headers, std::string_view name);

class Connection;

struct HttpRequest {
  RequestHead head;
  // Reads the body: at most `max` bytes. Fails when the peer stalls, goes away or sends a body
  // that breaks the framing. REQUIRES: called at most once.
  std::function<Res<std::string>(size_t max)> read_body;
};

struct HttpAnswer {
  uint16_t status = 200;
  HeaderList headers;  // written in order; Content-Length is added
  std::string body;
};

// A header that may be written: a token name and a value of visible ASCII, blank and tab.
bool header_ok(std::string_view name, std::string_view value);

class HttpListener {
 public:
  using Handler = std::function<HttpAnswer(HttpRequest&)>;
  // Binds host:port (numeric IPv4 host). The error is the system's text.
  static Res<std::unique_ptr<HttpListener>> bind(const std::string& host, uint16_t port);
  ~HttpListener();

  uint16_t port() const { return port_; }
  // Accepts until unblock(); each connection gets a detached thread named `thread_name` that
  // calls `make_handler()`'s result per request. After unblock() a connection finishes the
  // request it is in and takes no further one.
  void serve(const std::function<Handler()>& make_handler, const std::string& thread_name);
  void unblock();

 private:
  HttpListener(int fd, int wake_read, int wake_write, uint16_t port);
  int fd_, wake_read_, wake_write_;
  uint16_t port_;
  // Shared with the connection threads, which outlive the listener.
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tolvenar::api
