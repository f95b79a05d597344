/*
 * Checks how column values are mapped to unsigned codes, read one by one or in batches, searched,
 * iterated, wrapped and downcast. Several tests write a short vector with the bit-packed codec,
 * open it again and compare what the reader returns with that vector. Two simpler readers stand
 * beside it: VecColumn holds its values in memory, and PositionReader returns the position it is
 * asked for. The tests share no mutable state and can run in any order. Death tests match the text
 * of the panic, so rewording a message in the readers breaks them.
 */
#include "skarnel/columnar/column_values/column_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "skarnel/columnar/column_values/reader_bodies.h"
#include "skarnel/columnar/column_values/test_util.h"

namespace skarnel::columnar {
namespace {

using namespace testing;

// 2^63, the code of integer 0 and of +0.0. Values with the sign bit set get codes below it, the
// others start at it.
constexpr uint64_t kValuesTop = uint64_t{1} << 63;

TEST(ValueMapping, I64CodesAndBack) {
  const std::pair<int64_t, uint64_t> cases[] = {
      {INT64_MIN, 0}, {-1, kValuesTop - 1}, {0, kValuesTop}, {INT64_MAX, UINT64_MAX}};
  for (auto [v, c] : cases) {
    // The code is the value plus 2^63 modulo 2^64, so unsigned order of codes equals signed order
    // of values: -1 gives 2^63 - 1, directly below the code of 0.
    EXPECT_EQ(to_u64(v), c) << v;
    EXPECT_EQ(from_u64<int64_t>(c), v);
    // A DateTime takes the code of its nanosecond count, so the same expectations hold for both
    // types.
    EXPECT_EQ(to_u64(DateTime::from_timestamp_nanos(v)), c);
    EXPECT_EQ(from_u64<DateTime>(c).into_timestamp_nanos(), v);
  }
}

TEST(ValueMapping, F64CodesFollowTheNumbersAndRoundTripBits) {
  const double inf = std::numeric_limits<double>::infinity();
  const double ordered[] = {-inf, -1.0, -0.0, 0.0, 1.0, inf};
  for (size_t i = 1; i < std::size(ordered); ++i) EXPECT_LT(to_u64(ordered[i - 1]), to_u64(ordered[i])) << i;
  // A double with the sign bit set has its bits complemented, any other only gets the sign bit
  // set. So -0.0 (0x8000000000000000) becomes 0x7FFFFFFFFFFFFFFF, one below the code of +0.0, and
  // the two zeros stay distinct.
  EXPECT_EQ(to_u64(-0.0), kValuesTop - 1);
  EXPECT_EQ(to_u64(0.0), kValuesTop);
  EXPECT_EQ(to_u64(1.0), 0xBFF0000000000000ull);
  EXPECT_EQ(from_u64<double>(0xFFF0000000000000ull), inf);
  EXPECT_EQ(from_u64<double>(0x000FFFFFFFFFFFFFull), -inf);
  // NaNs have codes too: one without the sign bit sorts above +inf, one with it below -inf. The
  // round trip compares bits because a NaN never equals itself and -0.0 == 0.0 would hide a lost
  // sign.
  const uint64_t nan_pos = 0x7FF8000000000001ull, nan_neg = 0xFFF8000000000002ull;
  EXPECT_GT(to_u64(std::bit_cast<double>(nan_pos)), to_u64(inf));
  EXPECT_LT(to_u64(std::bit_cast<double>(nan_neg)), to_u64(-inf));
  for (uint64_t bits : {nan_pos, nan_neg, std::bit_cast<uint64_t>(-0.0), uint64_t{1}}) {
    EXPECT_EQ(std::bit_cast<uint64_t>(from_u64<double>(to_u64(std::bit_cast<double>(bits)))), bits);
  }
}

TEST(ValueMapping, BoolRowIdAndIpv6) {
  EXPECT_TRUE(from_u64<bool>(2));
  EXPECT_FALSE(from_u64<bool>(0));
  // Narrowing to a row id keeps the low 32 bits, so 2^32 + 5 comes back as 5 and is not refused.
  EXPECT_EQ(from_u64<uint32_t>((uint64_t{1} << 32) + 5), 5u);
  Ipv6Addr one;
  // Octets are in network order: octet 15 is the lowest byte of the number and octet 0 is shifted
  // up by 120 bits. This makes numeric order equal to address order.
  one.octets[15] = 1;
  EXPECT_EQ(to_u128(one), u128{1});
  Ipv6Addr top;
  top.octets[0] = 0x20;
  EXPECT_EQ(to_u128(top), u128{0x20} << 120);
  EXPECT_EQ(from_u128(u128{0x20} << 120), top);
  // ::ffff:10.0.0.1
  const Ipv6Addr mapped = from_u128((u128{0xFFFF} << 32) | 0x0A000001);
  EXPECT_EQ(mapped.octets,
            (std::array<uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x0A, 0, 0, 1}));
}

TEST(VecColumn, BoundsCountAndRange) {
  VecColumn col({7, 3, 9});
  EXPECT_EQ(col.min_value(), 3u);
  EXPECT_EQ(col.max_value(), 9u);
  EXPECT_EQ(col.num_vals(), 3u);
  uint64_t two[2];
  col.get_range(1, two);
  EXPECT_EQ(two[0], 3u);
  EXPECT_EQ(two[1], 9u);
  // EXPECT_DEATH runs its statement in a child process, so the column is still usable for the next
  // check.
  EXPECT_DEATH(col.get_val(3), "index out of bounds");
  uint64_t three[3];
  // Three values starting at position 1 would need position 3, one past the last.
  EXPECT_DEATH(col.get_range(1, three), "out of range");
}

TEST(VecColumn, GatherStopsAtTheFirstPositionPastTheEnd) {
  VecColumn col({7, 3, 9});
  const uint32_t idx[] = {0, 1, 2, 3, 1};
  uint64_t out[5];
  EXPECT_DEATH(col.get_vals(idx, out), "index out of bounds");
}

TEST(Gather, LengthsMustAgree) {
  auto col = open_column<uint64_t>(write_with<uint64_t>({1, 2, 3, 4}, CodecType::Bitpacked));
  const uint32_t three[] = {0, 1, 2};
  uint64_t four[4];
  std::optional<uint64_t> opt[4];
  // The pattern is a regular expression, so the parentheses of the message must be escaped or they
  // would form groups.
  EXPECT_DEATH(col->get_vals(three, four), "assertion failed: indexes.len\\(\\) == output.len\\(\\)");
  EXPECT_DEATH(col->get_vals_opt(three, opt), "assertion failed: indexes.len\\(\\) == output.len\\(\\)");
  uint64_t one[1];
  // An empty index list with one output slot must fail as well: the length check may not be
  // skipped just because there is nothing to read.
  EXPECT_DEATH(col->get_vals({}, one), "assertion failed");
  VecColumn vec({1});
  EXPECT_DEATH(vec.get_vals(three, four), "assertion failed: indexes.len\\(\\) == output.len\\(\\)");
}

TEST(Gather, EveryGroupAndRestSlotIsWritten) {
  std::vector<uint64_t> values;
  for (uint64_t i = 0; i < 20; ++i) values.push_back(i * 7 + 100);
  ColumnValuesPtr<uint64_t> cols[] = {open_column<uint64_t>(write_with(values, CodecType::Bitpacked)),
                                      std::make_shared<VecColumn>(values)};
  for (const auto& col : cols) {
    // The counts lie around multiples of four and include 0, so a body that reads four positions
    // at a time has to get both its groups and its remainder right.
    for (size_t n : {0u, 1u, 3u, 4u, 5u, 7u, 9u}) {
      std::vector<uint32_t> idx;
      // The positions cycle through 3, 8, 13, 18. With the repeats set below, n = 5 reads 3, 3, 3,
      // 18, 3.
      for (size_t k = 0; k < n; ++k) idx.push_back(static_cast<uint32_t>((k * 5 + 3) % 20));
      if (n >= 3) idx[1] = idx[2] = idx[0];  // repeats
      // 0xDEAD is larger than the column's maximum of 233, so a slot left unwritten shows up as a
      // mismatch.
      std::vector<uint64_t> out(n, 0xDEAD);
      std::vector<std::optional<uint64_t>> opt(n);
      col->get_vals(idx, out);
      col->get_vals_opt(idx, opt);
      for (size_t k = 0; k < n; ++k) {
        EXPECT_EQ(out[k], values[idx[k]]) << n << " " << k;
        ASSERT_TRUE(opt[k].has_value());
        EXPECT_EQ(*opt[k], values[idx[k]]);
      }
    }
  }
}

// A reader whose code is its position, to see which positions the shared bodies visit.
class PositionReader final : public CodecReader<PositionReader, uint32_t> {
 public:
  // CodecReader calls this for each position it reads, so the output of a range read lists the
  // positions themselves.
  uint64_t read_code(uint32_t idx) const { return idx; }
  uint32_t min_value() const override { return 0; }
  uint32_t max_value() const override { return UINT32_MAX; }
  uint32_t num_vals() const override { return UINT32_MAX; }
};

TEST(RangeRead, PositionsWrapAt32Bits) {
  PositionReader r;
  uint32_t out[5];
  // The start is 64 bits wide but positions are taken modulo 2^32: the third one, 0xFFFFFFFE + 2,
  // becomes 0.
  r.get_range(0xFFFFFFFEull, out);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 5), (std::vector<uint32_t>{0xFFFFFFFE, 0xFFFFFFFF, 0, 1, 2}));
  r.get_range((uint64_t{1} << 32) + 7, std::span<uint32_t>(out, 2));
  EXPECT_EQ(out[0], 7u);
  // An empty output is accepted and nothing is read.
  r.get_range(3, std::span<uint32_t>());
}

