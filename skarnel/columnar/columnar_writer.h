// The columnar writer: collects the fast-field values of one segment in per-column operation logs
// in an arena and writes them at the end as one columnar file.
//
// Columns are found by name and value family (numbers, dates, bools, IPv6 addresses, byte strings,
// texts); one name may have a column in each. A numerical column's type is settled when it is
// written: I64 if every value fits, else U64, else F64, unless the column was declared.
//
// Thread-compatible: belongs to the one thread that indexes its segment. Recording a value of
// another type into a declared numerical column is a caller error that stops the program.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skarnel/columnar/column_index/column_index.h"
#include "skarnel/columnar/column_operation.h"
#include "skarnel/columnar/column_type.h"
#include "skarnel/columnar/dictionary/dictionary.h"
#include "skarnel/common/write.h"
#include "skarnel/stacker/stacker.h"

namespace skarnel::columnar {

// The state of one column, stored by value in the writer's maps; its log lives in the shared arena.
struct ColumnWriter {
  uint32_t last_row = 0;
  bool has_last_row = false;
  IndexKind index_kind = IndexKind::Full;
  stacker::ExpUnrolledLinkedList values;

  // Appends NewRow (unless the row repeats) and the encoded value record.
  void record(RowId row, std::span<const uint8_t> value_record, stacker::MemoryArena& arena);
  IndexKind get_index_kind(uint32_t num_rows) const;
  // The log into `buffer` (cleared first), replayed through the mapping when one is given.
  void operation_bytes(const stacker::MemoryArena& arena, const std::vector<RowId>* old_to_new_row_ids,
                       std::vector<uint8_t>& buffer) const;
};

struct NumericalColumnWriter {
  ColumnWriter column;
  bool forced = false;
  NumericalType forced_type = NumericalType::I64;
  bool i64_possible = true;
  bool u64_possible = true;

  void record_numerical_value(RowId row, const TypedNumber& v, stacker::MemoryArena& arena);
  bool is_type_accepted(NumericalType t) const;
  void force_numerical_type(NumericalType t);
  NumericalType numerical_type() const;
};

struct TermColumnWriter {
  ColumnWriter column;
  uint32_t dictionary_id = 0;
  bool sort_values_within_row = false;
};

// Seeds the calling thread's generator of tie-breaker offsets (tests).
void seed_tie_breaker_generator(uint64_t seed);

class ColumnarWriter {
 public:
  ColumnarWriter() = default;
  ColumnarWriter(ColumnarWriter&&) = default;

  // Rows are recorded in non-decreasing order per column.
  void record_numerical(RowId row, std::string_view column_name, const TypedNumber& v);
  void record_datetime(RowId row, std::string_view column_name, DateTime v);
  void record_bool(RowId row, std::string_view column_name, bool v);
  void record_ip_addr(RowId row, std::string_view column_name, const Ipv6Addr& v);
  void record_str(RowId row, std::string_view column_name, std::string_view text);
  void record_bytes(RowId row, std::string_view column_name, std::span<const uint8_t> bytes);

  // Makes sure the column exists. sort_values_within_row only for Bytes and Str (else stops).
  void record_column_type(std::string_view column_name, ColumnType type, bool sort_values_within_row);
  // An I64 column whose values are generated when the segment is written.
  void record_tie_breaker_column(std::string_view column_name);
  // The numerical type a numerical column would be written with, or none.
  std::optional<NumericalType> numerical_column_type(std::string_view column_name) const;

  // Whole arena pages and hash tables.
  uint64_t mem_usage() const;
  // The rows ordered by the column's first value (rows without a value first; reversed inverts
  // every comparison). Empty when the name has no numerical, date, text or bytes column.
  std::vector<RowId> sort_order(std::string_view sort_field, uint32_t num_rows, bool reversed) const;
  // Writes the columnar file; the first output error is returned.
  IoResult<void> serialize(uint32_t num_rows, const std::vector<RowId>* old_to_new_row_ids, Write& out);

 private:
  void record_term(stacker::ArenaHashMap& map, RowId row, std::string_view name,
                   std::span<const uint8_t> term);

  stacker::ArenaHashMap numerical_columns_;
  stacker::ArenaHashMap datetime_columns_;
  stacker::ArenaHashMap bool_columns_;
  stacker::ArenaHashMap ip_addr_columns_;
  stacker::ArenaHashMap bytes_columns_;
  stacker::ArenaHashMap text_columns_;
  stacker::MemoryArena arena_;
  std::vector<TermIdTable> dictionaries_;
  std::set<std::string, std::less<>> tie_breaker_columns_;
  // Reused by every column while serialising.
  std::vector<uint8_t> log_buffer_;
  std::vector<RowId> rows_buffer_;
  std::vector<RowId> offsets_buffer_;
  std::vector<uint64_t> codes_buffer_;
  std::vector<Ipv6Addr> ips_buffer_;
};

}  // namespace skarnel::columnar
