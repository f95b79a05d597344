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

// The length of the maximal invalid subpart at s[i] (of n bytes): the lead byte and the bytes
// after it that could still begin a valid sequence; at least 1. REQUIRES: i < n and no valid
// scalar value starts at s[i].
inline size_t invalid_subpart(const uint8_t* s, size_t n, size_t i) {
  const uint8_t c = s[i];
  size_t len;
  uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  size_t k = 1;
  for (; k < len && i + k < n; ++k) {
    const uint8_t b = s[i + k];
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
  }
  return k;
}

// What lies at s[i] (of n bytes), where no valid scalar value starts: the maximal invalid subpart
// and whether the end of the text cut it (a lead byte whose well-formed bytes run up to the end).
struct Fault {
  size_t part;
  bool cut;
};
inline Fault fault_at(const uint8_t* s, size_t n, size_t i) {
  const size_t part = invalid_subpart(s, n, i);
  return {part, i + part == n && s[i] >= 0xC2 && s[i] <= 0xF4};
}

// Steps over the scalar value at s[i] (true, its value in cp) or over one maximal invalid subpart
// (false, cp = U+FFFD): the rule by which invalid text is replaced everywhere.
inline bool next_or_replacement(const uint8_t* s, size_t n, size_t& i, uint32_t& cp) {
  if (next_scalar(s, n, i, cp)) return true;
  i += invalid_subpart(s, n, i);
  cp = 0xFFFD;
  return false;
}

// The text with each maximal invalid subpart replaced by one U+FFFD.
std::string lossy(std::string_view text);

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

// The two-character backslash escape of a backslash, line feed, carriage return or tab, which
// JSON, C and desktop entries write alike; empty for every other character.
inline std::string_view backslash_escape(uint32_t c) {
  switch (c) {
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return {};
  }
}

// The text between double quotes with \\, \", \n, \r, \t, \0 and \u{..} escapes for the other
// control characters (C0, DEL and C1); the form error messages quote texts in. Bytes that are not
// UTF-8 pass unchanged.
std::string debug_quote(std::string_view text);

}  // namespace skarnel::utf8