TEST(Search, DefaultBodyClipsRowsAndAppends) {
  VecColumn col({5, 1, 5, 5, 2, 5, 9, 5, 5, 5});
  std::vector<RowId> hits = {77};
  // The row range is half open and cut to the ten rows present. Row 0 also holds 5 but lies before
  // the start, and the 77 already in the list must survive because matches are appended.
  col.get_row_ids_for_value_range({5, 5}, {2, 100}, hits);
  EXPECT_EQ(hits, (std::vector<RowId>{77, 2, 3, 5, 7, 8, 9}));
  // Reversed bounds, of values or of rows, select nothing and are not an error.
  EXPECT_TRUE(search<uint64_t>(col, 6, 4).empty());
  EXPECT_TRUE(search<uint64_t>(col, 0, 100, 9, 3).empty());
}

TEST(Mapped, I64ViewAsCodes) {
  auto inner = open_column<int64_t>(write_with<int64_t>({-1, 5}, CodecType::Bitpacked));
  auto view = map_column_values<mapping::I64ToU64Code>(inner);
  EXPECT_EQ(view->get_val(0), kValuesTop - 1);
  EXPECT_EQ(view->min_value(), kValuesTop - 1);
  EXPECT_EQ(view->max_value(), kValuesTop + 5);
  EXPECT_EQ(view->num_vals(), 2u);
  // Bounds are given in codes here. The code of -1 is just below the lower bound, so only the 5 in
  // row 1 matches.
  EXPECT_EQ(search<uint64_t>(*view, kValuesTop, kValuesTop + 10), (std::vector<RowId>{1}));
  auto it = view->iter();
  EXPECT_EQ(drain(*it), (std::vector<uint64_t>{kValuesTop - 1, kValuesTop + 5}));
}

