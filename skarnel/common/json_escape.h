// The short escapes of JSON strings, shared by the engine's own JSON readers.
#pragma once

#include <optional>

namespace skarnel::json {

// The character a one-letter escape stands for (the letter after the backslash); none for 'u' and
// for letters that are no escape.
inline std::optional<char> short_escape(char letter) {
  switch (letter) {
    case '"':
    case '\\':
    case '/':
      return letter;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return std::nullopt;
  }
}

}  // namespace skarnel::json
