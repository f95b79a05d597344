// The fast-field readers of one segment: resolve a field name (possibly continuing into a JSON
// field as "field.path") to its column and open it.
//
// Immutable; any number of threads may call every operation at once. Columns and handles share the
// file's bytes and may outlive the readers.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "skarnel/columnar/columnar.h"
#include "skarnel/common/engine_error.h"
#include "skarnel/schema/schema.h"
#include "skarnel/space_usage/space_usage.h"

namespace skarnel::fastfield {

template <class T>
using EngineResult = std::expected<T, EngineError>;

class FastFieldReaders {
 public:
  static IoResult<FastFieldReaders> open(FileSlice file, schema::Schema schema);

  // The column name of a field name, none when it names no field (or a path on a non-JSON field);
  // InvalidArgument "Field \"x\" is not configured as fast field" for a field that is not fast.
  EngineResult<std::optional<std::string>> resolve_field(std::string_view field_name) const;
  // The first column of the name (by type code) whose type is allowed, as u64 codes.
  EngineResult<std::optional<std::pair<columnar::Column<uint64_t>, columnar::ColumnType>>> u64_lenient_column(
      const std::vector<columnar::ColumnType>* allowed, std::string_view field_name) const;
  EngineResult<std::optional<columnar::DynamicColumnHandle>> dynamic_column_handle(
      std::string_view field_name, columnar::ColumnType type) const;
  EngineResult<std::optional<columnar::StrColumn>> str_column(std::string_view field_name) const;
  EngineResult<std::optional<columnar::BytesColumn>> bytes_column(std::string_view field_name) const;
  EngineResult<std::optional<columnar::Column<columnar::Ipv6Addr>>> ip_addr_column(
      std::string_view field_name) const;
  // One entry per column, named with 0x01 shown as '.'; entries of one name combined.
  IoResult<space_usage::PerFieldSpaceUsage> space_usage() const;

  const columnar::ColumnarReader& columnar() const { return *columnar_; }

 private:
  FastFieldReaders(std::shared_ptr<const columnar::ColumnarReader> columnar, schema::Schema schema)
      : columnar_(std::move(columnar)), schema_(std::move(schema)) {}
  EngineResult<std::optional<columnar::DynamicColumn>> typed_column(std::string_view field_name,
                                                                    columnar::ColumnType type) const;

  std::shared_ptr<const columnar::ColumnarReader> columnar_;
  schema::Schema schema_;
};

}  // namespace skarnel::fastfield
