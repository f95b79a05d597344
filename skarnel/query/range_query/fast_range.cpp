/*
 * Turns a pair of bounds into an inclusive value range and a scorer over a fast-field column.
 * coerce_json_bound first translates a bound from the term's numeric type to the column's; the
 * inclusive_* functions then resolve bounds against the column's limits, and a range nothing can
 * satisfy becomes an EmptyScorer. Otherwise FastFieldRangeDocSet scans the column window by
 * window, wrapped in a constant score. Integers and floats are compared as u64 codes whose
 * unsigned order equals the order of the original values.
 */
#include "skarnel/query/range_query/fast_range.h"

#include <algorithm>
#include <cmath>

#include "skarnel/columnar/column_values/value_mapping.h"
#include "skarnel/query/bitset/bitset.h"

namespace skarnel::query {

using columnar::Ipv6Addr;
using columnar::ValueRange;

namespace {

// Flipping the sign bit makes signed values sort as unsigned ones: -1 becomes 0x7FFF...FF, just
// below 0, which becomes 0x8000...00.
constexpr uint64_t kHigh = uint64_t{1} << 63;

uint64_t f64_order(double v) { return columnar::MappableToU64<double>::to_u64(v); }
double f64_from_order(uint64_t c) { return columnar::MappableToU64<double>::from_u64(c); }
uint64_t i64_order(int64_t v) { return static_cast<uint64_t>(v) ^ kHigh; }

// Truncation toward zero, saturating, NaN to 0; then the column's order.
uint64_t float_to_column(double x, bool is_signed) {
  if (std::isnan(x)) return is_signed ? i64_order(0) : 0;
  if (is_signed) {
    // The limits are tested before the cast because converting an out-of-range double to an
    // integer is undefined behaviour.
    if (x <= -9223372036854775808.0) return i64_order(INT64_MIN);
    if (x >= 9223372036854775808.0) return i64_order(INT64_MAX);
    return i64_order(static_cast<int64_t>(x));
  }
  if (x <= 0.0) return 0;
  if (x >= 18446744073709551616.0) return kAllBits;
  return static_cast<uint64_t>(x);
}

// Moves a float bound onto an integer column. A fraction is rounded into the range and becomes
// inclusive: above 1.5 turns into from 2, below 1.5 into up to 1. A bound outside the column's
// domain either restricts nothing, and is dropped, or excludes everything, and becomes a bound
// that inclusive_u64_range rejects.
Bound<uint64_t> float_rule(Bound<uint64_t> b, bool is_signed, bool lower) {
  if (b.is_unbounded()) return b;
  const double x = f64_from_order(b.value);
  const double min = is_signed ? -9223372036854775808.0 : 0.0;
  const double max = is_signed ? 9223372036854775808.0 : 18446744073709551616.0;
  const bool integral = std::trunc(x) == x;
  if (lower) {
    if (x < min) return Bound<uint64_t>::unbounded();
    if (x > max) return Bound<uint64_t>::excluded(kAllBits);
    if (!integral) return Bound<uint64_t>::included(float_to_column(std::ceil(x), is_signed));
    return {b.kind, float_to_column(x, is_signed)};
  }
  if (x < min) return Bound<uint64_t>::excluded(0);
  if (x > max) return Bound<uint64_t>::included(kAllBits);
  if (!integral) return Bound<uint64_t>::included(float_to_column(std::floor(x), is_signed));
  return {b.kind, float_to_column(x, is_signed)};
}

// Here b.value holds the raw two's-complement bits. A negative lower bound admits every unsigned
// value, while a negative upper bound admits none and becomes excluded 0.
Bound<uint64_t> signed_to_unsigned(Bound<uint64_t> b, bool lower) {
  if (b.is_unbounded()) return b;
  const auto v = static_cast<int64_t>(b.value);
  if (lower) return v < 0 ? Bound<uint64_t>::unbounded() : b;
  if (b.kind == BoundKind::Included) return v < 0 ? Bound<uint64_t>::excluded(0) : b;
  return Bound<uint64_t>::excluded(v < 0 ? 0 : b.value);
}

// Values above INT64_MAX have no signed counterpart: as a lower bound they leave nothing, as an
// upper bound they restrict nothing. Others only need the sign bit flipped.
Bound<uint64_t> unsigned_to_signed(Bound<uint64_t> b, bool lower) {
  if (b.is_unbounded()) return b;
  const bool beyond = b.value > static_cast<uint64_t>(INT64_MAX);
  if (lower) return beyond ? Bound<uint64_t>::excluded(kAllBits) : Bound<uint64_t>{b.kind, b.value ^ kHigh};
  return beyond ? Bound<uint64_t>::unbounded() : Bound<uint64_t>{b.kind, b.value ^ kHigh};
}

// Adds or subtracts one, with only the sign of delta used, starting at the last octet. 00 FF plus
// one wraps FF to 00, carries, and gives 01 00; going down, an octet that was 0 becomes FF and
// borrows. It wraps at both ends, so callers test for the extreme address first.
Ipv6Addr addr_step(Ipv6Addr a, int delta) {
  for (size_t i = a.octets.size(); i-- > 0;) {
    if (delta > 0) {
      if (++a.octets[i] != 0) break;
    } else {
      if (a.octets[i]-- != 0) break;
    }
  }
  return a;
}

}  // namespace

Bound<uint64_t> coerce_json_bound(Bound<uint64_t> stored, NumericalType term, NumericalType column,
                                  bool lower) {
  if (stored.is_unbounded()) return stored;
  // The term's own value: u64 as stored, i64 back to its bits, f64 back to the float's bits.
  uint64_t raw = stored.value;
  // Each stored code is undone by the encoding of its own type, and the result is encoded again in
  // the column's order.
  if (term == NumericalType::I64) raw ^= kHigh;
  if (term == NumericalType::F64) raw = std::bit_cast<uint64_t>(f64_from_order(stored.value));
  const Bound<uint64_t> b{stored.kind, raw};
  switch (term) {
    case NumericalType::U64:
      if (column == NumericalType::U64) return b;
      if (column == NumericalType::I64) return unsigned_to_signed(b, lower);
      return {b.kind, f64_order(static_cast<double>(raw))};
    case NumericalType::I64:
      if (column == NumericalType::U64) return signed_to_unsigned(b, lower);
      if (column == NumericalType::I64) return {b.kind, raw ^ kHigh};
      return {b.kind, f64_order(static_cast<double>(static_cast<int64_t>(raw)))};
    case NumericalType::F64:
      break;
  }
  // Reached for float terms only; the other cases return inside the switch.
  if (column == NumericalType::F64) return stored;
  return float_rule(stored, column == NumericalType::I64, lower);
}

// For example, excluded 5 and excluded 9 over a column of 0 to 100 give 6 to 8. An empty result is
// nullopt, including when start passes end.
std::optional<ValueRange<uint64_t>> inclusive_u64_range(Bound<uint64_t> lower, Bound<uint64_t> upper,
                                                        uint64_t min, uint64_t max) {
  uint64_t start = min;
  if (lower.kind == BoundKind::Included) start = std::max(lower.value, min);
  if (lower.kind == BoundKind::Excluded) {
    // The largest code has no successor; adding one would wrap to 0 and match everything.
    if (lower.value == kAllBits) return std::nullopt;
    start = std::max(lower.value + 1, min);
  }
  uint64_t end = max;
  if (upper.kind == BoundKind::Included) end = upper.value;
  if (upper.kind == BoundKind::Excluded) {
    // Likewise, 0 has no predecessor.
    if (upper.value == 0) return std::nullopt;
    end = upper.value - 1;
  }
  if (start > end) return std::nullopt;
  return ValueRange<uint64_t>{start, end};
}

std::optional<ValueRange<Ipv6Addr>> inclusive_u128_range(Bound<Ipv6Addr> lower, Bound<Ipv6Addr> upper,
                                                         Ipv6Addr min, Ipv6Addr max) {
  Ipv6Addr all;
  all.octets.fill(0xFF);
  Ipv6Addr start = min;
  if (lower.kind == BoundKind::Included) start = lower.value;
  if (lower.kind == BoundKind::Excluded) {
    if (lower.value == all) return std::nullopt;
    start = addr_step(lower.value, 1);
  }
  Ipv6Addr end = max;
  if (upper.kind == BoundKind::Included) end = upper.value;
  if (upper.kind == BoundKind::Excluded) {
    if (upper.value == Ipv6Addr{}) return std::nullopt;
    end = addr_step(upper.value, -1);
  }
  if (start > end) return std::nullopt;
  return ValueRange<Ipv6Addr>{start, end};
}

template <class V>
FastFieldRangeDocSet<V>::FastFieldRangeDocSet(ValueRange<V> range, columnar::Column<V> column)
    : range_(range), column_(std::move(column)) {
  loaded_.reserve(32);
  // With no overlap between range and column, moving the fetch position to TERMINATED makes each
  // later fetch return at once.
  if (range_.low > column_.values->max_value() || range_.high < column_.values->min_value()) {
    next_fetch_start_ = TERMINATED;
    return;
  }
  fetch();
}

// Loads windows of docs until one holds an unread match or the column ends. Each fruitless window
// doubles the horizon up to kMaxFetchHorizon, so sparse matches need fewer rounds.
template <class V>
void FastFieldRangeDocSet<V>::fetch() {
  const uint32_t num_docs = column_.num_docs();
  if (next_fetch_start_ >= num_docs) return;
  while (cursor_ >= loaded_.size()) {
    // Summed in 64 bits so that it cannot wrap near the top of the doc id range.
    const uint64_t window_end = uint64_t{next_fetch_start_} + fetch_horizon_;
    const auto scan_end = static_cast<uint32_t>(std::min<uint64_t>(window_end, num_docs));
    // Saved before the clear, so that a doc already delivered is skipped if the new batch begins
    // with it.
    const std::optional<DocId> last = loaded_.empty() ? std::nullopt : std::optional<DocId>(loaded_.back());
    loaded_.clear();
    cursor_ = 0;
    const auto rows = column_.index.docid_range_to_rowids(next_fetch_start_, scan_end);
    // loaded_ first receives matching row ids; the next call rewrites them in place as doc ids.
    column_.values->get_row_ids_for_value_range(range_, columnar::RowRange{rows.start, rows.end}, loaded_);
    column_.index.select_batch_in_place(next_fetch_start_, loaded_);
    if (last) {
      while (cursor_ < loaded_.size() && loaded_[cursor_] == *last) ++cursor_;
    }
    next_fetch_start_ = scan_end;
    if (window_end >= num_docs) return;
    fetch_horizon_ = std::min(fetch_horizon_ * 2, kMaxFetchHorizon);
  }
}

template <class V>
DocId FastFieldRangeDocSet<V>::advance() {
  ++cursor_;
  if (cursor_ >= loaded_.size()) fetch();
  return doc();
}

template <class V>
DocId FastFieldRangeDocSet<V>::seek(DocId target) {
  reset_horizon(target);
  // Docs between the old fetch position and the target are never scanned. With 3 and 8 loaded,
  // fetching due at 128 and target 500, the loop drops 3 and 8 and the next fetch begins at 500.
  if (target > next_fetch_start_) next_fetch_start_ = target;
  while (doc() < target) {
    ++cursor_;
    if (cursor_ >= loaded_.size()) fetch();
  }
  return doc();
}

// Checks only the target's own values instead of scanning a window. A hit replaces the batch with
// that single doc and continues after it. A miss loads nothing, and its target + 1 is merely a
// lower bound, not a known match.
template <class V>
SeekProbe FastFieldRangeDocSet<V>::seek_probe(DocId target) {
  if (target >= column_.num_docs()) return SeekProbe::not_found(TERMINATED);
  reset_horizon(target);
  const auto rows = column_.index.value_row_ids(target);
  for (uint32_t p = rows.start; p < rows.end; ++p) {
    const V v = column_.values->get_val(p);
    if (range_.low <= v && v <= range_.high) {
      loaded_.assign(1, target);
      cursor_ = 0;
      next_fetch_start_ = target + 1;
      return SeekProbe::make_found();
    }
  }
  return SeekProbe::not_found(target + 1);
}

// The member definitions live in this source file, so only the value types instantiated here can
// be linked.
template class FastFieldRangeDocSet<uint64_t>;
template class FastFieldRangeDocSet<Ipv6Addr>;

std::unique_ptr<Scorer> range_scorer_u64(const columnar::Column<uint64_t>& column, Score boost,
                                         Bound<uint64_t> lower, Bound<uint64_t> upper) {
  const uint64_t min = column.values->min_value();
  const uint64_t max = column.values->max_value();
  const auto range = inclusive_u64_range(lower, upper, min, max);
  if (!range) return std::make_unique<EmptyScorer>();
  const auto kind = column.index.kind();
  // Covering all values is not enough to match all docs: a doc without a value must not match. A
  // full index rules that out, and so does an empty one over zero docs.
  const bool every_doc = kind == columnar::ColumnIndex::Kind::Full ||
                         (kind == columnar::ColumnIndex::Kind::Empty && column.num_docs() == 0);
  if (min >= range->low && max <= range->high && every_doc) {
    AllScorer all(column.num_docs());
    // AllScorer already scores 1.0, so the wrapper is needed only for another boost.
    if (boost == 1.0f) return std::make_unique<AllScorer>(all);
    return std::make_unique<ConstScorer<AllScorer>>(all, boost);
  }
  return std::make_unique<ConstScorer<FastFieldRangeDocSet<uint64_t>>>(
      FastFieldRangeDocSet<uint64_t>(*range, column), boost);
}

// Unlike the u64 version there is no shortcut for a range that covers the column; every non-empty
// range is scanned.
std::unique_ptr<Scorer> range_scorer_u128(const columnar::Column<Ipv6Addr>& column, Score boost,
                                          Bound<Ipv6Addr> lower, Bound<Ipv6Addr> upper) {
  const auto range =
      inclusive_u128_range(lower, upper, column.values->min_value(), column.values->max_value());
  if (!range) return std::make_unique<EmptyScorer>();
  return std::make_unique<ConstScorer<FastFieldRangeDocSet<Ipv6Addr>>>(
      FastFieldRangeDocSet<Ipv6Addr>(*range, column), boost);
}

}  // namespace skarnel::query
