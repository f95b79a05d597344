// The table's own varint: 7 bits per byte, least significant group first, bit 0x80 set on every
// byte except the last. Not the engine's VInt (whose marker sits on the last byte); the two share
// nothing on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace skarnel::sstable {

inline constexpr size_t kMaxVarintLen = 10;

inline void write_varint(uint64_t value, std::vector<uint8_t>& out) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// The varint at data[pos], moving pos past it; none when the data ends inside it or it runs over
// ten bytes (both are damage: the bytes it needs are not there).
inline std::optional<uint64_t> read_varint(std::span<const uint8_t> data, size_t& pos) {
  uint64_t value = 0;
  for (size_t i = 0; i < kMaxVarintLen && pos < data.size(); ++i) {
    const uint8_t b = data[pos++];
    value |= uint64_t{b & 0x7Fu} << (7 * i);
    if (!(b & 0x80)) return value;
  }
  return std::nullopt;
}

}  // namespace skarnel::sstable