TEST(Mapped, CoercionInversesTruncateAndSaturate) {
  using mapping::I64ToF64;
  using mapping::U64ToF64;
  const double nan = std::nan("");
  // The inverse cuts toward zero, turns NaN into 0 and clamps to the limits of the integer type; a
  // plain C++ cast would be undefined for NaN and for values out of range.
  EXPECT_EQ(I64ToF64::inverse(nan), 0);
  EXPECT_EQ(I64ToF64::inverse(-2.9), -2);
  EXPECT_EQ(I64ToF64::inverse(1e300), INT64_MAX);
  EXPECT_EQ(I64ToF64::inverse(-1e300), INT64_MIN);
  EXPECT_EQ(U64ToF64::inverse(-5.0), 0u);
  EXPECT_EQ(U64ToF64::inverse(nan), 0u);
  EXPECT_EQ(U64ToF64::inverse(2.9), 2u);
  EXPECT_EQ(U64ToF64::inverse(18446744073709551616.0), UINT64_MAX);
  // 2^53 + 1 has no exact double and rounds to the even neighbour 2^53. Likewise UINT64_MAX maps
  // to 2^64, which the inverse above clamps back to UINT64_MAX.
  EXPECT_EQ(I64ToF64::map(9007199254740993), 9007199254740992.0);
  EXPECT_EQ(U64ToF64::map(UINT64_MAX), 18446744073709551616.0);
  EXPECT_EQ(mapping::BoolToU64Code::map(true), 1u);
  EXPECT_EQ(mapping::F64ToU64Code::map(-1.0), ~0xBFF0000000000000ull);
}

