/*
 * Steps through length-prefixed blocks, consuming the remaining bytes as it goes and exposing each
 * block's content as a view.
 */
#include "skarnel/sstable/block_reader.h"

#include <endian.h>

#include <cstring>

namespace skarnel::sstable {

IoResult<bool> SSTableBlockReader::read_block() {
  // Reset before anything can fail: offset and content size are then equal, so the delta reader's
  // next advance asks for a block instead of parsing stale bytes.
  offset_ = 0;
  content_ = {};
  if (rest_.is_empty()) return false;
  // Whatever ends the blocks ends them for good: nothing after it is read.
  auto stop = [this] { rest_.advance(rest_.len()); };
  if (rest_.len() < 4) {
    stop();
    return std::unexpected(IoError::unexpected_eof(std::string(kFailedBlockLen)));
  }
  uint32_t len;
  std::memcpy(&len, rest_.data(), 4);
  len = le32toh(len);
  rest_.advance(4);
  if (len <= 1) {
    stop();
    return false;
  }
  if (rest_.len() < len) {
    stop();
    return std::unexpected(IoError::unexpected_eof(std::string(kFailedBlockContent)));
  }
  if (rest_[0] == 1) {
    stop();
    return std::unexpected(IoError{IoErrorKind::Unsupported, std::nullopt, std::string(kCompressedBlock)});
  }
  // Skips the flag byte, which the length includes.
  content_ = rest_.as_span().subspan(1, len - 1);
  rest_.advance(len);
  return true;
}

}  // namespace skarnel::sstable
