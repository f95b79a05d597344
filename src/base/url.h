#pragma once

#include <string_view>

namespace tolvenar {

// A plain-http address on this machine: "http://127.0.0.1:", "http://localhost:" or
// "http://[::1]:", a port, then nothing or a path. Tokens may travel to it unencrypted.
bool is_loopback_http_url(std::string_view url);

}  // namespace tolvenar
