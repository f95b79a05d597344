// The order-preserving codes of column value types: every 64-bit value type maps onto u64 codes
// and IPv6 addresses onto u128 codes, strictly increasing both ways, so the codecs, statistics and
// value-range searches work on codes alone.
//
// Thread-safety: pure functions.
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstdint>

#include "skarnel/common/datetime.h"
#include "skarnel/common/vint.h"

namespace skarnel::columnar {

// A row of a columnar file, and a position in a column's values (at most 2^32 - 1 per column).
using RowId = uint32_t;

// An IPv6 address, octets in network order; its code is the octets read as one big-endian number.
struct Ipv6Addr {
  std::array<uint8_t, 16> octets{};
  friend auto operator<=>(const Ipv6Addr&, const Ipv6Addr&) = default;
};

inline constexpr uint64_t kHighBit = uint64_t{1} << 63;

template <class T>
struct MappableToU64;

template <>
struct MappableToU64<uint64_t> {
  static constexpr uint64_t to_u64(uint64_t v) { return v; }
  static constexpr uint64_t from_u64(uint64_t c) { return c; }
};
template <>
struct MappableToU64<int64_t> {
  static constexpr uint64_t to_u64(int64_t v) { return static_cast<uint64_t>(v) ^ kHighBit; }
  static constexpr int64_t from_u64(uint64_t c) { return static_cast<int64_t>(c ^ kHighBit); }
};
template <>
struct MappableToU64<DateTime> {
  static constexpr uint64_t to_u64(DateTime v) {
    return MappableToU64<int64_t>::to_u64(v.into_timestamp_nanos());
  }
  static constexpr DateTime from_u64(uint64_t c) {
    return DateTime::from_timestamp_nanos(MappableToU64<int64_t>::from_u64(c));
  }
};
template <>
struct MappableToU64<double> {
  // Positive numbers get the high bit set, negative ones are inverted whole, so the codes compare
  // as the numbers do (-0.0 just below +0.0, NaNs beyond the infinities).
  static constexpr uint64_t to_u64(double v) {
    const uint64_t b = std::bit_cast<uint64_t>(v);
    return (b & kHighBit) ? ~b : b ^ kHighBit;
  }
  static constexpr double from_u64(uint64_t c) {
    return std::bit_cast<double>((c & kHighBit) ? c ^ kHighBit : ~c);
  }
};
template <>
struct MappableToU64<bool> {
  static constexpr uint64_t to_u64(bool v) { return v ? 1 : 0; }
  static constexpr bool from_u64(uint64_t c) { return c != 0; }
};
template <>
struct MappableToU64<uint32_t> {
  static constexpr uint64_t to_u64(uint32_t v) { return v; }
  static constexpr uint32_t from_u64(uint64_t c) { return static_cast<uint32_t>(c); }
};

template <class T>
constexpr uint64_t to_u64(T v) {
  return MappableToU64<T>::to_u64(v);
}
template <class T>
constexpr T from_u64(uint64_t c) {
  return MappableToU64<T>::from_u64(c);
}

template <class T>
concept U64Mappable = requires(T v) {
  MappableToU64<T>::to_u64(v);
};

constexpr u128 to_u128(const Ipv6Addr& a) {
  u128 v = 0;
  for (uint8_t o : a.octets) v = (v << 8) | o;
  return v;
}
constexpr Ipv6Addr from_u128(u128 v) {
  Ipv6Addr a;
  for (int i = 15; i >= 0; --i) {
    a.octets[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
  return a;
}

}  // namespace skarnel::columnar