TEST(Mapped, FractionalBoundsSelectTheIntegersBetween) {
  auto inner = open_column<int64_t>(write_with<int64_t>({-3, -2, 0, 2, 3}, CodecType::Bitpacked));
  auto view = map_column_values<mapping::I64ToF64>(inner);
  // The bounds are no integers themselves, so they must select -2, 0 and 2 and leave out -3 and 3.
  EXPECT_EQ(search<double>(*view, -2.5, 2.5), (std::vector<RowId>{1, 2, 3}));
  EXPECT_EQ(view->max_value(), 3.0);
}

TEST(Forwarding, PassesEveryOperationThrough) {
  std::vector<uint64_t> values = {10, 40, 20, 30, 50};
  auto inner = open_column<uint64_t>(write_with(values, CodecType::Bitpacked));
  auto fwd = wrap_column_values_arc(inner);
  // The wrapper has to be an object of its own, otherwise the checks below would only test the
  // inner reader again.
  EXPECT_NE(fwd.get(), inner.get());
  EXPECT_EQ(all_values(*fwd), values);
  const uint32_t idx[] = {4, 0, 4};
  uint64_t out[3];
  fwd->get_vals(idx, out);
  EXPECT_EQ(out[0], 50u);
  uint64_t range[3];
  fwd->get_range(1, range);
  EXPECT_EQ(range[2], 30u);
  EXPECT_EQ(search<uint64_t>(*fwd, 20, 40), (std::vector<RowId>{1, 2, 3}));
  EXPECT_EQ(fwd->min_value(), 10u);
  EXPECT_EQ(fwd->max_value(), 50u);
  auto it = fwd->iter();
  EXPECT_EQ(drain(*it), values);
  uint64_t two[2];
  // The length check must fire with the same message through the wrapper.
  EXPECT_DEATH(fwd->get_vals(idx, two), "assertion failed: indexes.len\\(\\) == output.len\\(\\)");
}

TEST(Iterators, AdvanceAndNth) {
  auto col = open_column<bool>(write_with<bool>({true, false, true}, CodecType::Bitpacked));
  {
    auto it = col->iter();
    // The return value of advance is the number of steps that could not be made, so 0 means
    // success.
    EXPECT_EQ(it->advance(0), 0u);
    EXPECT_EQ(it->size_hint().lower, 3u);
    // nth(0) returns the current element and consumes it, which leaves two for the next call.
    EXPECT_EQ(it->nth(0), std::optional<bool>(true));
    EXPECT_EQ(it->advance(5), 3u);  // two left: three of the five steps not made
    EXPECT_EQ(it->next(), std::nullopt);
  }
  auto it = col->iter();
  EXPECT_EQ(it->advance(5), 2u);
  EXPECT_EQ(it->next(), std::nullopt);
  EXPECT_EQ(col->iter()->nth(2), std::optional<bool>(true));
  EXPECT_EQ(col->iter()->nth(3), std::nullopt);
  auto empty = open_column<uint64_t>(write_with<uint64_t>({}, CodecType::Bitpacked));
  EXPECT_EQ(empty->iter()->size_hint().upper, std::optional<uint64_t>(0));
  EXPECT_EQ(empty->iter()->next(), std::nullopt);
}

TEST(Iterators, DefaultSkippingOfASource) {
  const uint64_t v[] = {1, 2, 3};
  // The source is built on a span, so the array has to outlive it and its iterators.
  SliceIterable<uint64_t> src{std::span<const uint64_t>(v)};
  auto it = src.boxed_iter();
  // nth(1) consumes two of the three elements. Of the three steps asked for next only one can be
  // made, so 2 is returned.
  EXPECT_EQ(it->nth(1), std::optional<uint64_t>(2));
  EXPECT_EQ(it->advance(3), 2u);
  EXPECT_EQ(drain(*src.boxed_iter()), (std::vector<uint64_t>{1, 2, 3}));
}

TEST(Downcast, FindsTheConcreteReader) {
  auto vec = std::make_shared<VecColumn>(std::vector<uint64_t>{1});
  ColumnValuesPtr<uint64_t> erased = vec;
  // The downcast pointer refers to the same object and not to a copy.
  EXPECT_EQ(downcast_column_values<VecColumn>(erased).get(), vec.get());
  EXPECT_EQ(erased->type_id(), std::type_index(typeid(VecColumn)));
  auto packed = open_column<uint64_t>(write_with<uint64_t>({1, 2}, CodecType::Bitpacked));
  // Asking for the wrong concrete type gives null and does not stop the program.
  EXPECT_EQ(downcast_column_values<VecColumn>(*packed), nullptr);
  EXPECT_NE(packed->type_id(), erased->type_id());
}

}  // namespace
}  // namespace skarnel::columnar
