// Column statistics: the record that begins every 64-bit codec body, its one-pass collector, and the
// exact division by the gcd that the collector and the writers share.
//
// Stored form (four VInts):  min_value gcd amplitude num_rows
//   amplitude = (max_value - min_value) / gcd; gcd is never 0; num_rows is the low 32 bits.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "skarnel/common/io_error.h"
#include "skarnel/common/vint.h"
#include "skarnel/common/write.h"

namespace skarnel::columnar {

inline constexpr std::string_view kGcdZero = "GCD of 0 is forbidden";

// Division by an invariant divisor of numbers known to be its multiples, and the test whether a
// number is one: the odd part by its inverse modulo 2^64, the power of two by a shift.
class ExactDivider {
 public:
  // REQUIRES: divisor != 0.
  explicit ExactDivider(uint64_t divisor);
  // x / divisor. REQUIRES: divides(x).
  uint64_t divide(uint64_t x) const { return (x >> shift_) * inverse_; }
  bool divides(uint64_t x) const { return (x & low_mask_) == 0 && (x >> shift_) * inverse_ <= limit_; }

 private:
  uint32_t shift_;
  uint64_t low_mask_;
  uint64_t inverse_;  // of the odd part, modulo 2^64
  uint64_t limit_;    // (2^64 - 1) / odd part: the largest quotient
};

struct ColumnStats {
  uint64_t gcd = 1;
  uint64_t min_value = 0;
  uint64_t max_value = 0;
  uint32_t num_rows = 0;

  uint64_t amplitude() const { return (max_value - min_value) / gcd; }
  // Length of the stored form: 4 to 35 bytes.
  uint64_t num_bytes() const;
  IoResult<void> serialize(Write& out) const;
  void serialize(std::vector<uint8_t>& out) const;
  // Reads the stored form and advances the cursor past it. A gcd of 0 is "GCD of 0 is forbidden";
  // cut-short VInts give the VInt error (invalid data).
  static IoResult<ColumnStats> deserialize(ByteCursor& cursor);

  friend bool operator==(const ColumnStats&, const ColumnStats&) = default;
};

// Gathers min, max, count and the gcd of the differences to the first value, one code at a time.
class ColumnStatsCollector {
 public:
  void collect(uint64_t code);
  // min and max 0 and gcd 1 when nothing (or one distinct value) was seen.
  ColumnStats stats() const;

 private:
  std::optional<uint64_t> first_;
  uint64_t min_ = 0;
  uint64_t max_ = 0;
  uint32_t num_rows_ = 0;
  std::optional<uint64_t> gcd_;
  std::optional<ExactDivider> divider_;
};

}  // namespace skarnel::columnar
