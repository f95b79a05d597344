// The multivalued index: the value positions of each row when a row may hold any number of values.
//
//   version 2 := optional-index(c bytes: rows with at least one value) start-offsets u32(c)
//   version 1 := start-offsets                   (read only: one offset per row, then the total)
//   start-offsets := u64-based column values of RowId (codecs Bitpacked, Linear)
// Row k of the rows with values owns positions offsets[k] .. offsets[k + 1] - 1.
//
// Immutable after opening; copies share the bytes. Thread-safe for reading.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "skarnel/columnar/column_index/optional_index.h"

namespace skarnel::columnar {

struct PendingMultivaluedIndex {
  const Iterable<RowId>* doc_ids_with_values = nullptr;
  uint32_t num_rows = 0;
  const Iterable<RowId>* start_offsets = nullptr;  // one more entry than rows with values
};

IoResult<void> serialize_multivalued_index(const PendingMultivaluedIndex& index, Write& out);

struct PositionRange {
  uint32_t start = 0;
  uint32_t end = 0;
  bool empty() const { return start >= end; }
  uint32_t len() const { return empty() ? 0 : end - start; }
  friend bool operator==(const PositionRange&, const PositionRange&) = default;
};

class MultivaluedIndex {
 public:
  // Version 1 reads start offsets only; any other version the version-2 form. A version-2 slice
  // shorter than 4 bytes or whose c exceeds n - 4, a version-1 offset column without values, and
  // errors of the optional index or the offsets' loader are the errors.
  static IoResult<MultivaluedIndex> open(SlabRef bytes, uint32_t format_version);

  uint32_t num_docs() const;
  bool is_v2() const { return optional_.has_value(); }
  // REQUIRES (both): is_v2().
  const OptionalIndex& optional_index() const { return *optional_; }
  const ColumnValues<RowId>& start_index_column() const { return *start_offsets_; }
  // Total number of values: the last start offset.
  uint32_t num_values() const { return num_values_; }
  // 0..0 when the row has no value; never past num_values().
  PositionRange range(RowId row) const;
  // The positions of rows [a, b).
  PositionRange docid_range_to_rowids(RowId a, RowId b) const;
  // Ascending positions of rows at or after docid_start become the distinct rows owning them.
  void select_batch_in_place(RowId docid_start, std::vector<uint32_t>& ranks) const;

 private:
  uint32_t offset(uint32_t k) const;

  std::optional<OptionalIndex> optional_;
  ColumnValuesPtr<RowId> start_offsets_;
  uint32_t num_offsets_ = 0;
  uint32_t num_values_ = 0;
};

}  // namespace skarnel::columnar
