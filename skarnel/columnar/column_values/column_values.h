// column_values: the values of one column, stored with the cheapest applicable codec and read
// through one interface.
//
// Owns the `ColumnValues` interface (single, batch, range and value-range reads and iteration by
// position), the value iterators and re-iterable sources (`ValueIter`, `Iterable`), the in-memory
// `VecColumn`, the monotonic mapping views and the forwarding handle used by merges, and the writers
// and loaders of the stored forms: 64-bit values (u64, i64, f64, bool, DateTime, RowId) through
// column statistics and the bit-packed, linear and blockwise-linear codecs; IPv6 addresses through
// the compact-space codec (compact_space.h).
// May use: skarnel/bitpacker, skarnel/common, skarnel/slabref.
//
// Readers are immutable once built and shared through `std::shared_ptr<const ColumnValues<T>>`; any
// number of threads may read one at once. A reader of stored bytes keeps a `SlabRef` of them.
// Damaged stored bytes are refused when a reader is loaded (an `IoError` of kind invalid data or
// unexpected end of file), so no later read goes outside them. Positions at or past `num_vals()`
// and mismatched batch lengths are caller errors (the program stops).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "skarnel/columnar/column_values/column_stats.h"
#include "skarnel/columnar/column_values/value_mapping.h"
#include "skarnel/common/io_error.h"
#include "skarnel/common/write.h"
#include "skarnel/slabref/slabref.h"

namespace skarnel::columnar {

struct SizeHint {
  uint64_t lower = 0;
  std::optional<uint64_t> upper;
};

// A one-pass iterator over values. Thread-compatible: belongs to one caller.
template <class T>
class ValueIter {
 public:
  virtual ~ValueIter() = default;
  // The next value, or none from the end on.
  virtual std::optional<T> next() = 0;
  virtual SizeHint size_hint() const { return {}; }
  // Skips up to n values; returns the number of steps not made (0 when all n were made).
  virtual uint64_t advance(uint64_t n);
  // Skips n values and returns the next one.
  virtual std::optional<T> nth(uint64_t n);
};

// A source of values that can be walked more than once (the writers walk their input twice).
template <class T>
class Iterable {
 public:
  virtual ~Iterable() = default;
  // A fresh iterator from the first value. REQUIRES: the source outlives it.
  virtual std::unique_ptr<ValueIter<T>> boxed_iter() const = 0;
};

// The elements of a borrowed span, in order. REQUIRES: the elements outlive the source and its
// iterators.
template <class T>
class SliceIterable final : public Iterable<T> {
 public:
  explicit SliceIterable(std::span<const T> values) : values_(values) {}
  std::unique_ptr<ValueIter<T>> boxed_iter() const override;

 private:
  std::span<const T> values_;
};

// An inclusive value range (empty when low lies above high) and a half-open row range.
template <class T>
struct ValueRange {
  T low;
  T high;
};
struct RowRange {
  RowId start = 0;
  RowId end = 0;
};

// The values of one column by position 0 .. num_vals() - 1.
template <class T>
class ColumnValues {
 public:
  virtual ~ColumnValues() = default;

  // Identity of the concrete reader type (see `downcast_column_values`).
  std::type_index type_id() const { return typeid(*this); }

