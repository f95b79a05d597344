// The loopback redirect listener of one browser flow: sockets on 127.0.0.1 (and ::1 when it can
// be bound), the wait for the one request that carries the sign-in result, the self-closing
// result pages with their content security policy, and the test mode that follows a loopback
// test server's redirect itself instead of opening a browser.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/records.h"
#include "base/lang.h"

namespace tolvenar::auth {

using QueryMap = std::map<std::string, std::string>;

struct ResultPage {
  std::string html, csp;
};
ResultPage result_page_html(bool error_page);
// "sha256-" and the standard base64 of the text's SHA-256.
std::string csp_hash(std::string_view text);

QueryMap parse_query_pairs(std::string_view query);
std::string form_decode(std::string_view text);

inline constexpr std::chrono::seconds kConnectionLimit{5};
inline constexpr size_t kMaxRequestLine = 64 * 1024;

// Reads one request head from `read` (a read(2)-like source: bytes, 0 at the end, <0 on error)
// and gives its request target; none when the head is unusable (read error, a line that is not
// UTF-8, or longer than 64 KiB).
std::optional<std::string> read_request_target(const std::function<long(char*, size_t)>& read);

class RedirectListener {
 public:
  ~RedirectListener();
  RedirectListener(const RedirectListener&) = delete;
  RedirectListener& operator=(const RedirectListener&) = delete;

  // Binds 127.0.0.1 on `port` (any free port when none or when it is busy), then ::1 alike.
  static std::expected<std::unique_ptr<RedirectListener>, AuthError> bind(std::optional<uint16_t> port);

  std::string redirect_uri() const;
  uint16_t port() const { return port_; }
  // Waits for the redirect; closes every socket on return.
  std::expected<QueryMap, AuthError> wait(std::chrono::milliseconds limit,
                                          const std::function<bool()>& cancelled);

 private:
  RedirectListener() = default;
  // A result when this connection carried the redirect.
  std::optional<QueryMap> handle(int fd);
  void close_all();

  std::vector<int> sockets_;
  ResultPage success_, error_;
  uint16_t port_ = 0;
};

// Test mode: a loopback http authority and TOLVENAR_AUTH_AUTO_FOLLOW set.
bool with_auto_follow(const AuthConfig& c, const EnvFn& env = process_env);
// Requests the authorize address, takes its "location" and requests that on 127.0.0.1 in a thread
// of its own; none, or the error text.
std::optional<std::string> auto_follow_redirect(const std::string& address);

}  // namespace tolvenar::auth
