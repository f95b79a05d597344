// Test helper: opens a columnar file and reads every column the way queries and merges do, so
// damage tests and the fuzz target walk the same paths. Returns whether the file opened.
#pragma once

#include <cstdint>
#include <vector>

#include "skarnel/columnar/columnar.h"

namespace skarnel::columnar {

// Reads each row both as a full list of values and as a first value. The cap of 100000 rows bounds
// the time when a damaged file claims a huge row count.
template <class T>
inline void read_every_row(const Column<T>& c) {
  std::vector<T> values;
  for (RowId r = 0; r < c.num_docs() && r < 100000; ++r) {
    values.clear();
    c.values_for_doc(r, values);
    (void)c.first(r);
  }
  const PositionRange all = c.index.docid_range_to_rowids(0, c.num_docs());
  // Only an optional index gets the batch lookup from value positions back to rows, here over at
  // most the first 100000 positions.
  if (c.index.kind() == ColumnIndex::Kind::Optional) {
    std::vector<uint32_t> positions;
    for (uint32_t p = all.start; p < all.end && p < 100000; ++p) positions.push_back(p);
    c.index.select_batch_in_place(0, positions);
  }
}

inline bool exercise_columnar_file(std::vector<uint8_t> bytes) {
  auto reader = ColumnarReader::open(FileSlice(SlabRef::from_vector(std::move(bytes))));
  if (!reader) return false;
  auto columns = reader->list_columns();
  // The result reports only whether the file opened, so a failed column listing still gives true.
  if (!columns) return true;
  for (const auto& [name, handle] : *columns) {
    (void)reader->read_columns(name);
    (void)handle.space_usage();
    if (auto c = handle.open_u64_lenient()) read_every_row(*c);
    auto column = handle.open();
    // A column that fails to open is passed over, so the remaining columns are still read.
    if (!column) continue;
    std::visit(
        [](const auto& col) {
          using C = std::decay_t<decltype(col)>;
          if constexpr (std::is_same_v<C, BytesColumn> || std::is_same_v<C, StrColumn>) {
            // The explicit reference return type avoids copying the column out of either
            // alternative.
            const BytesColumn& b = [&]() -> const BytesColumn& {
              if constexpr (std::is_same_v<C, StrColumn>) {
                return col.bytes;
              } else {
                return col;
              }
            }();
            read_every_row(b.term_ordinal_column);
            std::vector<uint8_t> term;
            for (uint64_t ord = 0; ord < b.num_terms() && ord < 1000; ++ord) (void)b.ord_to_bytes(ord, term);
          } else {
            read_every_row(col);
          }
        },
        *column);
  }
  return true;
}

}  // namespace skarnel::columnar
