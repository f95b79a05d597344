// Byte and text helpers of the local API: Unicode trimming and cutting by characters, lowercase
// hex, Base64, SHA-256, the system's secure random bytes and the API's UTC time text.
// Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/emitter.h"

namespace tolvenar::api {

// Without the Unicode white space (the White_Space property) at both ends. Bytes that are not
// UTF-8 count as text, never as space.
std::string_view trim_unicode(std::string_view s);

// The first `n` characters (code points) of UTF-8 text.
std::string cut_chars(std::string_view s, size_t n);

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// Appends each byte as two lowercase hexadecimal digits.
void hex_append(std::string_view bytes, std::string& out);

// SHA-256 over the token's bytes as 64 lowercase hexadecimal digits.
std::string token_hash(std::string_view token);

// RFC 4648 Base64: standard alphabet with "=" padding, and the URL-safe alphabet without padding.
std::string base64_standard(std::string_view bytes);
std::string base64_url(std::string_view bytes);

// `n` bytes from the system's cryptographically secure generator. Throws std::system_error when
// the system cannot give them (the caller's lock is then marked broken).
std::string secure_random(size_t n);

// "2026-03-05T07:04:09Z" for whole seconds since 1970 (negative counts as 0).
std::string format_api_time(int64_t unix_seconds);
// The current time of `clock` in that form.
std::string api_timestamp(const Clock& clock = Clock::system());

}  // namespace tolvenar::api
