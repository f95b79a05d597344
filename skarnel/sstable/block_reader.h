// Reads the data blocks of a table one at a time from a contiguous byte range.
//
//   block := u32 L | flag (1 byte; 0 = plain, 1 = compressed) | content (L - 1 bytes)
//   A length of 0 (the end marker) or 1, or the end of the bytes, ends the blocks.
//
// The content is a view into the shared bytes the reader holds, valid while the reader lives and
// until the next read_block. Thread-compatible.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "skarnel/common/io_error.h"
#include "skarnel/slabref/slabref.h"

namespace skarnel::sstable {

inline constexpr std::string_view kFailedBlockLen = "failed to read block_len";
inline constexpr std::string_view kFailedBlockContent = "failed to read block content";
inline constexpr std::string_view kCompressedBlock = "zstd-compression feature is not enabled";

class SSTableBlockReader {
 public:
  explicit SSTableBlockReader(SlabRef bytes) : rest_(std::move(bytes)) {}

  // True when a block is loaded, false when no block follows, or the error that stopped it.
  IoResult<bool> read_block();

  // The loaded block's content (after the flag byte).
  std::span<const uint8_t> content() const { return content_; }
  size_t offset() const { return offset_; }
  void set_offset(size_t offset) { offset_ = offset; }

 private:
  SlabRef rest_;
  std::span<const uint8_t> content_;
  size_t offset_ = 0;
};

}  // namespace skarnel::sstable
