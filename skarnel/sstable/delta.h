// Key entries of a block: the delta writer that builds blocks and the delta reader that walks them.
//
//   key entry := header suffix
//   header    := (add << 4) | keep          when keep <= 15 and add <= 15 (one byte, never 0x01)
//              | 0x01 varint(keep) varint(add)
//   keep = bytes shared with the previous key of the block (0 for a block's first key),
//   add  = suffix length.
//
// Thread-compatible: one writer or reader per thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skarnel/common/io_error.h"
#include "skarnel/common/vint.h"
#include "skarnel/common/write.h"
#include "skarnel/sstable/block_reader.h"
#include "skarnel/sstable/value.h"
#include "skarnel/sstable/varint.h"

namespace skarnel::sstable {

inline constexpr size_t kBlockThreshold = 4000;
inline constexpr size_t kWriteBufferSize = 8192;
inline constexpr uint8_t kLongHeader = 0x01;

// The table's output: an 8192-byte buffer in front of the destination, counting every byte
// written. REQUIRES: the destination outlives it.
class BlockOutput final : public Write {
 public:
  explicit BlockOutput(Write& destination) : destination_(destination) { buffer_.reserve(kWriteBufferSize); }
  IoResult<void> write_all(std::span<const uint8_t> bytes) override;
  IoResult<void> flush() override;
  uint64_t written() const { return written_; }

 private:
  Write& destination_;
  std::vector<uint8_t> buffer_;
  uint64_t written_ = 0;
};

template <class ValueWriter>
class SSTableDeltaWriter {
 public:
  explicit SSTableDeltaWriter(Write& destination) : output_(destination) { keys_.reserve(8000); }

  // Appends one key entry. REQUIRES: keep <= length of the previous key of the block.
  void write_suffix(uint64_t keep, std::span<const uint8_t> suffix);
  void write_value(const typename ValueWriter::Value& value) { values_.write(value); }
  bool block_full() const { return keys_.size() > kBlockThreshold; }
  // Writes the pending block; none when it holds no key, else its byte range.
  IoResult<std::optional<ByteRange>> flush_block();

  BlockOutput& output() { return output_; }

 private:
  BlockOutput output_;
  std::vector<uint8_t> keys_;
  ValueWriter values_;
  std::vector<uint8_t> scratch_;
};

// Walks the key entries of consecutive blocks. The suffix is a view into the block, valid until
// the next advance.
template <class ValueReader>
class SSTableDeltaReader {
 public:
  explicit SSTableDeltaReader(SlabRef bytes) : blocks_(std::move(bytes)) {}

  // True when an entry is current, false at the end of the blocks, or the error that stopped them
  // (a block read error, or an entry or value section running past its block).
  IoResult<bool> advance();

  uint64_t keep() const { return keep_; }
  std::span<const uint8_t> suffix() const { return suffix_; }
  const typename ValueReader::Value& value() const { return values_.value(index_); }
  // Position of the current key in its block.
  size_t index_in_block() const { return index_; }

 private:
  SSTableBlockReader blocks_;
  ValueReader values_;
  uint64_t keep_ = 0;
  std::span<const uint8_t> suffix_;
  size_t index_ = 0;
};

// Inline: the scans of lookups and streams call it once per key.
template <class VR>
inline IoResult<bool> SSTableDeltaReader<VR>::advance() {
  if (blocks_.offset() == blocks_.content().size()) {
    auto loaded = blocks_.read_block();
    if (!loaded || !*loaded) return loaded;
    auto used = values_.load(blocks_.content());
    if (!used) return std::unexpected(used.error());
    blocks_.set_offset(*used);
    index_ = 0;
  } else {
    ++index_;
  }
  if (index_ >= values_.len())
    return std::unexpected(IoError::invalid_data("sstable block holds more keys than values"));
  const std::span<const uint8_t> content = blocks_.content();
  size_t pos = blocks_.offset();
  auto past_block = [] {
    return std::unexpected(IoError::invalid_data("sstable key entry runs past the end of its block"));
  };
  if (pos >= content.size()) return past_block();
  const uint8_t header = content[pos++];
  uint64_t add;
  if (header == kLongHeader) {
    auto keep = read_varint(content, pos);
    auto n = keep ? read_varint(content, pos) : std::nullopt;
    if (!n) return past_block();
    keep_ = *keep;
    add = *n;
  } else {
    keep_ = header & 0x0F;
    add = header >> 4;
  }
  if (add > content.size() - pos) return past_block();
  suffix_ = content.subspan(pos, add);
  blocks_.set_offset(pos + add);
  return true;
}

extern template class SSTableDeltaWriter<SSTableRangeValueWriter>;
extern template class SSTableDeltaWriter<SSTableNoValueWriter>;
extern template class SSTableDeltaReader<SSTableRangeValueReader>;
extern template class SSTableDeltaReader<SSTableNoValueReader>;
extern template class SSTableDeltaReader<SSTableBlockAddrReader>;

}  // namespace skarnel::sstable
