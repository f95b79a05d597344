// The assembly of one columnar file, shared by the columnar writer and the columnar merge.
//
//   columnar-file := column* key-table(S bytes) u64(S) u32(num_rows) u32(version 2) u32(0x42777102)
//   key-table     := sstable of column keys (name 0x00 type-code) -> byte range of the column
// Columns are written back to back from offset 0, in increasing key order.
//
// Thread-compatible: belongs to the one thread that writes the file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "skarnel/columnar/column_type.h"
#include "skarnel/common/write.h"
#include "skarnel/sstable/sstable.h"

namespace skarnel::columnar {

inline constexpr uint32_t kColumnarFooterMagic = 0x42777102;
inline constexpr uint32_t kCurrentColumnarVersion = 2;
inline constexpr size_t kColumnarFooterLen = 20;

// The last eight bytes of a file written now, as one little-endian u64.
constexpr uint64_t current_columnar_version() {
  return (uint64_t{kColumnarFooterMagic} << 32) | kCurrentColumnarVersion;
}

// Buffers writes to a sink and counts the bytes given to it.
class BufferedCountingWriter final : public Write {
 public:
  explicit BufferedCountingWriter(Write& inner) : inner_(inner) { buffer_.reserve(kCapacity); }
  IoResult<void> write_all(std::span<const uint8_t> bytes) override;
  // Writes the buffer out, then flushes the sink.
  IoResult<void> flush() override;
  uint64_t written() const { return written_; }

 private:
  static constexpr size_t kCapacity = 64 * 1024;
  Write& inner_;
  std::vector<uint8_t> buffer_;
  uint64_t written_ = 0;
};

class ColumnarOutput {
 public:
  // REQUIRES: `out` outlives this.
  explicit ColumnarOutput(Write& out);

  // The sink for the current column's bytes.
  Write& output() { return counting_; }
  uint64_t written() const { return counting_.written(); }
  void start_serialize_column(std::span<const uint8_t> column_name, ColumnType type);
  // Records the column started last with the range [start, bytes written). REQUIRES: keys
  // increase (the key table stops the program otherwise).
  IoResult<void> finish_column();
  // Key table, its length, the row count, the version and the magic; then flushes.
  IoResult<void> finalize(uint32_t num_rows);

 private:
  BufferedCountingWriter counting_;
  std::vector<uint8_t> key_table_;
  VecWriter key_table_writer_;
  sstable::SSTableWriter<sstable::SSTableRangeValueWriter> keys_;
  std::vector<uint8_t> key_;
  uint64_t start_ = 0;
};

}  // namespace skarnel::columnar
