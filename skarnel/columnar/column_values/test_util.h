// Helpers shared by the tests of column_values: writing a column to bytes and opening it again.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "skarnel/columnar/column_values/column_values.h"
#include "skarnel/columnar/column_values/u64_codecs.h"

namespace skarnel::columnar::testing {

using Bytes = std::vector<uint8_t>;

// A source over an owned vector (also std::vector<bool>).
template <class T>
class VectorIterable final : public Iterable<T> {
 public:
  explicit VectorIterable(std::vector<T> values) : values_(std::move(values)) {}
  // The iterator refers to values_ instead of copying it, so the iterable must outlive it. Each
  // call starts again at the first value, which the two passes of the u128 serializer depend on.
  std::unique_ptr<ValueIter<T>> boxed_iter() const override { return std::make_unique<Iter>(values_); }

 private:
  class Iter final : public ValueIter<T> {
   public:
    explicit Iter(const std::vector<T>& v) : v_(v) {}
    std::optional<T> next() override {
      if (i_ >= v_.size()) return std::nullopt;
      // The cast turns the proxy that std::vector<bool> returns into a plain bool.
      return static_cast<T>(v_[i_++]);
    }

   private:
    const std::vector<T>& v_;
    size_t i_ = 0;
  };
  std::vector<T> values_;
};

template <class T>
Bytes write_column(const std::vector<T>& values, std::span<const CodecType> codecs) {
  Bytes out;
  VecWriter w(out);
  // The temporary source lives until the end of this statement, long enough for the iterators made
  // inside the call.
  auto r = serialize_u64_based_column_values<T>(VectorIterable<T>(values), codecs, w);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return out;
}

// With a single candidate codec, the test decides the stored form instead of the size estimates.
template <class T>
Bytes write_with(const std::vector<T>& values, CodecType codec) {
  const CodecType one[] = {codec};
  return write_column<T>(values, one);
}

template <class T>
ColumnValuesPtr<T> open_column(const Bytes& bytes) {
  auto r = load_u64_based_column_values<T>(SlabRef::from_vector(bytes));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  // A failed load is recorded above and gives null, so a caller that dereferences the result
  // relies on the load succeeding.
  return r ? *r : nullptr;
}

inline Bytes write_ips(const std::vector<Ipv6Addr>& values) {
  Bytes out;
  VecWriter w(out);
  auto r = serialize_u128_based_column_values(VectorIterable<Ipv6Addr>(values), w);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return out;
}

inline Ipv6Addr ip(u128 v) { return from_u128(v); }

// Takes 64-bit numbers, so these addresses have their upper 64 bits zero.
inline std::vector<Ipv6Addr> ips(std::initializer_list<uint64_t> values) {
  std::vector<Ipv6Addr> out;
  for (uint64_t v : values) out.push_back(ip(v));
  return out;
}

// Reads row by row through get_val; the batch reads and the iterator are not exercised here.
template <class T>
std::vector<T> all_values(const ColumnValues<T>& col) {
  std::vector<T> out;
  for (uint32_t i = 0; i < col.num_vals(); ++i) out.push_back(col.get_val(i));
  return out;
}

// Takes what is left from the iterator's current position and leaves it exhausted.
template <class T>
std::vector<T> drain(ValueIter<T>& it) {
  std::vector<T> out;
  while (auto v = it.next()) out.push_back(*v);
  return out;
}

// The positions found by a search, starting from an empty list.
template <class T>
std::vector<RowId> search(const ColumnValues<T>& col, T low, T high, RowId start = 0,
                          RowId end = UINT32_MAX) {
  std::vector<RowId> hits;
  // The default end of UINT32_MAX relies on the reader clipping rows to num_vals.
  col.get_row_ids_for_value_range({low, high}, {start, end}, hits);
  return hits;
}

}  // namespace skarnel::columnar::testing
