// The compact-space codec of 128-bit column values (IPv6 addresses): the large empty stretches
// between the values are cut out of the 2^128 space and what stays is numbered densely from 1
// (0 belongs to no value), so each value is stored as a small bit-packed compact code.
//
// Block of an IP-address column:
//   block  := num_vals:VInt  codec:u8 (1)  codes  footer  footer_len:u32 LE
//   codes  := the compact codes, num_bits each, bit-packed, ceil(num_vals * num_bits / 8) bytes
//   footer := flags:u64 LE (0)  min:VIntU128  max:VIntU128  num_vals:VIntU128  num_bits:u8  space
//   space  := count:VInt  (start - previous_end:VIntU128  end - start:VIntU128)^count
// The first range's previous end is 0; first codes are not stored but recomputed.
//
// Thread-safety: `CompactSpace` and the decompressor are immutable once built.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "skarnel/bitpacker/bitpacker.h"
#include "skarnel/columnar/column_values/column_values.h"

namespace skarnel::columnar {

inline constexpr uint64_t kCostPerGapBits = 36;
inline constexpr uint8_t kCompactSpaceCode = 1;

struct CompactRange {
  u128 start = 0;
  u128 end = 0;  // inclusive
  uint32_t first_code = 0;
  friend bool operator==(const CompactRange&, const CompactRange&) = default;
};

// A closed range of values cut out of the space.
struct Gap {
  u128 start = 0;
  u128 end = 0;
  u128 size() const { return end - start + 1; }
};

class CompactSpace {
 public:
  // From the distinct values in increasing order; total_num_values counts duplicates. A space that
  // cannot be numbered in 32 bits is refused (kind invalid input).
  static IoResult<CompactSpace> build(std::span<const u128> distinct, uint32_t total_num_values,
                                      uint64_t cost_per_gap = kCostPerGapBits);
  // The weighing of `build` once its gaps are known (for tests of the 32-bit limit).
  static IoResult<CompactSpace> build_from_gaps(u128 min, u128 max, std::vector<Gap> gaps,
                                                uint32_t total_num_values, uint64_t cost_per_gap);
  // The ranges as stored, first codes recomputed. REQUIRES: increasing, disjoint, not adjacent.
  static CompactSpace from_ranges(std::vector<CompactRange> ranges);

  const std::vector<CompactRange>& ranges() const { return ranges_; }
  // The largest compact code: the last range's compact end.
  uint32_t amplitude() const;

  // The code of v, or (as the error) the number of ranges ending below v when no range holds it.
  std::expected<uint32_t, size_t> u128_to_compact(u128 v) const;
  // The value of a code; a code past the last range continues it, code 0 gives the first start.
  u128 compact_to_u128(uint32_t code) const;

  // Stored form: count and per range the two differences.
  void serialize(std::vector<uint8_t>& out) const;
  // Reads the stored form; cut-short VInts give "Reach end of buffer while reading VInt".
  static IoResult<CompactSpace> deserialize(ByteCursor& cursor);

 private:
  std::vector<CompactRange> ranges_;
};

class CompactSpaceCompressor {
 public:
  static IoResult<CompactSpaceCompressor> train_from(ValueIter<Ipv6Addr>& values);
  // Writes codes, footer and footer length. The values must be those of `train_from`.
  IoResult<void> write_all(ValueIter<Ipv6Addr>& values, Write& out) const;

  CompactSpace compact_space;
  u128 min_value = 0;
  u128 max_value = 0;
  uint32_t num_vals = 0;
  uint8_t num_bits = 0;
};

class CompactSpaceDecompressor {
 public:
  // From the bytes after the codec byte (codes, footer, footer length). Besides the stored-form
  // errors, refuses footers beyond the bytes, widths of 57..63 or above 64, codes shorter than
  // num_vals need, spaces without ranges, and a min or max outside the space (invalid data).
  static IoResult<CompactSpaceDecompressor> open(SlabRef bytes);

  uint32_t code_at(uint32_t idx) const { return static_cast<uint32_t>(unpacker_.get(idx, data_.as_span())); }
  u128 value_at(uint32_t idx) const { return space_.compact_to_u128(code_at(idx)); }
  // Replaces `hits` by the positions of the rows whose value lies in [low, high]; returns at once,
  // leaving `hits` as it was, when the range is empty or falls into one gap.
  void get_row_ids_for_value_range(u128 low, u128 high, RowRange rows, std::vector<RowId>& hits) const;

  const CompactSpace& compact_space() const { return space_; }
  u128 min_value() const { return min_value_; }
  u128 max_value() const { return max_value_; }
  uint32_t num_vals() const { return num_vals_; }
  uint8_t num_bits() const { return num_bits_; }

 private:
  CompactSpaceDecompressor() = default;
  SlabRef data_;
  bitpacker::BitUnpacker unpacker_{0};
  u128 min_value_ = 0;
  u128 max_value_ = 0;
  CompactSpace space_;
  uint32_t num_vals_ = 0;
  uint8_t num_bits_ = 0;
};

}  // namespace skarnel::columnar
