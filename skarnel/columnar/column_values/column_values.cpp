/*
 * Implements the shared behaviour behind ColumnValues: default batch, range and search reads built
 * on get_val, the iterators, the in-memory VecColumn and the views that wrap another reader. A
 * concrete reader needs to supply just get_val, the bounds and the count; the defaults reach its
 * values through virtual calls, and it may override them with something faster. Mapped views
 * translate values on the way out and search bounds on the way in, while the forwarding handle
 * passes calls on unchanged. Iterators borrow their reader or span, so the source must outlive
 * them. The explicit instances at the end provide the template bodies to other translation units.
 */
#include "skarnel/columnar/column_values/column_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "skarnel/columnar/column_values/reader_bodies.h"
#include "skarnel/common/panic.h"

namespace skarnel::columnar {

void check_batch_lengths(size_t indexes, size_t output) {
  if (indexes != output) panic("assertion failed: indexes.len() == output.len()");
}

namespace {

template <class T>
bool in_range(const ValueRange<T>& range, const T& v) {
  // Mappable types are compared by code, so doubles follow the total order of to_u64 instead of
  // the <= of floating point. When low lies above high, no value passes.
  if constexpr (U64Mappable<T>) {
    const uint64_t c = to_u64(v);
    return to_u64(range.low) <= c && c <= to_u64(range.high);
  } else {
    return range.low <= v && v <= range.high;
  }
}

template <class T>
class SliceIter final : public ValueIter<T> {
 public:
  explicit SliceIter(std::span<const T> values) : values_(values) {}
  std::optional<T> next() override {
    if (pos_ >= values_.size()) return std::nullopt;
    return values_[pos_++];
  }
  SizeHint size_hint() const override { return {values_.size() - pos_, values_.size() - pos_}; }
  uint64_t advance(uint64_t n) override {
    // Clamping to what is left keeps pos_ within the span, so the subtraction in size_hint cannot
    // wrap. With 3 values left, advance(5) moves 3 and returns 2.
    const uint64_t step = std::min<uint64_t>(n, values_.size() - pos_);
    pos_ += step;
    return n - step;
  }

 private:
  std::span<const T> values_;
  size_t pos_ = 0;
};

// get_val(pos), get_val(pos + 1), ... of any reader, through the interface.
template <class T>
class GetValIter final : public ValueIter<T> {
 public:
  // The count is read once here, and the reader is held by reference, without shared ownership.
  explicit GetValIter(const ColumnValues<T>& values) : values_(values), end_(values.num_vals()) {}
  std::optional<T> next() override {
    if (pos_ >= end_) return std::nullopt;
    return values_.get_val(pos_++);
  }
  SizeHint size_hint() const override { return {end_ - pos_, end_ - pos_}; }
  uint64_t advance(uint64_t n) override {
    const uint64_t step = std::min<uint64_t>(n, end_ - pos_);
    // The narrowing loses nothing, since step is at most end_ - pos_, itself a 32-bit number.
    pos_ += static_cast<uint32_t>(step);
    return n - step;
  }

 private:
  const ColumnValues<T>& values_;
  uint32_t pos_ = 0;
  uint32_t end_;
};

}  // namespace

// Fallback that drains next() one value at a time. If the end comes after i successful steps, the
// n - i steps not made are returned; SliceIter and GetValIter replace it with a jump.
template <class T>
uint64_t ValueIter<T>::advance(uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    if (!next()) return n - i;
  }
  return 0;
}

template <class T>
std::optional<T> ValueIter<T>::nth(uint64_t n) {
  // A shortfall means the end was reached while skipping. nth(0) skips nothing and equals next().
  if (advance(n) != 0) return std::nullopt;
  return next();
}

template <class T>
std::unique_ptr<ValueIter<T>> SliceIterable<T>::boxed_iter() const {
  return std::make_unique<SliceIter<T>>(values_);
}

template <class T>
void ColumnValues<T>::get_vals(std::span<const uint32_t> indexes, std::span<T> output) const {
  check_batch_lengths(indexes.size(), output.size());
  const size_t n = indexes.size();
  size_t k = 0;
  // Each group finishes its four reads before its first store. With 10 indexes, two groups cover 0
  // to 7 and the loop below takes 8 and 9.
  for (; k + 4 <= n; k += 4) {
    T a = get_val(indexes[k]), b = get_val(indexes[k + 1]), c = get_val(indexes[k + 2]),
      d = get_val(indexes[k + 3]);
    output[k] = a;
    output[k + 1] = b;
    output[k + 2] = c;
    output[k + 3] = d;
  }
  for (; k < n; ++k) output[k] = get_val(indexes[k]);
}

