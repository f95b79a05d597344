/*
 * Assembles a columnar file front to back, with column bytes going through a counting buffer while
 * their keys and byte ranges gather in an in-memory table. Each column is bracketed by
 * start_serialize_column and finish_column, which take its range from the running count. Calling
 * finalize last appends the table and the footer, then empties the buffer.
 */
#include "skarnel/columnar/columnar_output.h"

#include <cstring>

namespace skarnel::columnar {

IoResult<void> BufferedCountingWriter::write_all(std::span<const uint8_t> bytes) {
  // With 60000 bytes held and 10000 arriving, the sum passes 65536, so the held bytes go out first
  // to keep the order.
  if (buffer_.size() + bytes.size() > kCapacity) {
    if (!buffer_.empty()) {
      if (auto r = inner_.write_all(buffer_); !r) return r;
      buffer_.clear();
    }
    if (bytes.size() >= kCapacity) {
      if (auto r = inner_.write_all(bytes); !r) return r;
      written_ += bytes.size();
      return {};
    }
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  written_ += bytes.size();
  return {};
}

IoResult<void> BufferedCountingWriter::flush() {
  if (!buffer_.empty()) {
    if (auto r = inner_.write_all(buffer_); !r) return r;
    buffer_.clear();
  }
  return inner_.flush();
}

ColumnarOutput::ColumnarOutput(Write& out)
    : counting_(out), key_table_writer_(key_table_), keys_(key_table_writer_) {
  key_table_.reserve(100000);
}

void ColumnarOutput::start_serialize_column(std::span<const uint8_t> column_name, ColumnType type) {
  key_.assign(column_name.begin(), column_name.end());
  key_.push_back(0);
  key_.push_back(code(type));
  // The count includes bytes still buffered, so this is the column's offset in the output.
  start_ = counting_.written();
}

IoResult<void> ColumnarOutput::finish_column() {
  auto r = keys_.insert(key_, ByteRange{start_, counting_.written()});
  key_.clear();
  return r;
}

IoResult<void> ColumnarOutput::finalize(uint32_t num_rows) {
  // Must precede key_table_.size(), so that the footer records the finished table's length.
  if (auto r = keys_.finish(); !r) return r;
  if (auto r = counting_.write_all(key_table_); !r) return r;
  uint8_t footer[kColumnarFooterLen];
  const uint64_t s = key_table_.size();
  const uint32_t version = kCurrentColumnarVersion;
  const uint32_t magic = kColumnarFooterMagic;
  std::memcpy(footer, &s, 8);
  std::memcpy(footer + 8, &num_rows, 4);
  std::memcpy(footer + 12, &version, 4);
  std::memcpy(footer + 16, &magic, 4);
  if (auto r = counting_.write_all(footer); !r) return r;
  return counting_.flush();
}

}  // namespace skarnel::columnar
