// The bodies every codec reader shares, private to column_values and included by its .cpp files
// only: each reader type gets its own gathers, range reads, search and iterator with its single
// read inlined, so a batch costs one virtual call and no dispatch on width or value type.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>

#include "skarnel/columnar/column_values/column_values.h"

namespace skarnel::columnar {

// Stops with the batch-length assertion unless the lengths agree.
void check_batch_lengths(size_t indexes, size_t output);

// The code a reader stores for values of T, and the value of a code.
template <class T>
struct CodeOf {
  using type = uint64_t;
  static T decode(uint64_t c) { return from_u64<T>(c); }
};
template <>
struct CodeOf<Ipv6Addr> {
  using type = u128;
  static Ipv6Addr decode(u128 c) { return from_u128(c); }
};

// Positions [pos, end) of a reader, one `read_code` each.
template <class Reader, class Code>
class PositionIter final : public ValueIter<Code> {
 public:
  PositionIter(const Reader& reader, uint32_t end) : reader_(reader), end_(end) {}
  std::optional<Code> next() override {
    if (pos_ >= end_) return std::nullopt;
    return reader_.read_code(pos_++);
  }
  SizeHint size_hint() const override { return {end_ - pos_, end_ - pos_}; }
  uint64_t advance(uint64_t n) override {
    const uint64_t step = std::min<uint64_t>(n, end_ - pos_);
    pos_ += static_cast<uint32_t>(step);
    return n - step;
  }
  std::optional<Code> nth(uint64_t n) override {
    if (advance(n) != 0) return std::nullopt;
    return next();
  }

 private:
  const Reader& reader_;
  uint32_t pos_ = 0;
  uint32_t end_;
};

// Items of an inner iterator passed through Conv; skipped items are not converted.
template <class From, class To, To (*Conv)(From)>
class ConvertingIter final : public ValueIter<To> {
 public:
  explicit ConvertingIter(std::unique_ptr<ValueIter<From>> inner) : inner_(std::move(inner)) {}
  std::optional<To> next() override { return convert(inner_->next()); }
  SizeHint size_hint() const override { return inner_->size_hint(); }
  uint64_t advance(uint64_t n) override { return inner_->advance(n); }
  std::optional<To> nth(uint64_t n) override { return convert(inner_->nth(n)); }

 private:
  static std::optional<To> convert(std::optional<From> v) {
    if (!v) return std::nullopt;
    return Conv(*v);
  }
  std::unique_ptr<ValueIter<From>> inner_;
};

// The reads with the single read inlined: get_val, the gathers and the position-wise range read.
// Derived provides `Code read_code(uint32_t) const`, min_value, max_value and num_vals.
template <class Derived, class T>
class GatherBodies : public ColumnValues<T> {
 public:
  using Code = typename CodeOf<T>::type;

  T read(uint32_t idx) const { return CodeOf<T>::decode(self().read_code(idx)); }

  T get_val(uint32_t idx) const override { return read(idx); }

  void get_vals(std::span<const uint32_t> indexes, std::span<T> output) const override {
    check_batch_lengths(indexes.size(), output.size());
    gather(indexes, output.data());
  }
  void get_vals_opt(std::span<const uint32_t> indexes, std::span<std::optional<T>> output) const override {
    check_batch_lengths(indexes.size(), output.size());
    gather(indexes, output.data());
  }

  void get_range(uint64_t start, std::span<T> output) const override {
    const uint32_t s0 = static_cast<uint32_t>(start);
    const size_t n = output.size();
    size_t k = 0;
    for (; k + 4 <= n; k += 4) {
      const uint32_t p = s0 + static_cast<uint32_t>(k);
      T a = read(p), b = read(p + 1), c = read(p + 2), d = read(p + 3);
      output[k] = a;
      output[k + 1] = b;
      output[k + 2] = c;
      output[k + 3] = d;
    }
    for (; k < n; ++k) output[k] = read(s0 + static_cast<uint32_t>(k));
  }

 protected:
  const Derived& self() const { return static_cast<const Derived&>(*this); }

  // Groups of four independent reads, then the rest. Out is T or optional<T>.
  template <class Out>
  void gather(std::span<const uint32_t> indexes, Out* out) const {
    const size_t n = indexes.size();
    size_t k = 0;
    for (; k + 4 <= n; k += 4) {
      T a = read(indexes[k]), b = read(indexes[k + 1]), c = read(indexes[k + 2]), d = read(indexes[k + 3]);
      out[k] = a;
      out[k + 1] = b;
      out[k + 2] = c;
      out[k + 3] = d;
    }
    for (; k < n; ++k) out[k] = read(indexes[k]);
  }
};

// The position iterator over the codes, converted for value types other than the code type.
template <class T, class Reader>
std::unique_ptr<ValueIter<T>> code_iter(const Reader& reader, uint32_t num_vals) {
  using Code = typename CodeOf<T>::type;
  auto codes = std::make_unique<PositionIter<Reader, Code>>(reader, num_vals);
  if constexpr (std::is_same_v<Code, T>) {
    return codes;
  } else {
    return std::make_unique<ConvertingIter<Code, T, &CodeOf<T>::decode>>(std::move(codes));
  }
}

// A codec reader: the gathers, a search that compares codes position by position (appending to
// `hits`), and the position iterator.
template <class Derived, class T>
class CodecReader : public GatherBodies<Derived, T> {
 public:
  void get_row_ids_for_value_range(ValueRange<T> range, RowRange rows,
                                   std::vector<RowId>& hits) const override {
    if constexpr (U64Mappable<T>) {
      const uint64_t lo = to_u64(range.low), hi = to_u64(range.high);
      const uint32_t end = std::min(rows.end, this->self().num_vals());
      for (uint32_t p = rows.start; p < end; ++p) {
        const uint64_t c = this->self().read_code(p);
        if (lo <= c && c <= hi) hits.push_back(p);
      }
    } else {
      ColumnValues<T>::get_row_ids_for_value_range(range, rows, hits);
    }
  }

  std::unique_ptr<ValueIter<T>> iter() const override {
    return code_iter<T>(this->self(), this->self().num_vals());
  }
};

}  // namespace skarnel::columnar