template <class T>
void ColumnValues<T>::get_vals_opt(std::span<const uint32_t> indexes,
                                   std::span<std::optional<T>> output) const {
  check_batch_lengths(indexes.size(), output.size());
  for (size_t k = 0; k < indexes.size(); ++k) output[k] = get_val(indexes[k]);
}

template <class T>
void ColumnValues<T>::get_range(uint64_t start, std::span<T> output) const {
  // Positions are 32-bit: the high half of start is dropped and s0 + k wraps modulo 2^32. The
  // default makes no bounds check of its own, so that is left to get_val.
  const uint32_t s0 = static_cast<uint32_t>(start);
  for (size_t k = 0; k < output.size(); ++k) output[k] = get_val(s0 + static_cast<uint32_t>(k));
}

template <class T>
void ColumnValues<T>::get_row_ids_for_value_range(ValueRange<T> range, RowRange rows,
                                                  std::vector<RowId>& hits) const {
  // Clamping lets callers pass an end past the column, and a start at or past the clamped end
  // yields no hits. Hits are appended here, without clearing the vector.
  const uint32_t end = std::min(rows.end, num_vals());
  for (uint32_t p = rows.start; p < end; ++p) {
    if (in_range(range, get_val(p))) hits.push_back(p);
  }
}

template <class T>
std::unique_ptr<ValueIter<T>> ColumnValues<T>::iter() const {
  return std::make_unique<GetValIter<T>>(*this);
}

// ---- VecColumn ----

VecColumn::VecColumn(std::vector<uint64_t> values) : values_(std::move(values)) {
  // An empty vector has no smallest element to dereference, so both bounds then stay 0.
  if (!values_.empty()) {
    auto [lo, hi] = std::minmax_element(values_.begin(), values_.end());
    min_value_ = *lo;
    max_value_ = *hi;
  }
}

uint64_t VecColumn::get_val(uint32_t idx) const {
  if (idx >= values_.size()) {
    panic(fmt::format("index out of bounds: the len is {} but the index is {}", values_.size(), idx));
  }
  return values_[idx];
}

void VecColumn::get_range(uint64_t start, std::span<uint64_t> output) const {
  // The first test keeps the subtraction in the second from wrapping, and comparing that way
  // avoids the sum start + output.size(), which could overflow. An empty output at start == size
  // passes.
  if (start > values_.size() || output.size() > values_.size() - start) {
    panic(fmt::format("range end index {} out of range for slice of length {}", start + output.size(),
                      values_.size()));
  }
  // An empty span or vector may have a null data pointer, which memcpy must not be given even for
  // zero bytes.
  if (!output.empty()) std::memcpy(output.data(), values_.data() + start, output.size() * sizeof(uint64_t));
}

std::unique_ptr<ValueIter<uint64_t>> VecColumn::iter() const {
  return std::make_unique<SliceIter<uint64_t>>(values_);
}

// ---- mappings ----

namespace mapping {

int64_t I64ToF64::inverse(double v) {
  // NaN fails every comparison, so it must be caught before the bounds. Converting a double
  // outside the target's range is undefined behaviour, hence the saturation ahead of the cast.
  if (std::isnan(v)) return 0;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  // The bound is 2^63 because INT64_MAX has no exact double. The next double below it is 2^63 -
  // 1024, which fits.
  if (v >= 9223372036854775808.0) return INT64_MAX;
  return static_cast<int64_t>(v);
}

uint64_t U64ToF64::inverse(double v) {
  // The same order of tests for the unsigned range: 0 and all negatives give 0, 2^64 and above
  // saturate, and 3.7 truncates to 3.
  if (std::isnan(v) || v <= 0.0) return 0;
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

}  // namespace mapping

namespace {

// Shows an inner column as another type without copying it, sharing ownership of the inner reader.
// get_vals, get_vals_opt and get_range are not overridden, so they run the defaults with one
// mapped get_val per element.
template <class M>
class MappedColumnValues final : public ColumnValues<typename M::To> {
 public:
  using A = typename M::From;
  using B = typename M::To;
  explicit MappedColumnValues(ColumnValuesPtr<A> inner) : inner_(std::move(inner)) {}
  B get_val(uint32_t idx) const override { return M::map(inner_->get_val(idx)); }
  void get_row_ids_for_value_range(ValueRange<B> range, RowRange rows,
                                   std::vector<RowId>& hits) const override {
    // The search runs on the inner reader, in its own order and with any faster path it has, so
    // the mapping must keep order. Whether hits is cleared first also depends on that reader.
    inner_->get_row_ids_for_value_range({M::inverse(range.low), M::inverse(range.high)}, rows, hits);
  }
  // Mapping the inner bounds gives the view's bounds just because the mapping never reverses
  // order.
  B min_value() const override { return M::map(inner_->min_value()); }
  B max_value() const override { return M::map(inner_->max_value()); }
  uint32_t num_vals() const override { return inner_->num_vals(); }
  std::unique_ptr<ValueIter<B>> iter() const override {
    return std::make_unique<ConvertingIter<A, B, &M::map>>(inner_->iter());
  }

