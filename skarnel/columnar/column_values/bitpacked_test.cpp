/*
 * Writes small columns with the bit-packed codec, opens them again and compares single values,
 * ranges, searches and the minimum and maximum with the input. Most inputs are chosen by their
 * amplitude after division by the gcd, because that sets the width and with it the reader type and
 * read path. `packed` reaches below the column interface, so a test can confirm the width or data
 * length that its case depends on. Two tests depart from plain writer output: one builds a body by
 * hand, the other drops the last byte.
 */
#include <gtest/gtest.h>

#include "skarnel/columnar/column_values/test_util.h"
#include "skarnel/columnar/column_values/u64_codecs.h"

namespace skarnel::columnar {
namespace {

using namespace testing;

// The code at which i64 zero and f64 +0.0 sit; smaller codes stand for negative values.
constexpr uint64_t kTop = uint64_t{1} << 63;

// Gives access to the record and fixed width, which the column interface does not offer. The
// reference points into `col`, so the column has to outlive it.
const BitpackedReaderBase& packed(const auto& col) {
  auto* base = dynamic_cast<const BitpackedReaderBase*>(col.get());
  EXPECT_NE(base, nullptr);
  return *base;
}

TEST(Bitpacked, SmallColumn) {
  const Bytes bytes = write_with<uint64_t>({1000, 3000, 7000}, CodecType::Bitpacked);
  ColumnStatsCollector c;
  for (uint64_t v : {1000, 3000, 7000}) c.collect(v);
  // Packed values are 0, 1 and 3 at 2 bits: one byte after 6 bytes of statistics. The codec byte
  // in front of the body is not part of the estimate.
  EXPECT_EQ(BitpackedSizeEstimator().estimate(c.stats()), std::optional<uint64_t>(7));
  auto col = open_column<uint64_t>(bytes);
  EXPECT_EQ(col->get_val(2), 7000u);
  EXPECT_EQ(all_values(*col), (std::vector<uint64_t>{1000, 3000, 7000}));
  EXPECT_EQ(col->min_value(), 1000u);
  EXPECT_EQ(col->max_value(), 7000u);
}

TEST(Bitpacked, EqualValuesNeedNoBits) {
  const Bytes bytes = write_with<uint64_t>({5, 5, 5}, CodecType::Bitpacked);
  auto col = open_column<uint64_t>(bytes);
  // Width 0 has no reader type of its own and falls to the generic one, which reports 0.
  EXPECT_EQ(packed(col).fixed_width(), 0u);
  EXPECT_EQ(all_values(*col), (std::vector<uint64_t>{5, 5, 5}));
  uint64_t out[3] = {};
  col->get_range(0, out);
  EXPECT_EQ(out[2], 5u);
  // The lower bound lies below the minimum and is clamped to packed value 0, which all rows hold.
  // The range 0 to 4 further down ends below the minimum and leaves the search early.
  EXPECT_EQ(search<uint64_t>(*col, 0, 5), (std::vector<RowId>{0, 1, 2}));
  EXPECT_TRUE(search<uint64_t>(*col, 6, 9).empty());
  EXPECT_TRUE(search<uint64_t>(*col, 0, 4).empty());
}

TEST(Bitpacked, ReaderTypeByWidth) {
  const std::pair<uint64_t, uint32_t> cases[] = {// amplitude, reader width (0 generic)
                                                 {1, 1},
                                                 {3, 2},
                                                 {255, 8},
                                                 {511, 0},
                                                 {65535, 16},
                                                 {(1 << 20) - 1, 20},
                                                 {1 << 20, 0},
                                                 {(1ull << 32) - 1, 32},
                                                 {(1ull << 56) - 1, 0},
                                                 {1ull << 56, 64},
                                                 {UINT64_MAX, 64}};
  for (auto [amplitude, width] : cases) {
    // The values 0 and 1 hold the minimum at 0 and the gcd at 1, so the third value is itself the
    // amplitude.
    auto col = open_column<uint64_t>(write_with<uint64_t>({0, 1, amplitude}, CodecType::Bitpacked));
    EXPECT_EQ(packed(col).fixed_width(), width) << amplitude;
    EXPECT_EQ(col->get_val(2), amplitude);
  }
  // Just below the jump in widths: 2^56 - 1 takes 56 bits, while 2^56 in the table above is stored
  // with 64, not 57.
  auto col = open_column<uint64_t>(write_with<uint64_t>({0, 1, (1ull << 56) - 1}, CodecType::Bitpacked));
  EXPECT_EQ(packed(col).record().num_bits, 56u);
}

TEST(Bitpacked, PackedLengths) {
  auto wide = open_column<uint64_t>(write_with<uint64_t>({0, UINT64_MAX, 12345}, CodecType::Bitpacked));
  // Three codes of 8 bytes each, with no padding after them.
  EXPECT_EQ(packed(wide).record().data.len(), 24u);
  EXPECT_EQ(all_values(*wide), (std::vector<uint64_t>{0, UINT64_MAX, 12345}));
  std::vector<uint64_t> ten;
  for (uint64_t i = 0; i < 10; ++i) ten.push_back((i * 5) % 8);
  auto narrow = open_column<uint64_t>(write_with(ten, CodecType::Bitpacked));
  // Ten codes of 3 bits are 30 bits, rounded up to 4 bytes. With less than 8 bytes of data, each
  // read here takes the tail path.
  EXPECT_EQ(packed(narrow).record().data.len(), 4u);
  EXPECT_EQ(all_values(*narrow), ten);
}

TEST(Bitpacked, TailReadsNearTheEnd) {
  std::vector<uint64_t> w3;  // 24 values of 3 bits: 9 bytes
  for (uint64_t i = 0; i < 24; ++i) w3.push_back(i == 0 ? 7 : (i * 3) % 8);
  auto c3 = open_column<uint64_t>(write_with(w3, CodecType::Bitpacked));
  ASSERT_EQ(packed(c3).record().data.len(), 9u);
  EXPECT_EQ(c3->get_val(5), w3[5]);                     // byte 1: direct read
  EXPECT_EQ(c3->get_val(21), w3[21]);                   // byte 7: tail read of two bytes
  std::vector<uint64_t> w16 = {65535, 1, 2, 3, 40000};  // 10 bytes
  auto c16 = open_column<uint64_t>(write_with(w16, CodecType::Bitpacked));
  ASSERT_EQ(packed(c16).fixed_width(), 16u);
  EXPECT_EQ(all_values(*c16), w16);
  uint64_t out[5];
  // The last code starts at byte 8 and an 8-byte load there would pass the 10 bytes, so the whole
  // run is read value by value.
  c16->get_range(0, out);
  EXPECT_EQ(std::vector<uint64_t>(out, out + 5), w16);
}

TEST(Bitpacked, RangeReadsScale) {
  auto unscaled = open_column<uint64_t>(write_with<uint64_t>({0, 1, 2, 3, 4, 5}, CodecType::Bitpacked));
  EXPECT_EQ(unscaled->get_val(5), 5u);
  auto tens = open_column<uint64_t>(write_with<uint64_t>({0, 30, 10, 20}, CodecType::Bitpacked));
  // The packed values are 0, 3, 1, 2; the range read must multiply them back by 10.
  EXPECT_EQ(packed(tens).record().stats.gcd, 10u);
  uint64_t out[4];
  tens->get_range(0, out);
  EXPECT_EQ(std::vector<uint64_t>(out, out + 4), (std::vector<uint64_t>{0, 30, 10, 20}));
}

TEST(Bitpacked, SixtyFourValueRunsMatchSingleReads) {
  // Widths up to 8 use the loop for runs of 64, and 11 the one that takes four codes per load.
  for (uint32_t bits : {1u, 3u, 7u, 8u, 11u}) {
    std::vector<uint64_t> values;
    for (uint64_t i = 0; i < 200; ++i) values.push_back((i * 2654435761u) & ((1u << bits) - 1));
    // The largest value of the width, so that the column really needs that many bits.
    values[0] = (1u << bits) - 1;
    auto col = open_column<uint64_t>(write_with(values, CodecType::Bitpacked));
    // Start 5 makes the run begin inside a byte for each width but 8. Start 136 ends at the last
    // row, 199, where the bounds test sends the run to single reads; the other two starts use the
    // wide loads.
    for (uint64_t start : {uint64_t{5}, uint64_t{0}, uint64_t{136}}) {
      std::vector<uint64_t> out(64);
      col->get_range(start, out);
      for (size_t k = 0; k < 64; ++k)
        ASSERT_EQ(out[k], values[start + k]) << bits << " " << start << " " << k;
    }
  }
}

struct SearchCase {
  std::vector<uint64_t> values;
  uint64_t low, high;
  std::vector<RowId> want;
};

TEST(Bitpacked, SearchInThePackedDomain) {
  const std::vector<uint64_t> tens = {0, 10, 20, 30, 0};
  const std::vector<uint64_t> hundreds = {100, 110, 120, 130, 140};
  // Bounds between stored values, outside them and in reverse order. For 0 to 115 over the
  // hundreds, the lower bound clamps to 0 and the upper becomes 15 / 10 = 1, so rows 0 and 1
  // match.
  const SearchCase cases[] = {
      {tens, 3, 7, {}},           {tens, 3, 10, {1}},
      {tens, 0, 9, {0, 4}},       {hundreds, 105, 134, {1, 2, 3}},
      {hundreds, 50, 100, {0}},   {hundreds, 0, 99, {}},
      {hundreds, 0, 115, {0, 1}}, {hundreds, 141, 1000, {}},
      {hundreds, 120, 110, {}},   {hundreds, 0, UINT64_MAX, {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    auto col = open_column<uint64_t>(write_with(c.values, CodecType::Bitpacked));
    std::vector<RowId> hits = {99, 98};  // the bit-packed search replaces what was there
    // The row range runs past the five rows and must be cut to the column's length.
    col->get_row_ids_for_value_range({c.low, c.high}, {0, 100}, hits);
    EXPECT_EQ(hits, c.want) << c.low << " " << c.high;
  }
}

TEST(Bitpacked, SearchThroughValueMappings) {
  auto i64 = open_column<int64_t>(write_with<int64_t>({-10, 0, 10}, CodecType::Bitpacked));
  EXPECT_EQ(search<int64_t>(*i64, -5, 5), (std::vector<RowId>{1}));
  EXPECT_EQ(search<int64_t>(*i64, -10, -10), (std::vector<RowId>{0}));
  EXPECT_EQ(i64->get_val(0), -10);
  auto b = open_column<bool>(write_with<bool>({true, false, true, true}, CodecType::Bitpacked));
  EXPECT_EQ(search<bool>(*b, true, true), (std::vector<RowId>{0, 2, 3}));
  EXPECT_EQ(search<bool>(*b, false, true), (std::vector<RowId>{0, 1, 2, 3}));
  // The codes differ by 6, which is also the gcd, so the amplitude is 1 and one bit is enough.
  auto pm = open_column<int64_t>(write_with<int64_t>({-3, 3}, CodecType::Bitpacked));
  EXPECT_EQ(packed(pm).fixed_width(), 1u);
  EXPECT_EQ(all_values(*pm), (std::vector<int64_t>{-3, 3}));
}

TEST(Bitpacked, ValueTypesFromTheSameCodes) {
  // As doubles: non-negative numbers have the top bit flipped, negative ones have all bits
  // inverted. So 2^63 + 2^62 gives the bits of 2.0, and 2^63 - 1 those of -0.0.
  const std::vector<uint64_t> codes = {kTop + (kTop >> 1), kTop, kTop - 1, 0, UINT64_MAX};
  const Bytes bytes = write_with(codes, CodecType::Bitpacked);
  auto f = open_column<double>(bytes);
  EXPECT_EQ(f->get_val(0), 2.0);
  // Bits are compared because 0.0 == -0.0 holds and a NaN, as code 0 yields, differs from itself.
  EXPECT_EQ(std::bit_cast<uint64_t>(f->get_val(1)), std::bit_cast<uint64_t>(0.0));
  EXPECT_EQ(std::bit_cast<uint64_t>(f->get_val(2)), std::bit_cast<uint64_t>(-0.0));
  EXPECT_EQ(std::bit_cast<uint64_t>(f->get_val(3)), ~uint64_t{0});
  auto i = open_column<int64_t>(bytes);
  EXPECT_EQ(i->get_val(3), INT64_MIN);
  EXPECT_EQ(i->get_val(1), 0);
  EXPECT_EQ(i->get_val(4), INT64_MAX);
  auto d = open_column<DateTime>(bytes);
  EXPECT_EQ(d->get_val(3).into_timestamp_nanos(), INT64_MIN);
  EXPECT_EQ(d->max_value().into_timestamp_nanos(), INT64_MAX);
  auto b = open_column<bool>(write_with<uint64_t>({0, 1}, CodecType::Bitpacked));
  EXPECT_EQ(all_values(*b), (std::vector<bool>{false, true}));
  auto r =
      open_column<uint32_t>(write_with<uint64_t>({(1ull << 32) + 7, (1ull << 32) + 5}, CodecType::Bitpacked));
  // The conversion to 32 bits keeps the low half and comes after minimum and gcd are applied, so
  // 2^32 + 7 reads as 7.
  EXPECT_EQ(all_values(*r), (std::vector<uint32_t>{7, 5}));
  EXPECT_EQ(r->min_value(), 5u);
  EXPECT_EQ(r->max_value(), 7u);
  std::optional<uint32_t> opt[2];
  const uint32_t idx[] = {1, 1};
  // The same index twice: each output slot is filled on its own.
  r->get_vals_opt(idx, opt);
  EXPECT_EQ(opt[0], std::optional<uint32_t>(5));
  EXPECT_EQ(opt[1], std::optional<uint32_t>(5));
}

TEST(Bitpacked, CodesWrapModulo64Bits) {
  // Statistics whose maximum wraps past 2^64: min 2^64 - 10, gcd 7, amplitude 3.
  Bytes body = {0};
  ColumnStats{7, UINT64_MAX - 9, UINT64_MAX - 9 + 21, 4}.serialize(body);
  // The first code sits in the lowest bits: 0xE4 is 11 10 01 00 in binary, read from the right.
  body.push_back(0xE4);  // 0, 1, 2, 3 in two bits each
  auto col = open_column<uint64_t>(body);
  // The third code is 2^64 - 10 + 14, which wraps to 4, and the fourth wraps to 11. The stored
  // maximum is thus smaller than the minimum.
  EXPECT_EQ(all_values(*col), (std::vector<uint64_t>{UINT64_MAX - 9, UINT64_MAX - 2, 4, 11}));
  EXPECT_EQ(col->max_value(), 11u);
}

TEST(Bitpacked, ShortDataIsRefusedAtLoad) {
  Bytes bytes = write_with<uint64_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, CodecType::Bitpacked);
  // Ten codes with amplitude 9 take 4 bits each, exactly 5 bytes, so one byte less already cuts
  // into the last two codes.
  bytes.pop_back();
  auto r = load_u64_based_column_values<uint64_t>(SlabRef::from_vector(bytes));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
}

}  // namespace
}  // namespace skarnel::columnar
