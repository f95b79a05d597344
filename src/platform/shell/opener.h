// The platform's opener: hands an address or a file to the desktop's default handler through
// GIO, which reports a scheme or type without a handler as a failure. Paths go as file URIs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::shell {

// `target` is a path when it begins with "/", else an address passed on unchanged. None on
// success, else GIO's error text.
std::optional<std::string> open_with_default_handler(std::string_view target);

}  // namespace tolvenar::shell
