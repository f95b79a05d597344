// The platform's opener: hands an address or a file to the desktop's default handler through
// GIO, which reports a scheme or type without a handler as a failure (paths go as file URIs);
// or, when a program is set, starts that program with an argument vector (no shell), not waited
// for. It also shows a file
// selected in the file manager (org.freedesktop.FileManager1 on the session bus), or opens the
// folder that holds it when no file manager answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::shell {

// Each part can be replaced (tests record what the opener was asked).
struct Opener {
  // Started with the target as its only argument; none: GIO's default handler.
  std::optional<std::string> program{};
  std::optional<std::string>
      session_bus{};  // address of the bus of the file manager; the session bus when none

  // None on success, else the system's error text.
  std::optional<std::string> open(std::string_view target) const;
  // Shows the item at the absolute `path` selected in its folder; none on success, else the
  // error text of opening the folder.
  std::optional<std::string> reveal(std::string_view path) const;
};

// Opener{}.open(target).
std::optional<std::string> open_with_default_handler(std::string_view target);

}  // namespace tolvenar::shell
