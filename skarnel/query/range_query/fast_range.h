// query/range_query: ranges over a fast-field column. The bound coercion rules (to an inclusive
// range in the column's value order, including the conversions between the numeric kinds of JSON
// columns), the u64 and address range scorers, and `FastFieldRangeDocSet`, which scans a column in
// windows that grow from 128 to 100,000 documents.
//
// May use skarnel/query, skarnel/query/bitset and skarnel/columnar. Doc sets belong to one thread
// at a time; columns are shared read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "skarnel/columnar/column/column.h"
#include "skarnel/columnar/column_type.h"
#include "skarnel/query/docset.h"

namespace skarnel::query {

enum class BoundKind : uint8_t { Included, Excluded, Unbounded };

template <class T>
struct Bound {
  BoundKind kind = BoundKind::Unbounded;
  T value{};
  static Bound included(T v) { return {BoundKind::Included, v}; }
  static Bound excluded(T v) { return {BoundKind::Excluded, v}; }
  static Bound unbounded() { return {}; }
  bool is_unbounded() const { return kind == BoundKind::Unbounded; }
  friend bool operator==(const Bound&, const Bound&) = default;
};

inline constexpr uint64_t kAllBits = ~uint64_t{0};
inline constexpr uint32_t kFirstFetchHorizon = 128;
inline constexpr uint32_t kMaxFetchHorizon = 100000;

using columnar::NumericalType;

// A JSON numeric bound, given as the term's stored 64-bit value of kind `term`, converted into the
// order of a column of kind `column`. Ranges that cannot match become Excluded(all bits) (lower)
// or Excluded(0) (upper).
Bound<uint64_t> coerce_json_bound(Bound<uint64_t> stored, NumericalType term, NumericalType column,
                                  bool lower);

// The inclusive range of two bounds over a column with the given minimum and maximum; none when
// the range is empty. The lower end is raised to the minimum, the upper end is not clamped.
std::optional<columnar::ValueRange<uint64_t>> inclusive_u64_range(Bound<uint64_t> lower,
                                                                  Bound<uint64_t> upper, uint64_t min,
                                                                  uint64_t max);
std::optional<columnar::ValueRange<columnar::Ipv6Addr>> inclusive_u128_range(Bound<columnar::Ipv6Addr> lower,
                                                                             Bound<columnar::Ipv6Addr> upper,
                                                                             columnar::Ipv6Addr min,
                                                                             columnar::Ipv6Addr max);

template <class V>
class FastFieldRangeDocSet final : public DocSet {
 public:
  // Stands on its first match; never scans when the range lies outside the column's values.
  FastFieldRangeDocSet(columnar::ValueRange<V> range, columnar::Column<V> column);

  DocId advance() override;
  DocId seek(DocId target) override;
  SeekProbe seek_probe(DocId target) override;
  DocId doc() const override { return cursor_ < loaded_.size() ? loaded_[cursor_] : TERMINATED; }
  uint32_t size_hint() const override { return column_.num_docs() / 10; }
  uint64_t cost() const override { return static_cast<uint64_t>(column_.num_docs() * 0.8); }

  uint32_t fetch_horizon() const { return fetch_horizon_; }

 private:
  void fetch();
  void reset_horizon(DocId target) {
    if (!last_seek_ || target - *last_seek_ > 127) fetch_horizon_ = kFirstFetchHorizon;
    last_seek_ = target;
  }

  columnar::ValueRange<V> range_;
  columnar::Column<V> column_;
  std::vector<DocId> loaded_;
  size_t cursor_ = 0;
  uint32_t next_fetch_start_ = 0;
  uint32_t fetch_horizon_ = kFirstFetchHorizon;
  std::optional<uint32_t> last_seek_;
};

// EmptyScorer for an empty range; AllScorer (or a ConstScorer of it when the boost is not 1.0)
// when every value lies in the range and every document has one; else a ConstScorer over a
// FastFieldRangeDocSet.
std::unique_ptr<Scorer> range_scorer_u64(const columnar::Column<uint64_t>& column, Score boost,
                                         Bound<uint64_t> lower, Bound<uint64_t> upper);
// Addresses have no all-documents shortcut.
std::unique_ptr<Scorer> range_scorer_u128(const columnar::Column<columnar::Ipv6Addr>& column, Score boost,
                                          Bound<columnar::Ipv6Addr> lower, Bound<columnar::Ipv6Addr> upper);

extern template class FastFieldRangeDocSet<uint64_t>;
extern template class FastFieldRangeDocSet<columnar::Ipv6Addr>;

}  // namespace skarnel::query
