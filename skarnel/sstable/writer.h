// Writes a sorted-string table: keys in strictly increasing byte order, each with one value of the
// table's kind, into a byte sink.
//
//   table   := block* u32(0) index-region u64(index split) u64(index offset) u64(keys) u32(3)
//   block   := u32(1 + V + K) u8(0) value-section(V) key-entries(K)
//   A block is closed on the insert that takes its key entries past 4000 bytes. The block index
//   (index.h) follows the end marker; the last 20 bytes are the footer every reader reads first.
//   A table without keys is 32 bytes.
//
// Thread-compatible: one writer per table. Keys out of order stop the program (callers insert
// sorted keys). After an I/O error the table must not be used.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "skarnel/common/io_error.h"
#include "skarnel/common/write.h"
#include "skarnel/sstable/delta.h"
#include "skarnel/sstable/index.h"
#include "skarnel/sstable/value.h"

namespace skarnel::sstable {

inline constexpr uint32_t kSSTableVersion = 3;
inline constexpr size_t kFooterSize = 20;
inline constexpr uint32_t kEndMarker = 0;

template <class ValueWriter>
class SSTableWriter {
 public:
  using Value = typename ValueWriter::Value;

  // REQUIRES: `destination` outlives the writer.
  explicit SSTableWriter(Write& destination) : blocks_(destination) { previous_key_.reserve(50); }

  // The destination's error is returned only when this insert closed a block.
  IoResult<void> insert(std::span<const uint8_t> key, const Value& value = Value{});
  // Writes the last block, the end marker, the block index and the footer, and flushes the
  // destination. REQUIRES: called once, last.
  IoResult<void> finish();

  uint64_t num_keys() const { return num_keys_; }

 private:
  IoResult<void> flush_block();

  std::vector<uint8_t> previous_key_;  // last key of the current block; empty at its start
  SSTableIndexBuilder index_;
  SSTableDeltaWriter<ValueWriter> blocks_;
  uint64_t num_keys_ = 0;
  uint64_t first_ordinal_of_block_ = 0;
};

extern template class SSTableWriter<SSTableRangeValueWriter>;
extern template class SSTableWriter<SSTableNoValueWriter>;

}  // namespace skarnel::sstable
