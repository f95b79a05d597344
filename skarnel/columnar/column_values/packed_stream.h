// A bit stream of the codec writers, private to column_values: values packed back to back
// (`BitPacker`) and handed to the output in chunks rather than eight bytes at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "skarnel/bitpacker/bitpacker.h"
#include "skarnel/common/write.h"

namespace skarnel::columnar {

class PackedStream {
 public:
  explicit PackedStream(Write& out) : out_(out) { buf_.reserve(kChunk + 8); }
  // REQUIRES: value < 2^num_bits.
  IoResult<void> write(uint64_t value, uint32_t num_bits) {
    packer_.write(value, num_bits, buf_);
    if (buf_.size() >= kChunk) return drain();
    return {};
  }
  // Writes the partly filled last word's bytes and everything still buffered.
  IoResult<void> close() {
    packer_.close(buf_);
    return drain();
  }

 private:
  static constexpr size_t kChunk = 4096;
  IoResult<void> drain() {
    if (buf_.empty()) return {};
    auto r = out_.write_all(buf_);
    buf_.clear();
    return r;
  }

  Write& out_;
  bitpacker::BitPacker packer_;
  std::vector<uint8_t> buf_;
};

}  // namespace skarnel::columnar
