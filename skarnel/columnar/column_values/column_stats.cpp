/*
 * Reduces a column of codes to its min, max, row count and the gcd of its differences, and stores
 * that as four VInts. The collector replaces its divider whenever the gcd changes, so a code that
 * already fits costs a multiplication instead of a division. num_bytes, both serialize overloads
 * and deserialize must agree on the same four fields, and the last three on their order.
 */
#include "skarnel/columnar/column_values/column_stats.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace skarnel::columnar {

ExactDivider::ExactDivider(uint64_t divisor) {
  shift_ = static_cast<uint32_t>(std::countr_zero(divisor));
  low_mask_ = shift_ == 0 ? 0 : (uint64_t{1} << shift_) - 1;
  const uint64_t odd = divisor >> shift_;
  uint64_t inv = odd;  // correct to 3 bits; each Newton step doubles that
  // Five steps carry 3 correct bits to 6, 12, 24, 48 and then 96, past the 64 needed.
  for (int i = 0; i < 5; ++i) inv *= 2 - odd * inv;
  inverse_ = inv;
  // Multiplying by the inverse permutes the 64-bit numbers, and just the multiples of the odd part
  // land on 0 to limit_, which is what divides() tests.
  limit_ = UINT64_MAX / odd;
}

uint64_t ColumnStats::num_bytes() const {
  return VInt::encoded_len(min_value) + VInt::encoded_len(gcd) + VInt::encoded_len(amplitude()) +
         VInt::encoded_len(num_rows);
}

IoResult<void> ColumnStats::serialize(Write& out) const {
  for (uint64_t v : {min_value, gcd, amplitude(), uint64_t{num_rows}}) {
    if (auto r = VInt::write_u64(v, out); !r) return r;
  }
  return {};
}

void ColumnStats::serialize(std::vector<uint8_t>& out) const {
  for (uint64_t v : {min_value, gcd, amplitude(), uint64_t{num_rows}}) VInt::write_u64_to_vec(v, out);
}

IoResult<ColumnStats> ColumnStats::deserialize(ByteCursor& cursor) {
  auto min_value = read_vint_from_byte_slice(cursor);
  if (!min_value) return std::unexpected(min_value.error());
  auto gcd = read_vint_from_byte_slice(cursor);
  if (!gcd) return std::unexpected(gcd.error());
  if (*gcd == 0) return std::unexpected(IoError::invalid_data(std::string(kGcdZero)));
  auto amplitude = read_vint_from_byte_slice(cursor);
  if (!amplitude) return std::unexpected(amplitude.error());
  auto num_rows = read_vint_from_byte_slice(cursor);
  if (!num_rows) return std::unexpected(num_rows.error());
  ColumnStats s;
  s.gcd = *gcd;
  s.min_value = *min_value;
  s.max_value = *min_value + *gcd * *amplitude;
  s.num_rows = static_cast<uint32_t>(*num_rows);
  return s;
}

void ColumnStatsCollector::collect(uint64_t code) {
  if (!first_) {
    min_ = max_ = code;
  } else {
    min_ = std::min(min_, code);
    max_ = std::max(max_, code);
  }
  ++num_rows_;
  if (!first_) {
    first_ = code;
    return;
  }
  const uint64_t diff = code > *first_ ? code - *first_ : *first_ - code;
  if (diff == 0) return;
  if (!gcd_) {
    gcd_ = diff;
    divider_.emplace(diff);
    return;
  }
  if (*gcd_ == 1 || divider_->divides(diff)) return;
  // gcd(g, diff) equals gcd(g, diff % g). For codes 12, 18, 30, 15 the differences to 12 are 6, 18
  // and 3, which take the gcd from 6 to 3.
  uint64_t a = *gcd_, b = diff % *gcd_;
  while (b != 0) a = std::exchange(b, a % b);
  gcd_ = a;
  divider_.emplace(a);
}

ColumnStats ColumnStatsCollector::stats() const {
  ColumnStats s;
  s.gcd = gcd_.value_or(1);
  s.min_value = first_ ? min_ : 0;
  s.max_value = first_ ? max_ : 0;
  s.num_rows = num_rows_;
  return s;
}

}  // namespace skarnel::columnar
