#include "base/url.h"

namespace tolvenar {

bool is_loopback_http_url(std::string_view url) {
  for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
    if (!url.starts_with(prefix)) continue;
    // The port must follow, then only a path: "http://127.0.0.1:1@elsewhere" names another host.
    std::string_view rest = url.substr(prefix.size());
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    return digits >= 1 && digits <= 5 && (digits == rest.size() || rest[digits] == '/');
  }
  return false;
}

}  // namespace tolvenar
