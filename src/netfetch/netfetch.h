// HTTP requests on behalf of the front end (`net_fetch`): one request per call on a fresh
// connection, http and https only, no credentials in the address, no redirects followed, every
// status an answer, at most 5 MiB of body, 30 seconds in all; the answer (`NetResponse`) with the
// final response's headers in order and the body as text or base64. Methods and header names
// must be tokens and values free of CR, LF and NUL, so no input can add header lines or bend the
// request line. Uses the platform's HTTP client and the `NetRequest` record. Thread-safe:
// calls share nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "fsops/batch_records.h"
#include "skarnel/common/json.h"

namespace tolvenar::netfetch {

struct NetResponse {
  uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool base64 = false;
};

// {"status","headers","body","base64"}, keys in this order.
void write_json(skarnel::json::Writer& w, const NetResponse& r);

inline constexpr size_t kMaxBody = 5242880;

struct FetchLimits {
  std::chrono::milliseconds timeout{30000};
  size_t max_body = kMaxBody;
};

// RFC 9110 token: one or more of ALPHA, DIGIT and !#$%&'*+-.^_`|~.
bool is_token(std::string_view s);

// Standard base64 (RFC 4648) with "=" padding.
std::string base64(std::string_view bytes);

// The refusals of the address, in order: "Nur http- und https-Adressen." / "Only http and https
// addresses.", then "Ungültige Adresse." / "Invalid address." for an empty authority or one
// holding "@".
Res<void> check_address(std::string_view url);

Res<NetResponse> net_fetch(const fsops::NetRequest& request, const FetchLimits& limits = {});

}  // namespace tolvenar::netfetch
