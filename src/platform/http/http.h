// A blocking HTTP client on libcurl: one handle and one connection per request (nothing reused,
// no cookies kept), an overall time limit, TLS verification on, redirects never followed (a 3xx
// comes back as the answer), statuses of 400 and more handed back as answers, a cap on the body.
// Only http and https addresses. The method and headers go out as given: callers check them.
// Thread-safe: requests share nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tolvenar::http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in order; an empty value is sent empty
  std::string body;                                          // sent unless empty with GET or HEAD
  std::chrono::milliseconds timeout{30000};
  size_t max_body = SIZE_MAX;  // a longer answer body fails the request
};

struct Response {
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names; of repeated names the last
  // Every header line of the final answer in order: lower-case name, value without the blanks
  // around it, bytes as they came.
  std::vector<std::pair<std::string, std::string>> header_list;
  std::string body;
};

// The answer, or the client's error text when no complete answer came (connection, TLS, time limit).
std::expected<Response, std::string> send(const Request& request);

}  // namespace tolvenar::http
