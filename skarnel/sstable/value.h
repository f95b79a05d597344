// Value sections of a table block: one writer and one reader per value kind.
//
//   range values   := varint(n) [varint(b0) varint(b_k - b_{k-1})^(n-1)]   n = keys + 1, or 0
//   no values      := (empty)
//   block addresses:= varint(n) varint(start) (varint(len) varint(ordinal delta))^n
//                      (read only: the values of a version-2 block index)
//
// Writers keep the values of the block being built and encode them when the block is flushed;
// readers decode a whole block's section at once from the start of its content and report how
// many bytes it took. A section that runs past its block, or announces more entries than bytes are
// left, is invalid data. Thread-compatible values.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "skarnel/common/io_error.h"
#include "skarnel/common/vint.h"

namespace skarnel::sstable {

inline constexpr std::string_view kCorruption = "SSTable corruption";
inline IoError corruption() { return IoError::invalid_data(std::string(kCorruption)); }

// Byte range of one block (end exclusive) and the ordinal of its first key.
struct SSTableBlockAddress {
  ByteRange byte_range;
  uint64_t first_ordinal = 0;
  friend bool operator==(const SSTableBlockAddress&, const SSTableBlockAddress&) = default;
};

// The value of a key-only table.
struct NoValue {
  friend bool operator==(NoValue, NoValue) = default;
};

class SSTableRangeValueWriter {
 public:
  using Value = ByteRange;
  // REQUIRES: inside a block, the range starts where the previous one ended.
  void write(const ByteRange& range);
  void serialize_block(std::vector<uint8_t>& out) const;
  void clear() { boundaries_.clear(); }

 private:
  std::vector<uint64_t> boundaries_;
};

class SSTableNoValueWriter {
 public:
  using Value = NoValue;
  void write(NoValue) {}
  void serialize_block(std::vector<uint8_t>&) const {}
  void clear() {}
};

class SSTableRangeValueReader {
 public:
  using Value = ByteRange;
  // Decodes the section at the start of `block`; returns its length in bytes.
  IoResult<size_t> load(std::span<const uint8_t> block);
  size_t len() const { return ranges_.size(); }
  const ByteRange& value(size_t i) const { return ranges_[i]; }

 private:
  std::vector<ByteRange> ranges_;
};

class SSTableNoValueReader {
 public:
  using Value = NoValue;
  IoResult<size_t> load(std::span<const uint8_t>) { return 0; }
  size_t len() const { return std::numeric_limits<size_t>::max(); }
  const NoValue& value(size_t) const { return value_; }

 private:
  NoValue value_;
};

class SSTableBlockAddrReader {
 public:
  using Value = SSTableBlockAddress;
  IoResult<size_t> load(std::span<const uint8_t> block);
  size_t len() const { return addrs_.size(); }
  const SSTableBlockAddress& value(size_t i) const { return addrs_[i]; }

 private:
  std::vector<SSTableBlockAddress> addrs_;
};

}  // namespace skarnel::sstable
