// Digest, random and base64 helpers of the sign-in (OpenSSL libcrypto underneath).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tolvenar::auth {

std::string sha256(std::string_view bytes);
// Standard alphabet with "=" padding.
std::string base64_std(std::string_view bytes);
// URL-safe alphabet without padding.
std::string base64url(std::string_view bytes);
// Strict URL-safe decoding without padding: the spare bits of the last character must be zero.
std::expected<std::string, std::string> base64url_decode(std::string_view text);
// `n` bytes of the system's secure generator as base64url (48 → 64 characters, 16 → 22).
std::string random_urlsafe(size_t n);

}  // namespace tolvenar::auth