  // REQUIRES: idx < num_vals().
  virtual T get_val(uint32_t idx) const = 0;
  // output[k] = get_val(indexes[k]). REQUIRES: equal lengths (else the program stops with
  // "assertion failed: indexes.len() == output.len()").
  virtual void get_vals(std::span<const uint32_t> indexes, std::span<T> output) const;
  // The same, every slot present.
  virtual void get_vals_opt(std::span<const uint32_t> indexes, std::span<std::optional<T>> output) const;
  // output[k] = get_val(low 32 bits of start + k). REQUIRES: the run lies below num_vals().
  virtual void get_range(uint64_t start, std::span<T> output) const;
  // The positions p of [rows.start, min(rows.end, num_vals())) whose value lies in the range, in
  // increasing order, compared in code order (for f64 the order of `to_u64`). Readers differ in
  // whether they clear `hits` first (the bit-packed ones do); callers pass an empty vector.
  virtual void get_row_ids_for_value_range(ValueRange<T> range, RowRange rows,
                                           std::vector<RowId>& hits) const;
  virtual T min_value() const = 0;
  virtual T max_value() const = 0;
  virtual uint32_t num_vals() const = 0;
  // get_val(0), get_val(1), ... REQUIRES: the reader outlives the iterator.
  virtual std::unique_ptr<ValueIter<T>> iter() const;
};

template <class T>
using ColumnValuesPtr = std::shared_ptr<const ColumnValues<T>>;

// The concrete reader behind the interface, or null when it is of another type.
template <class Reader, class T>
const Reader* downcast_column_values(const ColumnValues<T>& values) {
  return dynamic_cast<const Reader*>(&values);
}
template <class Reader, class T>
std::shared_ptr<const Reader> downcast_column_values(const ColumnValuesPtr<T>& values) {
  return std::dynamic_pointer_cast<const Reader>(values);
}

// A column over an owned vector of u64, for writers that fit lines to buffered values. get_val and
// get_range check their positions (the program stops past the end).
class VecColumn final : public ColumnValues<uint64_t> {
 public:
  explicit VecColumn(std::vector<uint64_t> values);
  uint64_t get_val(uint32_t idx) const override;
  void get_range(uint64_t start, std::span<uint64_t> output) const override;
  uint64_t min_value() const override { return min_value_; }
  uint64_t max_value() const override { return max_value_; }
  uint32_t num_vals() const override { return static_cast<uint32_t>(values_.size()); }
  std::unique_ptr<ValueIter<uint64_t>> iter() const override;
  const std::vector<uint64_t>& values() const { return values_; }

