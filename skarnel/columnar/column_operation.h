// The column-operation log of the column writers: one record per new row or value.
//
//   record := meta payload     meta bit 7 = 0, bit 6 = kind (0 NewRow, 1 Value), bits 0..5 = L
//   NewRow := row in minimal little-endian bytes (0..4)
//   Value  := dictionary id (0..4 minimal bytes) | bool (1 byte) | IPv6 (16 octets) |
//             numerical type code, then zig-zag i64 / u64 in minimal bytes, or all 8 f64 bytes
// The log is written and read only by the writers, so a malformed record is a broken invariant.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "skarnel/columnar/column_type.h"
#include "skarnel/columnar/column_values/value_mapping.h"

namespace skarnel::columnar {

inline constexpr size_t kMaxOpLen = 17;

struct TypedNumber {
  NumericalType type = NumericalType::I64;
  uint64_t bits = 0;  // the number's own 64 bits

  static TypedNumber i64(int64_t v) { return {NumericalType::I64, static_cast<uint64_t>(v)}; }
  static TypedNumber u64(uint64_t v) { return {NumericalType::U64, v}; }
  static TypedNumber f64(double v) { return {NumericalType::F64, std::bit_cast<uint64_t>(v)}; }
  int64_t as_i64() const { return static_cast<int64_t>(bits); }
  double as_f64() const { return std::bit_cast<double>(bits); }
  // "I64(-1)", "U64(5)", "F64(1.5)".
  std::string debug_string() const;
  // The value as a code of type t. REQUIRES: representable (an f64 in an integer column stops).
  uint64_t coerce_to_code(NumericalType t) const;
  friend bool operator==(const TypedNumber&, const TypedNumber&) = default;
};

// Encoders: the record into buf; return its length.
size_t encode_new_row(RowId row, uint8_t* buf);
size_t encode_value_u32(uint32_t id, uint8_t* buf);
size_t encode_value_bool(bool v, uint8_t* buf);
size_t encode_value_ip(const Ipv6Addr& v, uint8_t* buf);
size_t encode_value_number(const TypedNumber& v, uint8_t* buf);

// One decoded record: the payload is a view into the log.
struct ColumnOperation {
  bool new_row = false;
  std::span<const uint8_t> payload;
  RowId row() const;  // NewRow
};

// Decodes the next record; false at the end. A malformed record stops the program.
bool next_operation(std::span<const uint8_t>& cursor, ColumnOperation& op);

uint32_t decode_u32(std::span<const uint8_t> payload);
bool decode_bool(std::span<const uint8_t> payload);
Ipv6Addr decode_ip(std::span<const uint8_t> payload);
TypedNumber decode_number(std::span<const uint8_t> payload);

}  // namespace skarnel::columnar
