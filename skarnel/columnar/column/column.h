// column: a column as its index plus its values, the serialized column layout, and its openers.
//
//   column := column-index(L bytes) column-values u32(L)
// Values: u64-based column values (codecs from the writer's list) for numbers, bools, dates and
// term ordinals; the compact-space block for IPv6 addresses.
// May use: skarnel/columnar/column_index, skarnel/columnar/column_values, skarnel/common.
//
// A `Column` is immutable once opened; copies share index bytes and values, and any number of
// threads may read one at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skarnel/columnar/column_index/column_index.h"
#include "skarnel/columnar/column_values/column_values.h"

namespace skarnel::columnar {

template <class T>
struct Column {
  ColumnIndex index;
  ColumnValuesPtr<T> values;

  uint32_t num_docs() const { return index.num_docs(); }
  IndexKind get_index_kind() const { return index.get_index_kind(); }
  // The row's first value. REQUIRES: row below num_docs().
  std::optional<T> first(RowId row) const {
    const PositionRange r = index.value_row_ids(row);
    if (r.empty()) return std::nullopt;
    return values->get_val(r.start);
  }
  // Appends the row's values in position order.
  void values_for_doc(RowId row, std::vector<T>& out) const {
    const PositionRange r = index.value_row_ids(row);
    for (uint32_t p = r.start; p < r.end; ++p) out.push_back(values->get_val(p));
  }
};

// Writes index, values (as codes, through the cheapest of `codecs`) and the index length.
IoResult<void> serialize_column(const PendingColumnIndex& index, const Iterable<uint64_t>& codes,
                                std::span<const CodecType> codecs, Write& out);
IoResult<void> serialize_column_ip_addr(const PendingColumnIndex& index, const Iterable<Ipv6Addr>& values,
                                        Write& out);

// Openers of one serialized column. Damage is invalid data: fewer than 4 bytes, an index length
// past the values, or an index whose value count differs from the values'.
// T: uint64_t, int64_t, double, bool, DateTime.
template <class T>
IoResult<Column<T>> open_column(SlabRef bytes, uint32_t format_version);
inline IoResult<Column<uint64_t>> open_column_u64(SlabRef b, uint32_t v) {
  return open_column<uint64_t>(b, v);
}
inline IoResult<Column<int64_t>> open_column_i64(SlabRef b, uint32_t v) { return open_column<int64_t>(b, v); }
inline IoResult<Column<double>> open_column_f64(SlabRef b, uint32_t v) { return open_column<double>(b, v); }
inline IoResult<Column<bool>> open_column_bool(SlabRef b, uint32_t v) { return open_column<bool>(b, v); }
inline IoResult<Column<DateTime>> open_column_date_time(SlabRef b, uint32_t v) {
  return open_column<DateTime>(b, v);
}
IoResult<Column<Ipv6Addr>> open_column_ip_addr(SlabRef bytes, uint32_t format_version);
// The addresses as their compact codes, ordered like the addresses.
IoResult<Column<uint64_t>> open_column_ip_addr_as_compact_u64(SlabRef bytes, uint32_t format_version);

extern template IoResult<Column<uint64_t>> open_column<uint64_t>(SlabRef, uint32_t);
extern template IoResult<Column<int64_t>> open_column<int64_t>(SlabRef, uint32_t);
extern template IoResult<Column<double>> open_column<double>(SlabRef, uint32_t);
extern template IoResult<Column<bool>> open_column<bool>(SlabRef, uint32_t);
extern template IoResult<Column<DateTime>> open_column<DateTime>(SlabRef, uint32_t);

}  // namespace skarnel::columnar
