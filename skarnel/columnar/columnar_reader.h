// The columnar file's reader: finds the columns of a name through the key table and opens them.
//
// A reader, its handles and the columns opened from them are immutable and share the file's
// bytes; they may be used from any number of threads and may outlive the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "skarnel/columnar/column/column.h"
#include "skarnel/columnar/column_type.h"
#include "skarnel/columnar/dictionary/dictionary.h"
#include "skarnel/common/file_slice.h"

namespace skarnel::columnar {

using ColumnKeyTable = sstable::SSTableDictionary<sstable::SSTableRangeValueReader>;

struct ColumnByteUsage {
  uint64_t column_num_bytes = 0;
  std::optional<uint64_t> dictionary_num_bytes;
  friend bool operator==(const ColumnByteUsage&, const ColumnByteUsage&) = default;
};

// An opened column of any type, in this order of variants.
using DynamicColumn = std::variant<Column<bool>, Column<int64_t>, Column<uint64_t>, Column<double>,
                                   Column<Ipv6Addr>, Column<DateTime>, BytesColumn, StrColumn>;

ColumnType dynamic_column_type(const DynamicColumn& column);
std::optional<StrColumn> into_str_column(DynamicColumn column);
std::optional<BytesColumn> into_bytes_column(DynamicColumn column);
std::optional<Column<Ipv6Addr>> into_ip_addr_column(DynamicColumn column);

// One column, not yet opened.
class DynamicColumnHandle {
 public:
  DynamicColumnHandle(FileSlice file_slice, ColumnType column_type, uint32_t format_version)
      : file_slice_(std::move(file_slice)), column_type_(column_type), format_version_(format_version) {}

  IoResult<DynamicColumn> open() const;
  // Every type as a column of u64 codes: stored codes, term ordinals or compact IPv6 codes.
  IoResult<Column<uint64_t>> open_u64_lenient() const;
  ColumnType column_type() const { return column_type_; }
  uint32_t format_version() const { return format_version_; }
  uint64_t num_bytes() const { return file_slice_.len(); }
  IoResult<ColumnByteUsage> space_usage() const;
  const FileSlice& file_slice() const { return file_slice_; }

 private:
  FileSlice file_slice_;
  ColumnType column_type_;
  uint32_t format_version_;
};

class ColumnarReader {
 public:
  // Damage is invalid data: fewer than 20 bytes, another magic or a version other than 1 and 2
  // ("Invalid data"), a key table longer than the file; key-table errors pass through.
  static IoResult<ColumnarReader> open(FileSlice file);

  uint32_t num_rows() const { return num_rows_; }
  uint32_t format_version() const { return format_version_; }
  // The columns of a name, by ascending type code; an empty list when there are none.
  IoResult<std::vector<DynamicColumnHandle>> read_columns(std::string_view column_name) const;
  // Every column in key order, the name decoded as UTF-8 (invalid sequences as U+FFFD).
  IoResult<std::vector<std::pair<std::string, DynamicColumnHandle>>> list_columns() const;

 private:
  ColumnarReader(ColumnKeyTable keys, FileSlice column_data, uint32_t num_rows, uint32_t version)
      : keys_(std::move(keys)),
        column_data_(std::move(column_data)),
        num_rows_(num_rows),
        format_version_(version) {}
  IoResult<DynamicColumnHandle> handle(std::span<const uint8_t> key, const ByteRange& range) const;

  ColumnKeyTable keys_;
  FileSlice column_data_;
  uint32_t num_rows_;
  uint32_t format_version_;
};

}  // namespace skarnel::columnar
