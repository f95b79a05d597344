// A blocking HTTP client on libcurl: one handle per request, an overall time limit, TLS
// verification on, redirects never followed (a 3xx comes back as the answer), statuses of 400 and
// more handed back as answers. Only http and https addresses. Thread-safe: requests share nothing.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tolvenar::http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{30000};
};

struct Response {
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names; of repeated names the last
  std::string body;
};

// The answer, or the client's error text when no complete answer came (connection, TLS, time limit).
std::expected<Response, std::string> send(const Request& request);

}  // namespace tolvenar::http
