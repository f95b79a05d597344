// column_index: which value positions of a column belong to which row.
//
// Owns `IndexKind`, the writer-side `PendingColumnIndex`, the read-side `ColumnIndex` (Empty,
// Full, Optional, Multivalued), the optional index (optional_index.h), the multivalued index
// (multivalued_index.h) and the merge of column indexes (merge.h).
// May use: skarnel/columnar/column_values, skarnel/common, skarnel/slabref.
//
//   column-index := u8(kind) body        kind 0 Full (no body), 1 Optional, 2 Multivalued
//
// Value positions follow row order: a row's values are consecutive and lower rows come first.
// Opened indexes are immutable and share their bytes; any number of threads may read them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "skarnel/columnar/column_index/multivalued_index.h"
#include "skarnel/columnar/column_index/optional_index.h"

namespace skarnel::columnar {

enum class IndexKind : uint8_t { Full = 0, Optional = 1, Multivalued = 2 };

inline constexpr std::string_view kEmptyColumnIndex = "Failed to deserialize column index. Empty buffer.";

// Counts the bytes that reach the writer beneath.
class CountingWriter final : public Write {
 public:
  explicit CountingWriter(Write& inner) : inner_(inner) {}
  IoResult<void> write_all(std::span<const uint8_t> bytes) override {
    auto r = inner_.write_all(bytes);
    if (r) written_ += bytes.size();
    return r;
  }
  IoResult<void> flush() override { return inner_.flush(); }
  uint64_t written() const { return written_; }

 private:
  Write& inner_;
  uint64_t written_ = 0;
};

// What a writer hands to the index serializer; borrows its sources.
struct PendingColumnIndex {
  IndexKind kind = IndexKind::Full;
  const Iterable<RowId>* non_null_row_ids = nullptr;  // Optional
  uint32_t num_rows = 0;                              // Optional
  PendingMultivaluedIndex multivalued;                // Multivalued
};

// Writes the kind byte and the index; returns the bytes written (1 for Full).
IoResult<uint32_t> serialize_column_index(const PendingColumnIndex& index, Write& out);

class ColumnIndex {
 public:
  enum class Kind : uint8_t { Empty, Full, Optional, Multivalued };

  static ColumnIndex empty(uint32_t num_docs);
  // A Full index over `num_docs` rows (the values' count).
  static ColumnIndex full(uint32_t num_docs);
  static ColumnIndex optional(OptionalIndex index);
  static ColumnIndex multivalued(MultivaluedIndex index);

  Kind kind() const { return kind_; }
  IndexKind get_index_kind() const;
  uint32_t num_docs() const;
  bool has_value(RowId row) const;
  // The positions of the row's values; 0..0 when it has none.
  PositionRange value_row_ids(RowId row) const;
  PositionRange docid_range_to_rowids(RowId a, RowId b) const;
  // Ascending positions of rows at or after docid_start become the rows owning them.
  void select_batch_in_place(RowId docid_start, std::vector<uint32_t>& positions) const;

  // REQUIRES: the matching kind.
  const OptionalIndex& optional_index() const { return *optional_; }
  const MultivaluedIndex& multivalued_index() const { return *multivalued_; }

 private:
  Kind kind_ = Kind::Full;
  uint32_t num_docs_ = 0;  // Empty, Full
  std::optional<OptionalIndex> optional_;
  std::optional<MultivaluedIndex> multivalued_;
};

// Empty input: unexpected end of input (kEmptyColumnIndex); kind byte above 2: "Invalid data".
// A Full index is returned with 0 rows; the column opener sets its count from the values.
IoResult<ColumnIndex> open_column_index(SlabRef bytes, uint32_t format_version);

}  // namespace skarnel::columnar
