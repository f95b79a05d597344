// The platform's opener: hands an address or file to the desktop's default handler
// ("xdg-open"), started with an argument vector (no shell), not waited for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::shell {

// None on success, else the system's error text.
std::optional<std::string> open_with_default_handler(std::string_view target);

}  // namespace tolvenar::shell
