// dictionary: the dictionary-encoded columns (Bytes and Str) and their term dictionaries.
//
// Owns the writer-side `TermIdTable` (terms to arrival ids in the indexing arena, serialised as a
// sorted-string table), the read-side `BytesColumn`/`StrColumn` and their opener, and the merge of
// dictionary columns (merge.h).
// May use: skarnel/columnar/column, skarnel/columnar/column_index, skarnel/sstable,
// skarnel/stacker, skarnel/common.
//
//   dictionary-column := sstable(terms, no values; D bytes) column(term ordinals) u32(D)
// A term's ordinal is its rank in byte order.
//
// Opened columns are immutable and share the file's bytes; a `TermIdTable` belongs to the one
// thread that indexes its segment.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "skarnel/columnar/column/column.h"
#include "skarnel/sstable/sstable.h"
#include "skarnel/stacker/stacker.h"

namespace skarnel::columnar {

using TermDictionary = sstable::SSTableDictionary<sstable::SSTableNoValueReader>;
using ArrivalId = uint32_t;

// The terms of one Str or Bytes column in the writer's shared arena.
class TermIdTable {
 public:
  // Keys are cut to their first 65535 bytes.
  ArrivalId get_or_allocate_id(std::span<const uint8_t> term, stacker::MemoryArena& arena);
  // The arrival-id to ordinal table, without writing anything.
  std::vector<uint32_t> unordered_to_ordinal(const stacker::MemoryArena& arena) const;
  // Writes the sorted terms as a table without values; returns the arrival-id to ordinal table.
  IoResult<std::vector<uint32_t>> serialize(const stacker::MemoryArena& arena, Write& out) const;
  size_t mem_usage() const { return map_.mem_usage(); }

 private:
  std::vector<std::pair<std::span<const uint8_t>, ArrivalId>> sorted_terms(
      const stacker::MemoryArena& arena) const;
  stacker::SharedArenaHashMap map_;
};

struct BytesColumn {
  std::shared_ptr<const TermDictionary> dictionary;
  Column<uint64_t> term_ordinal_column;
  uint64_t dictionary_num_bytes = 0;

  // The term of an ordinal into `out`; false when the dictionary has no such ordinal.
  IoResult<bool> ord_to_bytes(uint64_t ord, std::vector<uint8_t>& out) const {
    return dictionary->ord_to_term(ord, out);
  }
  uint64_t num_terms() const { return dictionary->num_terms(); }
};

// A `BytesColumn` whose terms are UTF-8 text.
struct StrColumn {
  BytesColumn bytes;
};

// Fewer than 4 bytes or a D past n - 4 is invalid data; table and column errors pass through.
IoResult<BytesColumn> open_column_bytes(SlabRef bytes, uint32_t format_version);

}  // namespace skarnel::columnar
