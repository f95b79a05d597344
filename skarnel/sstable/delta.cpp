/*
 * Encodes key entries against the previous key and packs them with their values into
 * length-prefixed blocks. Keys and values gather in memory until flush_block sends length, flag,
 * value section and keys, in that order, through a buffer that tracks the output position.
 */
#include "skarnel/sstable/delta.h"

#include <endian.h>

#include <cstring>
#include <limits>

#include "skarnel/common/panic.h"
#include "skarnel/sstable/varint.h"

namespace skarnel::sstable {

IoResult<void> BlockOutput::write_all(std::span<const uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > kWriteBufferSize && !buffer_.empty()) {
    auto r = destination_.write_all(buffer_);
    if (!r) return r;
    buffer_.clear();
  }
  // Large input bypasses the buffer. Order still holds, because any buffered bytes were sent just
  // above.
  if (bytes.size() >= kWriteBufferSize) {
    auto r = destination_.write_all(bytes);
    if (!r) return r;
  } else {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
  // Includes bytes still in the buffer, so written() is a position in the table's output, not what
  // the destination has received.
  written_ += bytes.size();
  return {};
}

IoResult<void> BlockOutput::flush() {
  if (!buffer_.empty()) {
    auto r = destination_.write_all(buffer_);
    if (!r) return r;
    buffer_.clear();
  }
  return destination_.flush();
}

template <class VW>
void SSTableDeltaWriter<VW>::write_suffix(uint64_t keep, std::span<const uint8_t> suffix) {
  const uint64_t add = suffix.size();
  // Both numbers must fit in four bits: keep 3 and add 5 give 0x53.
  if (keep <= 15 && add <= 15) {
    keys_.push_back(static_cast<uint8_t>((add << 4) | keep));
  } else {
    keys_.push_back(kLongHeader);
    write_varint(keep, keys_);
    write_varint(add, keys_);
  }
  keys_.insert(keys_.end(), suffix.begin(), suffix.end());
}

template <class VW>
IoResult<std::optional<ByteRange>> SSTableDeltaWriter<VW>::flush_block() {
  if (keys_.empty()) return std::nullopt;
  values_.serialize_block(scratch_);
  values_.clear();
  // The 1 is the flag byte; the four length bytes aren't counted. A 2-byte value section and 10
  // key bytes give a length of 13 and a range of 17 bytes.
  const uint64_t len = 1 + scratch_.size() + keys_.size();
  if (len > std::numeric_limits<uint32_t>::max()) panic("sstable block longer than 4 GiB");
  // Taken before the length prefix goes out, so the returned range includes the prefix that
  // read_block expects.
  const uint64_t start = output_.written();
  uint8_t head[5];
  const uint32_t len_le = htole32(static_cast<uint32_t>(len));
  std::memcpy(head, &len_le, 4);
  head[4] = 0;  // not compressed
  for (std::span<const uint8_t> part : {std::span<const uint8_t>(head), std::span<const uint8_t>(scratch_),
                                        std::span<const uint8_t>(keys_)}) {
    auto r = output_.write_all(part);
    if (!r) return std::unexpected(r.error());
  }
  keys_.clear();
  scratch_.clear();
  return ByteRange{start, output_.written()};
}

template class SSTableDeltaWriter<SSTableRangeValueWriter>;
template class SSTableDeltaWriter<SSTableNoValueWriter>;
template class SSTableDeltaReader<SSTableRangeValueReader>;
template class SSTableDeltaReader<SSTableNoValueReader>;
template class SSTableDeltaReader<SSTableBlockAddrReader>;

}  // namespace skarnel::sstable
