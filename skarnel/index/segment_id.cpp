/*
 * Makes, parses and prints the 16-byte identity of a segment. The bytes come either from the
 * system's random source or from UUID text whose characters are checked one by one before
 * decoding. All printing goes through the 32-digit form: the hyphenated, short and debug strings
 * are cut from it, so a change to its digits or their case reaches each of them.
 */
#include "skarnel/index/segment_id.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "skarnel/common/hex.h"
#include "skarnel/common/io_error.h"
#include "skarnel/common/panic.h"

namespace skarnel::index {

SegmentId SegmentId::generate_random() {
  std::array<uint8_t, 16> b;
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so each pass asks for the rest, behind those
  // already held.
  while (got < b.size()) {
    ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      panic(fmt::format("could not retrieve random bytes for uuid: {}", IoError::from_errno(errno).message));
    }
    got += static_cast<size_t>(n);
  }
  // The upper half of byte 6 becomes 4 and the top two bits of byte 8 become 10: 0xF7 turns into
  // 0x47, 0xFF into 0xBF.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  return SegmentId(b);
}

std::expected<SegmentId, std::string> SegmentId::from_uuid_string(std::string_view text) {
  std::string_view s = text;
  if (s.starts_with("urn:uuid:")) s.remove_prefix(9);
  bool braced = false;
  if (s.starts_with('{')) {
    if (!s.ends_with('}') || s.size() < 2)
      return std::unexpected(std::string("invalid group structure: unbalanced braces"));
    s = s.substr(1, s.size() - 2);
    braced = true;
  }
  std::string digits;
  if (s.size() == 36) {
    static constexpr size_t kHyphens[] = {8, 13, 18, 23};
    for (size_t i = 0; i < s.size(); ++i) {
      const bool hyphen_place = i == kHyphens[0] || i == kHyphens[1] || i == kHyphens[2] || i == kHyphens[3];
      if (hyphen_place) {
        // Positions in errors are one-based and count from after a stripped prefix or brace.
        if (s[i] != '-')
          return std::unexpected(fmt::format("invalid group structure: expected `-` at {}", i + 1));
      } else if (hex_digit_value(s[i]) < 0) {
        return std::unexpected(fmt::format("invalid character: found `{}` at {}", s[i], i + 1));
      } else {
        digits.push_back(s[i]);
      }
    }
  } else if (s.size() == 32 && !braced && text.size() == 32) {
    for (size_t i = 0; i < s.size(); ++i) {
      if (hex_digit_value(s[i]) < 0)
        return std::unexpected(fmt::format("invalid character: found `{}` at {}", s[i], i + 1));
    }
    digits = s;
  } else {
    return std::unexpected(fmt::format("invalid length: expected 32 or 36 characters, found {}", s.size()));
  }
  // Both branches leave exactly 32 checked hex digits here, so the result is used without a test.
  auto bytes = from_hex(digits);
  std::array<uint8_t, 16> b;
  std::memcpy(b.data(), bytes->data(), 16);
  return SegmentId(b);
}

std::string SegmentId::uuid_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (uint8_t v : bytes_) {
    out.push_back(kHex[v >> 4]);
    out.push_back(kHex[v & 15]);
  }
  return out;
}

std::string SegmentId::to_uuid_string() const {
  const std::string d = uuid_string();
  return fmt::format("{}-{}-{}-{}-{}", d.substr(0, 8), d.substr(8, 4), d.substr(12, 4), d.substr(16, 4),
                     d.substr(20));
}

std::string SegmentId::short_uuid_string() const { return uuid_string().substr(0, 8); }

std::string SegmentId::debug_string() const { return fmt::format("Seg({})", short_uuid_string()); }

size_t SegmentIdHash::operator()(const SegmentId& id) const {
  uint64_t a, b;
  std::memcpy(&a, id.bytes().data(), 8);
  std::memcpy(&b, id.bytes().data() + 8, 8);
  // Multiplying one half first keeps ids with equal halves from all hashing to 0, as a plain XOR
  // would.
  return static_cast<size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
}

}  // namespace skarnel::index
