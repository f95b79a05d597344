// Term: one field and one typed value, encoded so that the bytes of two values of one type compare
// (unsigned, lexicographically) like the values.
//
// Grammar of the value bytes:
//   term   := type-code value
//   value  := text (Str) | u64be (U64) | (i64 ^ 2^63)be (I64, Date: nanoseconds)
//           | f64-image be (F64: sign clear → sign set, sign set → all bits inverted)
//           | u64be 0/1 (Bool) | facet path (segments joined by 0x00) (Facet) | bytes (Bytes)
//           | path 0x00 type-code value (Json; path segments joined by 0x01) | 16 octets (IpAddr)
//           | nothing (Custom)
//
// Plain value; freely copied and shared read-only between threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skarnel/common/datetime.h"
#include "skarnel/schema/schema.h"

namespace skarnel::schema {

// The order-preserving 8-byte forms (big-endian).
std::array<uint8_t, 8> encode_u64_term(uint64_t v);
std::array<uint8_t, 8> encode_i64_term(int64_t v);
std::array<uint8_t, 8> encode_f64_term(double v);
uint64_t f64_to_sortable_u64(double v);
double sortable_u64_to_f64(uint64_t v);

class Term {
 public:
  // REQUIRES: `bytes` starts with one of the eleven type codes.
  Term(Field field, std::vector<uint8_t> bytes);

  static Term from_field_text(Field field, std::string_view text);
  static Term from_field_u64(Field field, uint64_t v);
  static Term from_field_i64(Field field, int64_t v);
  static Term from_field_f64(Field field, double v);
  static Term from_field_bool(Field field, bool v);
  static Term from_field_date(Field field, DateTime v);
  static Term from_field_facet(Field field, std::string_view encoded_path);
  static Term from_field_bytes(Field field, std::span<const uint8_t> bytes);
  static Term from_field_ip_addr(Field field, const std::array<uint8_t, 16>& octets);
  // A JSON term: code 'j', the path (segments joined by 0x01), 0x00, then `typed_value` (a type
  // code and its value bytes).
  static Term from_json_path(Field field, std::string_view path, std::span<const uint8_t> typed_value);

  Field field() const { return field_; }
  // The whole value bytes, type code first.
  std::span<const uint8_t> bytes() const { return bytes_; }
  // The bytes after the type code: the key in the field's term dictionary.
  std::span<const uint8_t> value_bytes() const { return std::span(bytes_).subspan(1); }

  // Stops the program with "The term has an invalid type code" for a code outside the eleven.
  Type typ() const;

  // The 8 value bytes of a U64, I64, F64 or Date term read as one big-endian number.
  std::expected<uint64_t, EngineError> as_fast_value() const;
  // The path of a JSON term (U+FFFD for invalid UTF-8, 0x01 kept), or none.
  std::optional<std::string> json_path() const;
  // The field's name, with "." and the JSON path for a JSON term that has one.
  std::string field_display_name(const Schema& schema) const;
  // The nested type code and value of a JSON term (empty when there is no end of path).
  std::vector<uint8_t> json_value_bytes() const;
  // The innermost value bytes without any type code.
  std::vector<uint8_t> leaf_value_bytes() const;

  // `Term(field=3, type=Str, "abc")`; none when a JSON path is not UTF-8 or a date cannot be
  // printed (a formatting error).
  std::optional<std::string> debug_string() const;

  friend bool operator==(const Term&, const Term&) = default;

 private:
  Field field_;
  std::vector<uint8_t> bytes_;
};

}  // namespace skarnel::schema