 private:
  ColumnValuesPtr<A> inner_;
};

// Overrides every virtual read, so the inner reader's specialised batch, range and search versions
// stay in use. A virtual method added to ColumnValues needs forwarding here too, or the default
// silently takes its place. The handle has its own type_id, and a downcast to the inner reader's
// type gives null.
class ForwardingColumnValues final : public ColumnValues<uint64_t> {
 public:
  explicit ForwardingColumnValues(ColumnValuesPtr<uint64_t> inner) : inner_(std::move(inner)) {}
  uint64_t get_val(uint32_t idx) const override { return inner_->get_val(idx); }
  void get_vals(std::span<const uint32_t> indexes, std::span<uint64_t> output) const override {
    inner_->get_vals(indexes, output);
  }
  void get_vals_opt(std::span<const uint32_t> indexes,
                    std::span<std::optional<uint64_t>> output) const override {
    inner_->get_vals_opt(indexes, output);
  }
  void get_range(uint64_t start, std::span<uint64_t> output) const override {
    inner_->get_range(start, output);
  }
  void get_row_ids_for_value_range(ValueRange<uint64_t> range, RowRange rows,
                                   std::vector<RowId>& hits) const override {
    inner_->get_row_ids_for_value_range(range, rows, hits);
  }
  uint64_t min_value() const override { return inner_->min_value(); }
  uint64_t max_value() const override { return inner_->max_value(); }
  uint32_t num_vals() const override { return inner_->num_vals(); }
  std::unique_ptr<ValueIter<uint64_t>> iter() const override { return inner_->iter(); }

 private:
  ColumnValuesPtr<uint64_t> inner_;
};

}  // namespace

template <class M>
ColumnValuesPtr<typename M::To> map_column_values(ColumnValuesPtr<typename M::From> inner) {
  return std::make_shared<MappedColumnValues<M>>(std::move(inner));
}

ColumnValuesPtr<uint64_t> wrap_column_values_arc(ColumnValuesPtr<uint64_t> inner) {
  return std::make_shared<ForwardingColumnValues>(std::move(inner));
}

// The body of map_column_values is defined in this file alone, so a new mapping needs a line here
// or its callers elsewhere fail to link.
template ColumnValuesPtr<uint64_t> map_column_values<mapping::I64ToU64Code>(ColumnValuesPtr<int64_t>);
template ColumnValuesPtr<uint64_t> map_column_values<mapping::DateTimeToU64Code>(ColumnValuesPtr<DateTime>);
template ColumnValuesPtr<uint64_t> map_column_values<mapping::F64ToU64Code>(ColumnValuesPtr<double>);
template ColumnValuesPtr<uint64_t> map_column_values<mapping::BoolToU64Code>(ColumnValuesPtr<bool>);
template ColumnValuesPtr<double> map_column_values<mapping::I64ToF64>(ColumnValuesPtr<int64_t>);
template ColumnValuesPtr<double> map_column_values<mapping::U64ToF64>(ColumnValuesPtr<uint64_t>);
template ColumnValuesPtr<int64_t> map_column_values<mapping::U64ToI64Bits>(ColumnValuesPtr<uint64_t>);
template ColumnValuesPtr<uint64_t> map_column_values<mapping::I64ToU64Bits>(ColumnValuesPtr<int64_t>);

// These match the extern template declarations in the header. A type declared there but not
// instantiated here would leave other files with unresolved symbols.
template class ValueIter<uint64_t>;
template class ValueIter<int64_t>;
template class ValueIter<double>;
template class ValueIter<bool>;
template class ValueIter<DateTime>;
template class ValueIter<uint32_t>;
template class ValueIter<Ipv6Addr>;
template class ValueIter<u128>;
template class SliceIterable<uint64_t>;
template class SliceIterable<int64_t>;
template class SliceIterable<double>;
template class SliceIterable<bool>;
template class SliceIterable<DateTime>;
template class SliceIterable<uint32_t>;
template class SliceIterable<Ipv6Addr>;
template class SliceIterable<u128>;
template class ColumnValues<uint64_t>;
template class ColumnValues<int64_t>;
template class ColumnValues<double>;
template class ColumnValues<bool>;
template class ColumnValues<DateTime>;
template class ColumnValues<uint32_t>;
template class ColumnValues<Ipv6Addr>;

}  // namespace skarnel::columnar
