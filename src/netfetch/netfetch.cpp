/*
 * Checks a request in full before anything is sent, hands it to the HTTP client and reshapes the
 * answer for the front end. The gates run in order: address, method, then each header's name and
 * value; the first failure returns its text. On the way back, headers are filtered, and a body
 * that is not UTF-8 becomes base64 so that JSON can carry it.
 */
#include "netfetch/netfetch.h"

#include <algorithm>

#include "platform/http/http.h"

namespace tolvenar::netfetch {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower is undefined for negative char values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Visible ASCII or tab, as a header value must be to reach the front end.
bool shown_value(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

bool safe_value(std::string_view v) {
  // The explicit length keeps the NUL in the search set; a plain literal would end before it.
  return v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

void write_json(skarnel::json::Writer& w, const NetResponse& r) {
  w.begin_object().field("status", static_cast<uint32_t>(r.status)).key("headers").begin_array();
  // Pairs in an array, not object keys, so repeated names and their order survive.
  for (const auto& [name, value] : r.headers) w.begin_array().value(name).value(value).end_array();
  w.end_array().field("body", r.body).field("base64", r.base64).end_object();
}

bool is_token(std::string_view s) {
  constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kMarks.find(c) != std::string_view::npos;
  });
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes need 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v =
        uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
    // Cuts 24 bits into four 6-bit indexes from the top: "foo" gives 25, 38, 61, 47, which is
    // "Zm9v".
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  // One byte left over gives two characters and "==", two give three and "=".
  if (size_t rest = bytes.size() - i) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | (rest == 2 ? uint32_t(uint8_t(bytes[i + 1])) << 8 : 0);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Res<void> check_address(std::string_view url) {
  const std::string lower = ascii_lower(url);
  // Holds the prefix length to skip, with 0 for neither scheme.
  size_t scheme = lower.starts_with("https://") ? 8 : lower.starts_with("http://") ? 7 : 0;
  if (scheme == 0) return fail(tr("Nur http- und https-Adressen.", "Only http and https addresses."));
  std::string_view rest = std::string_view(lower).substr(scheme);
  // Ends at the first "/", "?" or "#", so an "@" later in the path is allowed.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos)
    return fail(tr("Ungültige Adresse.", "Invalid address."));
  return {};
}

Res<NetResponse> net_fetch(const fsops::NetRequest& request, const FetchLimits& limits) {
  if (auto ok = check_address(request.url); !ok) return fail(ok.error());
  http::Request out;
  out.url = request.url;
  // Only an absent method becomes GET; an empty one stays empty and fails the token check.
  out.method = request.method.value_or("GET");
  for (char& c : out.method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // The library would send these bytes as they are; refuse what would change the request's shape.
  if (!is_token(out.method)) return fail("invalid HTTP method");
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) return fail("invalid HTTP header name");
    if (!safe_value(value)) return fail("invalid HTTP header value");
  }
  out.headers = request.headers;
  out.body = request.body.value_or("");
  out.timeout = limits.timeout;
  out.max_body = limits.max_body;
  auto answer = http::send(out);
  if (!answer) return fail(answer.error());
  NetResponse r;
  r.status = static_cast<uint16_t>(answer->status);
  for (auto& [name, value] : answer->header_list)
    if (shown_value(value)) r.headers.emplace_back(std::move(name), std::move(value));
  // Decided before the next line may move the body away.
  r.base64 = !skarnel::json::is_utf8(answer->body);
  r.body = r.base64 ? base64(answer->body) : std::move(answer->body);
  return r;
}

}  // namespace tolvenar::netfetch
