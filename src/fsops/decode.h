// Request parts of the raw-body commands: header values and body content.
// Thread-safe: stateless.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/text.h"
#include "skarnel/common/json.h"

namespace tolvenar::fsops {

// The body of a raw-body call: parsed JSON or the raw bytes.
using RequestBody = std::variant<skarnel::json::Json, std::string>;
// Request headers (names compared without regard to ASCII case).
using RequestHeaders = std::map<std::string, std::string>;

// Every byte visible ASCII (0x20..0x7E) or a tab; an empty value is usable.
bool header_value_usable(std::string_view value);

// The value of header `name` when present and usable.
std::optional<std::string> usable_header(const RequestHeaders& headers, std::string_view name);
bool has_header(const RequestHeaders& headers, std::string_view name);

// "%" plus two hex digits becomes that byte; everything else passes ("+" stays "+"). Fails with
// "Ungültiger Pfad." / "Invalid path." for a bad escape or "%00" and "Pfad ist kein gültiges UTF-8." /
// "Path isn't valid UTF-8." when the result is not UTF-8.
Res<std::string> percent_decode_text(std::string_view value);
inline Res<std::string> decode_header_value(std::string_view value) { return percent_decode_text(value); }

// The content bytes: raw bytes as they are; a JSON array of integers 0..255; a JSON object whose
// member "text" is a string (its UTF-8 bytes). Anything else: none (the caller names the error).
std::optional<std::string> request_body_bytes(const RequestBody& body);

}  // namespace tolvenar::fsops
