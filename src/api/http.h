// A small HTTP/1.1 server on POSIX sockets for the local API: one listening socket and one
// polling thread that accepts, caps the open connections (the longest waiting one gives way to a
// new one, else the body that has been coming for longest; when every connection is in a request
// past its body the new one is closed) and reads each request head (at most 16 KiB within 10 s,
// or 10 s idle after an answer) without a thread of its own. A complete head gets a thread that
// hands the request to the handler with a body reader (Content-Length or chunked, "100 Continue"
// sent when the body is first read, a body that stalls for 10 s or has not come within 10 s and a
// second per 64 KiB ends the connection) and writes the answer; a kept-alive connection whose
// next head does not follow at once goes back to the polling thread.
//
// Thread-safe: `HttpListener::unblock` may be called from any thread while `serve` runs.
#pragma once

#include <atomic>
#include <chrono>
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
inline constexpr int kBodyStallSeconds = 10;
// Bytes per second a body must average beyond its first 10 s.
inline constexpr uint64_t kBodyMinRate = 64 * 1024;

struct ConnectionLimits {
  size_t max_open = 256;
  std::chrono::milliseconds head{10'000};  // for the head of a new connection
  std::chrono::milliseconds idle{10'000};  // from an answer to the end of the next head
};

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
  // Reads the body: at most `limit` bytes and one more, so the caller can tell a body above its
  // limit however it is framed (one length, one chunk or many). Fails when the peer stalls, goes
  // away or sends a body that breaks the framing. REQUIRES: called at most once.
  std::function<Res<std::string>(size_t limit)> read_body;
};

struct ChunkedBody {
  std::string data;
  bool complete = false;  // the last chunk and the trailers were read
};
// Decodes a chunked body from the front of `buf`, taking what it reads out of it; `more` appends
// bytes to `buf` and gives false when none will come. Keeps at most `limit` bytes and one more
// (then `complete` is false and the rest stays unread), whatever the chunk sizes say. Fails on
// broken framing, on chunk extensions and trailers of more than kMaxHead bytes together, and
// when `more` gives up.
Res<ChunkedBody> decode_chunked(std::string& buf, const std::function<bool()>& more, size_t limit);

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
  static Res<std::unique_ptr<HttpListener>> bind(const std::string& host, uint16_t port,
                                                 ConnectionLimits limits = {});
  ~HttpListener();

  uint16_t port() const { return port_; }
  // Accepts and reads heads until unblock(); each complete head gets a detached thread named
  // `thread_name` that calls `make_handler()`'s result. After unblock() a connection finishes
  // the request it is in and takes no further one. `note` gets a line when connections are
  // closed for the cap, at most once a minute.
  void serve(const std::function<Handler()>& make_handler, const std::string& thread_name,
             const std::function<void(const std::string&)>& note = {});
  void unblock();

  struct Shared;

 private:
  HttpListener(int fd, uint16_t port, std::shared_ptr<Shared> shared);
  int fd_;
  uint16_t port_;
  // Shared with the request threads, which outlive the listener.
  std::shared_ptr<Shared> shared_;
};

}  // namespace tolvenar::api
