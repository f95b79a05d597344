/*
 * Wraps libcrypto calls in functions that take and return byte strings. The encoders build on one
 * another: random_urlsafe feeds base64url, which rewrites the output of base64_std. Bad input to
 * the decoder comes back as an error text, while a failing random source throws.
 */
#include "auth/crypto.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

namespace tolvenar::auth {

std::string sha256(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

std::string base64_std(std::string_view bytes) {
  // Each started group of three bytes takes four characters, so 16 bytes need 4 * (18 / 3) = 24.
  // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string base64url(std::string_view bytes) {
  std::string s = base64_std(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return s;
}

std::expected<std::string, std::string> base64url_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  // A single leftover character carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::unexpected(fmt::format("Invalid input length: {}", text.size()));
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    int v = value(text[i]);
    if (v < 0) return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", int(uint8_t(text[i])), i));
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((acc >> bits) & 0xFF));
    }
  }
  // "YQ" decodes to "a" with four zero bits left over; "YR" leaves 0001 and is refused, so one
  // byte string has just one accepted spelling.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return std::unexpected(
        fmt::format("Invalid last symbol {}, offset {}.", int(uint8_t(text.back())), text.size() - 1));
  return out;
}

std::string random_urlsafe(size_t n) {
  std::vector<unsigned char> b(n);
  if (RAND_bytes(b.data(), static_cast<int>(n)) != 1) throw std::runtime_error("secure random source failed");
  return base64url(std::string_view(reinterpret_cast<char*>(b.data()), n));
}

}  // namespace tolvenar::auth
