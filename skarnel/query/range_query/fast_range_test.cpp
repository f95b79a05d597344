/*
 * Checks the range scorers at three levels: how bounds are coerced and narrowed, which scorer a
 * range gets, and which documents the scan finds. Columns are built in memory by serializing
 * values and opening the bytes again, so the scans read real column data. Signed and float values
 * go in as order-preserving 64-bit numbers, the form in which both stored terms and columns hold
 * them. Expected documents are written out by hand or, for random data, taken from a plain filter
 * over the values.
 */
#include "skarnel/query/range_query/fast_range.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "skarnel/columnar/column_values/value_mapping.h"
#include "skarnel/query/bitset/bitset.h"

namespace skarnel::query {
namespace {

using columnar::Column;
using columnar::Ipv6Addr;
using U = Bound<uint64_t>;

// Reads doc() before the first advance(), because a doc set already stands on its first match when
// built. The set is used up afterwards, so check a score or a position before calling this.
std::vector<DocId> drain(DocSet& s) {
  std::vector<DocId> out;
  for (DocId d = s.doc(); d != TERMINATED; d = s.advance()) out.push_back(d);
  return out;
}

// A full column of one value per document, or (with `rows`) an optional one.
Column<uint64_t> column(const std::vector<uint64_t>& values, const std::vector<uint32_t>* rows = nullptr,
                        uint32_t num_rows = 0) {
  std::vector<uint8_t> out;
  VecWriter w(out);
  columnar::SliceIterable<uint64_t> src(values);
  // Declared outside the branch because the index keeps a pointer to it until serialize_column has
  // run.
  std::optional<columnar::SliceIterable<uint32_t>> r;
  columnar::PendingColumnIndex index;
  if (rows) {
    r.emplace(*rows);
    index = {columnar::IndexKind::Optional, &*r, num_rows, {}};
  }
  // An EXPECT and not an ASSERT, since ASSERT macros can only be used in functions that return
  // void.
  EXPECT_TRUE(columnar::serialize_column(index, src, columnar::kColumnCodecs, w));
  return *columnar::open_column_u64(SlabRef::from_vector(out), 2);
}

// Signed numbers and doubles are mapped so that comparing the results as unsigned gives the order
// of the originals.
uint64_t i64o(int64_t v) { return columnar::MappableToU64<int64_t>::to_u64(v); }
uint64_t f64o(double v) { return columnar::MappableToU64<double>::to_u64(v); }

TEST(RangeScorerU64, ChoosesTheScorerByRangeAndIndex) {
  // The values run from 3 to 9, and the cases on this column are chosen around these two ends.
  const auto full = column({3, 7, 7, 9});
  std::vector<uint32_t> rows{0, 2, 3};
  // Documents 1 and 4 of the five have no value. A range over every value must still be scanned
  // here, or these two would be returned as matches.
  const auto optional = column({3, 7, 9}, &rows, 5);
  struct Case {
    const char* name;
    const Column<uint64_t>* col;
    U lower, upper;
    Score boost;
    std::vector<DocId> docs;
    const char* kind;  // "empty", "all", "const-all", "scan"
  };
  // The two cases above the maximum differ because only an open upper end takes the column's
  // maximum. 10 to 20 stays a valid range and reaches the scan, which finds nothing, while 10 to
  // unbounded becomes 10 to 9 and is empty at once. Excluded ends step inward by one: 3 and 9
  // excluded give 4 to 8, which leaves the two sevens.
  const Case cases[] = {
      {"one value", &full, U::included(7), U::included(7), 1.0f, {1, 2}, "scan"},
      {"wider than the values", &full, U::included(0), U::included(100), 1.0f, {0, 1, 2, 3}, "all"},
      {"unbounded", &full, U::unbounded(), U::excluded(10), 1.0f, {0, 1, 2, 3}, "all"},
      {"boosted", &full, U::included(3), U::unbounded(), 2.0f, {0, 1, 2, 3}, "const-all"},
      {"optional is scanned", &optional, U::included(0), U::included(100), 1.0f, {0, 2, 3}, "scan"},
      {"excluded all bits", &full, U::excluded(kAllBits), U::unbounded(), 1.0f, {}, "empty"},
      {"excluded zero", &full, U::unbounded(), U::excluded(0), 1.0f, {}, "empty"},
      {"start above end", &full, U::included(8), U::excluded(8), 1.0f, {}, "empty"},
      {"above the maximum", &full, U::included(10), U::included(20), 1.0f, {}, "scan"},
      {"unbounded above the maximum", &full, U::included(10), U::unbounded(), 1.0f, {}, "empty"},
      {"excluded ends", &full, U::excluded(3), U::excluded(9), 1.0f, {1, 2}, "scan"},
  };
  for (const auto& c : cases) {
    auto s = range_scorer_u64(*c.col, c.boost, c.lower, c.upper);
    // The scorer's type is checked as well as its documents, because a scan over a full range
    // returns the same documents as the shortcut and would hide a lost one.
    const std::string kind = dynamic_cast<EmptyScorer*>(s.get())              ? "empty"
                             : dynamic_cast<AllScorer*>(s.get())              ? "all"
                             : dynamic_cast<ConstScorer<AllScorer>*>(s.get()) ? "const-all"
                             : dynamic_cast<ConstScorer<FastFieldRangeDocSet<uint64_t>>*>(s.get()) ? "scan"
                                                                                                   : "?";
    EXPECT_EQ(kind, c.kind) << c.name;
    // The score is read while the scorer stands on a document, so this has to come before drain.
    if (s->doc() != TERMINATED) {
      EXPECT_EQ(s->score(), c.boost) << c.name;
    }
    EXPECT_EQ(drain(*s), c.docs) << c.name;
  }
}

TEST(FastFieldRangeDocSet, MatchesAFilterOverTheValues) {
  // A fixed seed gives the same rounds on each run, so a failure can be repeated.
  std::mt19937 rng(17);
  for (int round = 0; round < 20; ++round) {
    // Up to 3000 documents, so many rounds need more than the first window of 128. The upper end
    // of the range may pass the largest value, 49.
    const uint32_t n = 1 + rng() % 3000;
    std::vector<uint64_t> values(n);
    for (auto& v : values) v = rng() % 50;
    const auto col = column(values);
    const uint64_t lo = rng() % 50, hi = lo + rng() % 20;
    std::vector<DocId> expected;
    for (uint32_t d = 0; d < n; ++d) {
      if (values[d] >= lo && values[d] <= hi) expected.push_back(d);
    }
    FastFieldRangeDocSet<uint64_t> walked({lo, hi}, col);
    EXPECT_EQ(drain(walked), expected);
    // Seeks and probes at random targets agree with the filter too.
    FastFieldRangeDocSet<uint64_t> sought({lo, hi}, col);
    DocId t = 0;
    while (sought.doc() != TERMINATED) {
      // Targets never go backwards. A step of 0 seeks the document the set already stands on, and
      // steps up to 299 fall on both sides of the distance of 127 that decides whether the window
      // size is reset.
      t = std::max(t, sought.doc()) + rng() % 300;
      const auto next = std::lower_bound(expected.begin(), expected.end(), t);
      if (rng() % 2) {
        const SeekProbe p = sought.seek_probe(t);
        const bool found = next != expected.end() && *next == t;
        ASSERT_EQ(p.found, found);
        if (!found) {
          // A miss shows that t itself does not match, so seeking t + 1 must reach the same
          // document as the first expected one at or after t. Past the last document there is
          // nothing left to compare.
          if (t >= n) break;
          ASSERT_EQ(sought.seek(t + 1), next == expected.end() ? TERMINATED : *next);
        }
      } else {
        ASSERT_EQ(sought.seek(t), next == expected.end() ? TERMINATED : *next);
      }
    }
  }
}

TEST(FastFieldRangeDocSet, WindowsGrowAndSeeksResetThem) {
  std::vector<uint64_t> values(1000000, 0);
  values[999999] = 1;
  const auto last_only = column(values);
  // The only match is the last document, so the constructor alone has to scan window after window
  // to reach it. The horizon is at its cap before advance is ever called.
  FastFieldRangeDocSet<uint64_t> far({1, 1}, last_only);
  EXPECT_EQ(far.doc(), 999999u);
  EXPECT_EQ(far.fetch_horizon(), kMaxFetchHorizon);

  // Document 999999 still holds 1 from above, so the matches are 100, 500000 and 999999.
  values[100] = values[500000] = 1;
  FastFieldRangeDocSet<uint64_t> s({1, 1}, column(values));
  EXPECT_EQ(s.doc(), 100u);
  EXPECT_EQ(s.fetch_horizon(), 256u);  // the first window ended short of the column
  EXPECT_EQ(s.seek(100), 100u);
  // A target more than 127 past the previous seek starts the window size over, so a far jump first
  // scans a small window and not one grown during earlier scanning.
  EXPECT_EQ(s.seek(500000), 500000u);
  EXPECT_EQ(s.fetch_horizon(), 256u);  // back to 128, then one window scanned
  EXPECT_EQ(s.advance(), 999999u);
  EXPECT_EQ(s.advance(), TERMINATED);

  const auto small = column(std::vector<uint64_t>(25, 4));
  FastFieldRangeDocSet<uint64_t> hint({4, 4}, small);
  // With 25 documents the hint is 25 / 10 in integer division, which is 2, and the cost is 25 *
  // 0.8 = 20.
  EXPECT_EQ(hint.size_hint(), 2u);
  EXPECT_EQ(hint.cost(), 20u);
  // The column holds only 4, so 5 to 9 misses it and the set is finished from the start. Probing
  // past the last document must then report the end.
  FastFieldRangeDocSet<uint64_t> outside({5, 9}, small);
  EXPECT_EQ(outside.doc(), TERMINATED);
  EXPECT_EQ(outside.seek_probe(30), SeekProbe::not_found(TERMINATED));
}

TEST(CoerceJsonBound, NumericKinds) {
  using N = NumericalType;
  const uint64_t two63 = uint64_t{1} << 63;
  struct Case {
    const char* name;
    U stored;
    N term, column;
    bool lower;
    U expected;
  };
  // A value outside the column's kind either cuts off everything or nothing, depending on the
  // side. 2^63 is above every signed value, so as a lower bound it matches nothing and as an upper
  // bound it limits nothing. For -5 on an unsigned column it is the other way round.
  const Case cases[] = {
      {"u64 on u64", U::included(5), N::U64, N::U64, true, U::included(5)},
      {"u64 on i64", U::excluded(5), N::U64, N::I64, true, U::excluded(i64o(5))},
      {"u64 above i64 lower", U::included(two63), N::U64, N::I64, true, U::excluded(kAllBits)},
      {"u64 above i64 upper", U::included(two63), N::U64, N::I64, false, U::unbounded()},
      {"u64 on f64", U::included(5), N::U64, N::F64, true, U::included(f64o(5.0))},
      {"i64 negative lower on u64", U::excluded(i64o(-5)), N::I64, N::U64, true, U::unbounded()},
      {"i64 negative upper on u64", U::included(i64o(-5)), N::I64, N::U64, false, U::excluded(0)},
      {"i64 negative excluded upper on u64", U::excluded(i64o(-5)), N::I64, N::U64, false, U::excluded(0)},
      {"i64 positive on u64", U::excluded(i64o(7)), N::I64, N::U64, false, U::excluded(7)},
      {"i64 on i64", U::included(i64o(-2)), N::I64, N::I64, true, U::included(i64o(-2))},
      {"i64 on f64", U::included(i64o(-3)), N::I64, N::F64, false, U::included(f64o(-3.0))},
      {"f64 on f64", U::included(f64o(1.5)), N::F64, N::F64, true, U::included(f64o(1.5))},
      {"unbounded stays", U::unbounded(), N::F64, N::I64, false, U::unbounded()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(coerce_json_bound(c.stored, c.term, c.column, c.lower), c.expected) << c.name;
}

TEST(CoerceJsonBound, FloatRuleTable) {
  using N = NumericalType;
  // Rows: lower Included, lower Excluded, upper Included, upper Excluded. Columns: below min,
  // above max, integral, not integral; on a signed and an unsigned column.
  struct Case {
    BoundKind kind;
    bool lower;
    double x;
    N column;
    U expected;
  };
  // A fraction lies between two integers, so a lower bound moves up, an upper bound moves down,
  // and the result is Included whatever the kind was: above 1.5 starts at 2, and below -1.5 ends
  // at -2. An integral value keeps its kind.
  const Case cases[] = {
      {BoundKind::Included, true, -1e30, N::I64, U::unbounded()},
      {BoundKind::Included, true, 1e30, N::I64, U::excluded(kAllBits)},
      {BoundKind::Included, true, 2.0, N::I64, U::included(i64o(2))},
      {BoundKind::Included, true, 1.5, N::I64, U::included(i64o(2))},
      {BoundKind::Excluded, true, -1e30, N::U64, U::unbounded()},
      {BoundKind::Excluded, true, 1e30, N::U64, U::excluded(kAllBits)},
      {BoundKind::Excluded, true, 2.0, N::U64, U::excluded(2)},
      {BoundKind::Excluded, true, 1.5, N::U64, U::included(2)},
      {BoundKind::Included, false, -1e30, N::U64, U::excluded(0)},
      {BoundKind::Included, false, 1e30, N::U64, U::included(kAllBits)},
      {BoundKind::Included, false, 2.0, N::U64, U::included(2)},
      {BoundKind::Included, false, 1.5, N::I64, U::included(i64o(1))},
      {BoundKind::Excluded, false, -1e30, N::I64, U::excluded(0)},
      {BoundKind::Excluded, false, 1e30, N::I64, U::included(kAllBits)},
      {BoundKind::Excluded, false, -2.0, N::I64, U::excluded(i64o(-2))},
      {BoundKind::Excluded, false, -1.5, N::I64, U::included(i64o(-2))},
      // Limits are converted, saturating: 2^63 becomes the largest signed value.
      {BoundKind::Included, false, 9223372036854775808.0, N::I64, U::included(i64o(INT64_MAX))},
      {BoundKind::Included, true, -9223372036854775808.0, N::I64, U::included(i64o(INT64_MIN))},
      {BoundKind::Included, true, 0.0, N::U64, U::included(0)},
      {BoundKind::Included, true, -0.5, N::U64, U::unbounded()},
      {BoundKind::Included, true, std::nan(""), N::I64, U::included(i64o(0))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(coerce_json_bound({c.kind, f64o(c.x)}, N::F64, c.column, c.lower), c.expected)
        << c.x << (c.lower ? " lower" : " upper");
  }
}

TEST(CoerceJsonBound, EqualBoundsOfTheTermQuery) {
  using N = NumericalType;
  // The term query's range: the one value included at both ends.
  // The column holds i64 values in their order-preserving form.
  const auto i64col = column({i64o(1), i64o(2), i64o(3), i64o(2)});
  // The same stored value is coerced twice, once for each side, because the side decides the
  // rounding.
  auto i64docs = [&](uint64_t stored, N term) {
    const U b = U::included(stored);
    auto s = range_scorer_u64(i64col, 1.0f, coerce_json_bound(b, term, N::I64, true),
                              coerce_json_bound(b, term, N::I64, false));
    return drain(*s);
  };
  // 1.5 becomes 2 as the lower end and 1 as the upper end. The range is empty, so equality with a
  // fraction matches no integer.
  EXPECT_EQ(i64docs(f64o(1.5), N::F64), std::vector<DocId>{});
  EXPECT_EQ(i64docs(f64o(2.0), N::F64), (std::vector<DocId>{1, 3}));
  // The upper end becomes unbounded, so it is the lower end, Excluded(all bits), that keeps this
  // from matching.
  EXPECT_EQ(i64docs(uint64_t{1} << 63, N::U64), std::vector<DocId>{});
  const auto u64col = column({0, 5, 9});
  auto u64docs = [&](uint64_t stored, N term) {
    const U b = U::included(stored);
    auto s = range_scorer_u64(u64col, 1.0f, coerce_json_bound(b, term, N::U64, true),
                              coerce_json_bound(b, term, N::U64, false));
    return drain(*s);
  };
  // Here the lower end becomes unbounded and the upper end, Excluded(0), empties the range. For
  // 1e30 below, the lower end does it.
  EXPECT_EQ(u64docs(f64o(-1e30), N::F64), std::vector<DocId>{});
  EXPECT_EQ(u64docs(f64o(1e30), N::F64), std::vector<DocId>{});
  EXPECT_EQ(u64docs(i64o(-5), N::I64), std::vector<DocId>{});
  EXPECT_EQ(u64docs(i64o(5), N::I64), std::vector<DocId>{1});
}

TEST(RangeScorerU128, BoundsAndScan) {
  // The addresses differ only in their last octet, so they sort by it.
  auto addr = [](uint8_t last) {
    Ipv6Addr a;
    a.octets[15] = last;
    return a;
  };
  std::vector<Ipv6Addr> values{addr(1), addr(5), addr(9)};
  std::vector<uint8_t> out;
  VecWriter w(out);
  columnar::SliceIterable<Ipv6Addr> src(values);
  ASSERT_TRUE(columnar::serialize_column_ip_addr({}, src, w));
  const auto col = *columnar::open_column_ip_addr(SlabRef::from_vector(out), 2);
  Ipv6Addr largest;
  largest.octets.fill(0xFF);
  using A = Bound<Ipv6Addr>;
  auto docs = [&](A lo, A hi) {
    auto s = range_scorer_u128(col, 1.0f, lo, hi);
    return drain(*s);
  };
  // No address lies above the largest or below the smallest. Stepping inward from these two must
  // give an empty range and not wrap around to the other end.
  EXPECT_EQ(docs(A::excluded(largest), A::unbounded()), std::vector<DocId>{});
  EXPECT_EQ(docs(A::unbounded(), A::excluded(Ipv6Addr{})), std::vector<DocId>{});
  EXPECT_EQ(docs(A::excluded(addr(1)), A::unbounded()), (std::vector<DocId>{1, 2}));
  EXPECT_EQ(docs(A::unbounded(), A::excluded(addr(9))), (std::vector<DocId>{0, 1}));
  EXPECT_EQ(docs(A::included(addr(5)), A::included(addr(5))), std::vector<DocId>{1});
  // No all-documents shortcut for addresses: the scan over every value.
  auto all = range_scorer_u128(col, 1.0f, A::unbounded(), A::unbounded());
  EXPECT_NE(dynamic_cast<ConstScorer<FastFieldRangeDocSet<Ipv6Addr>>*>(all.get()), nullptr);
  // A carry through the low octet.
  Ipv6Addr carry;
  carry.octets[14] = 1;
  // In the last two octets, the address before 01 00 is 00 FF, so the step down has to borrow from
  // octet 14.
  EXPECT_EQ(inclusive_u128_range(A::unbounded(), A::excluded(carry), Ipv6Addr{}, largest)->high.octets[15],
            0xFF);
}

}  // namespace
}  // namespace skarnel::query
