// The fixed-point line of the linear codecs: values are stored as their distances above it.
//
// Stored form: slope VInt, intercept VInt. The slope is a signed 32.32 fixed-point number in two's
// complement; only its 64 bits matter, `eval` is defined on them.
#pragma once

#include <cstdint>
#include <span>

#include "skarnel/common/io_error.h"
#include "skarnel/common/vint.h"

namespace skarnel::columnar {

struct Line {
  uint64_t slope = 0;
  uint64_t intercept = 0;

  // intercept + ((x * slope mod 2^64) read as signed, shifted right arithmetically by 32), mod 2^64.
  uint64_t eval(uint32_t x) const {
    const uint64_t p = uint64_t{x} * slope;
    return intercept + static_cast<uint64_t>(static_cast<int64_t>(p) >> 32);
  }

  // The line through the first and last value, lowered so that no value lies below it: every
  // residual v[i] - eval(i) is the distance of a key above the smallest one. REQUIRES: values not
  // empty. One value gives the zero line.
  static Line train(std::span<const uint64_t> values);

  void serialize(std::vector<uint8_t>& out) const;
  uint64_t num_bytes() const { return VInt::encoded_len(slope) + VInt::encoded_len(intercept); }
  // Cut-short VInts give the VInt error.
  static IoResult<Line> deserialize(ByteCursor& cursor);

  friend bool operator==(const Line&, const Line&) = default;
};

}  // namespace skarnel::columnar
