// Column types with their one-byte codes, numerical types and type categories of the columnar file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skarnel::columnar {

// Defines the type codes of columns and the conversions between column types, numerical types and
// categories. The numerical types share their codes with the first three column types, so those
// two convert by plain casts, while categories are numbered differently and need the switch. The
// codes also end column keys and index the name table, so they have to stay as they are.
enum class ColumnType : uint8_t {
  I64 = 0,
  U64 = 1,
  F64 = 2,
  Bytes = 3,
  Str = 4,
  Bool = 5,
  IpAddr = 6,
  DateTime = 7
};
enum class NumericalType : uint8_t { I64 = 0, U64 = 1, F64 = 2 };
// Bytes is 1 here but 3 as a column type, so go through category() instead of casting.
enum class ColumnTypeCategory : uint8_t {
  Numerical = 0,
  Bytes = 1,
  Str = 2,
  Bool = 3,
  IpAddr = 4,
  DateTime = 5
};

inline std::optional<ColumnType> column_type_from_code(uint8_t code) {
  // Tied to DateTime being the last code; a new type must raise this bound.
  if (code > 7) return std::nullopt;
  return static_cast<ColumnType>(code);
}
inline uint8_t code(ColumnType t) { return static_cast<uint8_t>(t); }
inline ColumnType to_column_type(NumericalType t) { return static_cast<ColumnType>(t); }
inline std::optional<NumericalType> numerical_type(ColumnType t) {
  if (code(t) > 2) return std::nullopt;
  return static_cast<NumericalType>(t);
}
inline ColumnTypeCategory category(ColumnType t) {
  switch (t) {
    case ColumnType::I64:
    case ColumnType::U64:
    case ColumnType::F64:
      return ColumnTypeCategory::Numerical;
    case ColumnType::Bytes:
      return ColumnTypeCategory::Bytes;
    case ColumnType::Str:
      return ColumnTypeCategory::Str;
    case ColumnType::Bool:
      return ColumnTypeCategory::Bool;
    case ColumnType::IpAddr:
      return ColumnTypeCategory::IpAddr;
    case ColumnType::DateTime:
      return ColumnTypeCategory::DateTime;
  }
  return ColumnTypeCategory::Numerical;
}
inline std::string_view column_type_name(ColumnType t) {
  // Indexed by type code, so the order must follow the enum.
  static constexpr std::string_view kNames[] = {"I64", "U64",  "F64",    "Bytes",
                                                "Str", "Bool", "IpAddr", "DateTime"};
  return kNames[code(t)];
}
inline std::string_view numerical_type_name(NumericalType t) { return column_type_name(to_column_type(t)); }

// name, 0x00, type code.
inline std::string column_key(std::string_view name, ColumnType t) {
  std::string key(name);
  // Keys of one name differ just in the last byte: "ab" as Bool gives 'a', 'b', 0x00, 0x05.
  key.push_back('\0');
  key.push_back(static_cast<char>(code(t)));
  return key;
}

}  // namespace skarnel::columnar