 private:
  std::vector<uint64_t> values_;
  uint64_t min_value_ = 0;
  uint64_t max_value_ = 0;
};

// Monotonic mappings between value types, for merges that read a column as another type. `map`
// takes values of the inner column to the view; `inverse` carries search bounds back.
namespace mapping {
struct I64ToU64Code {  // the code of an i64
  using From = int64_t;
  using To = uint64_t;
  static uint64_t map(int64_t v) { return to_u64(v); }
  static int64_t inverse(uint64_t c) { return from_u64<int64_t>(c); }
};
struct DateTimeToU64Code {
  using From = DateTime;
  using To = uint64_t;
  static uint64_t map(DateTime v) { return to_u64(v); }
  static DateTime inverse(uint64_t c) { return from_u64<DateTime>(c); }
};
struct F64ToU64Code {
  using From = double;
  using To = uint64_t;
  static uint64_t map(double v) { return to_u64(v); }
  static double inverse(uint64_t c) { return from_u64<double>(c); }
};
struct BoolToU64Code {
  using From = bool;
  using To = uint64_t;
  static uint64_t map(bool v) { return v ? 1 : 0; }
  static bool inverse(uint64_t c) { return c != 0; }
};
struct I64ToF64 {  // nearest double; back by truncation, saturating, NaN 0
  using From = int64_t;
  using To = double;
  static double map(int64_t v) { return static_cast<double>(v); }
  static int64_t inverse(double v);
};
struct U64ToF64 {  // nearest double; back by truncation, negatives and NaN 0, saturating
  using From = uint64_t;
  using To = double;
  static double map(uint64_t v) { return static_cast<double>(v); }
  static uint64_t inverse(double v);
};
struct U64ToI64Bits {  // REQUIRES of the builder: inner max_value <= 2^63 - 1
  using From = uint64_t;
  using To = int64_t;
  static int64_t map(uint64_t v) { return static_cast<int64_t>(v); }
  static uint64_t inverse(int64_t v) { return static_cast<uint64_t>(v); }
};
struct I64ToU64Bits {  // REQUIRES of the builder: inner min_value >= 0
  using From = int64_t;
  using To = uint64_t;
  static uint64_t map(int64_t v) { return static_cast<uint64_t>(v); }
  static int64_t inverse(uint64_t v) { return static_cast<int64_t>(v); }
};
}  // namespace mapping

// A view of `inner` through mapping M: values and bounds mapped, searches through the inverse.
// Instances exist for the eight mappings above.
template <class M>
ColumnValuesPtr<typename M::To> map_column_values(ColumnValuesPtr<typename M::From> inner);

// A new handle whose every operation is the same operation of `inner`.
ColumnValuesPtr<uint64_t> wrap_column_values_arc(ColumnValuesPtr<uint64_t> inner);

// ---- 64-bit values --------------------------------------------------------------------------

// The codec byte before a 64-bit codec body.
enum class CodecType : uint8_t { Bitpacked = 0, Linear = 1, BlockwiseLinear = 2 };

inline constexpr std::string_view kNoApplicableCodec = "No available applicable codec.";
inline constexpr std::string_view kBadCodecType = "Failed to read codec type";

// One codec's estimate and writer. It sees every code once (`collect`), then `finalize`; `estimate`
// is its body's size (statistics included) or none when the codec cannot store the codes;
// `serialize` writes the body for the same codes again.
class CodecSizeEstimator {
 public:
  virtual ~CodecSizeEstimator() = default;
  virtual void collect(uint64_t code) = 0;
  virtual void finalize() = 0;
  virtual std::optional<uint64_t> estimate(const ColumnStats& stats) const = 0;
  virtual IoResult<void> serialize(const ColumnStats& stats, ValueIter<uint64_t>& codes,
                                   Write& out) const = 0;
};

std::unique_ptr<CodecSizeEstimator> new_estimator(CodecType codec);

using CodecCandidate = std::pair<CodecType, std::unique_ptr<CodecSizeEstimator>>;
// The candidate with the smallest estimate, the earliest on ties; none when no candidate has one.
std::optional<CodecCandidate> cheapest_codec(std::vector<CodecCandidate> candidates,
                                             const ColumnStats& stats);

// The codec lists of the writers.
inline constexpr CodecType kColumnCodecs[] = {CodecType::Bitpacked, CodecType::BlockwiseLinear};
inline constexpr CodecType kStartOffsetCodecs[] = {CodecType::Bitpacked, CodecType::Linear};
inline constexpr CodecType kAllCodecs[] = {CodecType::Bitpacked, CodecType::Linear,
                                           CodecType::BlockwiseLinear};

// Writes the codec byte and body of the cheapest of `codecs` for the values (walked twice).
// "No available applicable codec." (invalid data) when none applies; nothing is written then.
// T: u64, i64, f64, bool, DateTime, RowId.
template <class T>
IoResult<void> serialize_u64_based_column_values(const Iterable<T>& values, std::span<const CodecType> codecs,
                                                 Write& out);

// Opens a stored block (codec byte and body). T: u64, i64, f64, bool, DateTime, RowId.
template <class T>
IoResult<ColumnValuesPtr<T>> load_u64_based_column_values(SlabRef bytes);

// ---- IPv6 addresses (compact space) ----------------------------------------------------------

// Writes the whole block of an IP-address column. A column whose values cannot be numbered in 32
// bits is refused (kind invalid input).
IoResult<void> serialize_u128_based_column_values(const Iterable<Ipv6Addr>& values, Write& out);
IoResult<ColumnValuesPtr<Ipv6Addr>> load_u128_based_column_values(SlabRef bytes);
// The same block read as its compact codes (u64), ordered as the addresses.
IoResult<ColumnValuesPtr<uint64_t>> load_u128_compact_codes(SlabRef bytes);

// The instances live in column_values.cpp.
extern template class ValueIter<uint64_t>;
extern template class ValueIter<int64_t>;
extern template class ValueIter<double>;
extern template class ValueIter<bool>;
extern template class ValueIter<DateTime>;
extern template class ValueIter<uint32_t>;
extern template class ValueIter<Ipv6Addr>;
extern template class ValueIter<u128>;
extern template class SliceIterable<uint64_t>;
extern template class SliceIterable<int64_t>;
extern template class SliceIterable<double>;
extern template class SliceIterable<bool>;
extern template class SliceIterable<DateTime>;
extern template class SliceIterable<uint32_t>;
extern template class SliceIterable<Ipv6Addr>;
extern template class SliceIterable<u128>;
extern template class ColumnValues<uint64_t>;
extern template class ColumnValues<int64_t>;
extern template class ColumnValues<double>;
extern template class ColumnValues<bool>;
extern template class ColumnValues<DateTime>;
extern template class ColumnValues<uint32_t>;
extern template class ColumnValues<Ipv6Addr>;

}  // namespace skarnel::columnar
