/*
 * Encodes and decodes the records of an in-memory log of new rows and values. Each encoder writes
 * the payload behind a metadata byte holding its kind and length; next_operation splits off one
 * record at a time, and the caller passes the payload to the decoder matching the column. Integers
 * drop their high zero bytes, so the length in the metadata is needed to read them back. Buffers
 * given to the encoders must have room for the longest record, kMaxOpLen.
 */
#include "skarnel/columnar/column_operation.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "skarnel/common/panic.h"

namespace skarnel::columnar {
namespace {

constexpr uint8_t kValueBit = 0x40;

// Zero has 64 leading zero bits and takes no bytes at all; 300 has 55, and 8 - 55 / 8 = 2 bytes.
size_t minimal_len(uint64_t x) { return 8 - static_cast<size_t>(std::countl_zero(x)) / 8; }

size_t put_minimal(uint64_t x, uint8_t* out) {
  const size_t n = minimal_len(x);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(x >> (8 * i));
  return n;
}

uint64_t get_minimal(std::span<const uint8_t> bytes) {
  uint64_t x = 0;
  for (size_t i = 0; i < bytes.size(); ++i) x |= uint64_t{bytes[i]} << (8 * i);
  return x;
}

}  // namespace

std::string TypedNumber::debug_string() const {
  switch (type) {
    case NumericalType::I64:
      return fmt::format("I64({})", as_i64());
    case NumericalType::U64:
      return fmt::format("U64({})", bits);
    case NumericalType::F64:
      return fmt::format("F64({})", as_f64());
  }
  return {};
}

uint64_t TypedNumber::coerce_to_code(NumericalType t) const {
  switch (t) {
    case NumericalType::I64:
      // Between the two integer types the 64 bits are carried over as they are; a float stops the
      // program instead of being rounded.
      if (type == NumericalType::F64) panic("f64 value in an i64 column");
      return to_u64(as_i64());
    case NumericalType::U64:
      if (type == NumericalType::F64) panic("f64 value in a u64 column");
      return bits;
    case NumericalType::F64:
      // Converts by value, so integers beyond 2^53 may be rounded to the nearest double.
      if (type == NumericalType::I64) return to_u64(static_cast<double>(as_i64()));
      if (type == NumericalType::U64) return to_u64(static_cast<double>(bits));
      return to_u64(as_f64());
  }
  return 0;
}

size_t encode_new_row(RowId row, uint8_t* buf) {
  const size_t n = put_minimal(row, buf + 1);
  // The kind bit stays clear for a new row. Row 0 has no payload, so its record is the single byte
  // 0.
  buf[0] = static_cast<uint8_t>(n);
  return n + 1;
}

size_t encode_value_u32(uint32_t id, uint8_t* buf) {
  const size_t n = put_minimal(id, buf + 1);
  buf[0] = static_cast<uint8_t>(kValueBit | n);
  return n + 1;
}

size_t encode_value_bool(bool v, uint8_t* buf) {
  // False still takes a byte, unlike a minimal zero, because decode_bool rejects an empty payload.
  buf[0] = kValueBit | 1;
  buf[1] = v ? 1 : 0;
  return 2;
}

size_t encode_value_ip(const Ipv6Addr& v, uint8_t* buf) {
  buf[0] = kValueBit | 16;
  std::memcpy(buf + 1, v.octets.data(), 16);
  return 17;
}

size_t encode_value_number(const TypedNumber& v, uint8_t* buf) {
  buf[1] = static_cast<uint8_t>(v.type);
  size_t n;
  switch (v.type) {
    case NumericalType::I64: {
      const int64_t x = v.as_i64();
      // Zig-zag puts the sign in the lowest bit so that small negatives stay short: -1 becomes 1,
      // 1 becomes 2, -2 becomes 3.
      n = put_minimal((static_cast<uint64_t>(x) << 1) ^ static_cast<uint64_t>(x >> 63), buf + 2);
      break;
    }
    case NumericalType::U64:
      n = put_minimal(v.bits, buf + 2);
      break;
    default:
      std::memcpy(buf + 2, &v.bits, 8);
      n = 8;
  }
  // The type code counts towards the payload, hence n + 1; the metadata byte makes the record n +
  // 2 long.
  buf[0] = static_cast<uint8_t>(kValueBit | (n + 1));
  return n + 2;
}

RowId ColumnOperation::row() const { return decode_u32(payload); }

bool next_operation(std::span<const uint8_t>& cursor, ColumnOperation& op) {
  if (cursor.empty()) return false;
  const uint8_t meta = cursor[0];
  if (meta & 0x80) panic("Invalid op metadata byte");
  const size_t len = meta & 0x3F;
  // Checked before the subspans below, which would otherwise reach past the log.
  if (len + 1 > cursor.size()) panic("column operation payload past the log");
  op.new_row = (meta & kValueBit) == 0;
  op.payload = cursor.subspan(1, len);
  // Moves the caller's cursor past the record; op.payload still points into the log and is valid
  // only as long as its bytes are.
  cursor = cursor.subspan(len + 1);
  return true;
}

uint32_t decode_u32(std::span<const uint8_t> payload) {
  if (payload.size() > 4) panic("column operation: id payload longer than 4 bytes");
  return static_cast<uint32_t>(get_minimal(payload));
}

bool decode_bool(std::span<const uint8_t> payload) {
  if (payload.empty()) panic("column operation: empty bool payload");
  return payload[0] == 1;
}

Ipv6Addr decode_ip(std::span<const uint8_t> payload) {
  if (payload.size() < 16) panic("column operation: short IPv6 payload");
  Ipv6Addr a;
  std::memcpy(a.octets.data(), payload.data(), 16);
  return a;
}

TypedNumber decode_number(std::span<const uint8_t> payload) {
  // Emptiness is tested before the type code is read. Beyond 9 bytes, get_minimal would shift by
  // 64 or more, which is undefined.
  if (payload.empty() || payload[0] > 2 || payload.size() > 9)
    panic("column operation: bad numerical payload");
  const uint64_t x = get_minimal(payload.subspan(1));
  switch (static_cast<NumericalType>(payload[0])) {
    case NumericalType::I64:
      // The second term is 0 for even x and all ones for odd x, undoing the zig-zag: x = 1 gives 0
      // ^ ~0 = -1.
      return TypedNumber::i64(static_cast<int64_t>((x >> 1) ^ (~(x & 1) + 1)));
    case NumericalType::U64:
      return TypedNumber::u64(x);
    default:
      return {NumericalType::F64, x};
  }
}

}  // namespace skarnel::columnar
