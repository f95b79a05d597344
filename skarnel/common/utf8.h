// UTF-8 checks, scalar decoding and encoding, and the quoted debug form of a text; one place for
// the whole code base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace skarnel::utf8 {

// Decodes the scalar value at s[i] (of n bytes) into cp and advances i; false when the bytes there
// are not valid UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
inline bool next_scalar(const uint8_t* s, size_t n, size_t& i, uint32_t& cp) {
  const uint8_t c = s[i];
  const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || len > n - i) return false;
  cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (s[i + k] & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += len;
  return true;
}

// Writes the encoding of scalar value c to out (room for 4 bytes); returns its length.
inline uint8_t encode(uint32_t c, uint8_t* out) {
  if (c < 0x80) {
    out[0] = uint8_t(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = uint8_t(0xC0 | (c >> 6));
    out[1] = uint8_t(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = uint8_t(0xE0 | (c >> 12));
    out[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
    out[2] = uint8_t(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = uint8_t(0xF0 | (c >> 18));
  out[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
  out[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
  out[3] = uint8_t(0x80 | (c & 0x3F));
  return 4;
}

inline bool is_valid(std::span<const uint8_t> s) {
  size_t i = 0;
  uint32_t cp;
  while (i < s.size())
    if (!next_scalar(s.data(), s.size(), i, cp)) return false;
  return true;
}

inline bool is_valid(std::string_view s) {
  return is_valid(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// The text between double quotes with \\, \", \n, \r, \t, \0 and \u{..} escapes for other
// control characters; the form error messages quote texts in.
std::string debug_quote(std::string_view text);

}  // namespace skarnel::utf8
