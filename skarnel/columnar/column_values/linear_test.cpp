/*
 * Checks the fixed-point line and then the linear codec built on it, up to searches on an opened
 * column. The line tests compare trained slopes, intercepts and residuals with worked values. The
 * codec tests either write a column through the serializer or put a body together by hand, then
 * open it through the loader. Where sizes are checked, the same values go to the estimator and to
 * a statistics collector, because estimate needs both, and the result must equal the written
 * length less the leading codec byte.
 */
#include "skarnel/columnar/column_values/line.h"

#include <gtest/gtest.h>

#include "skarnel/columnar/column_values/test_util.h"
#include "skarnel/columnar/column_values/u64_codecs.h"

namespace skarnel::columnar {
namespace {

using namespace testing;

// Wraps modulo 2^64, so a value below the line would show up as a huge residual, not a negative
// one.
std::vector<uint64_t> residuals(const Line& line, const std::vector<uint64_t>& v) {
  std::vector<uint64_t> out;
  for (size_t i = 0; i < v.size(); ++i) out.push_back(v[i] - line.eval(static_cast<uint32_t>(i)));
  return out;
}

TEST(Line, Train) {
  struct Case {
    std::vector<uint64_t> values;
    Line want;
    std::vector<uint64_t> residuals;
  };
  // For 30, 20, 10 the magnitude 20 gives s = (20 << 32) / 2 = 10 << 32, and ~s lies one unit
  // below -10. The arithmetic shift floors that to -11 at row 1, hence 19 and a residual of 1. A
  // rise of 2^31 is one past kMaxMagnitude and keeps slope 0; 2^31 - 1 still gets a slope.
  const Case cases[] = {
      {{5}, {0, 0}, {5}},
      {{10, 20, 30}, {10ull << 32, 10}, {0, 0, 0}},
      {{30, 20, 10}, {0xFFFFFFF5FFFFFFFFull, 30}, {0, 1, 1}},
      {{3, 1, 2}, {0xFFFFFFFF7FFFFFFFull, 2}, {1, 0, 2}},
      {{0, 1ull << 31}, {0, 0}, {0, 1ull << 31}},
      {{0, (1ull << 31) - 1}, {0x7FFFFFFF00000000ull, 0}, {0, 0}},
      {{7, 7, 7}, {0, 7}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    const Line line = Line::train(c.values);
    EXPECT_EQ(line, c.want) << c.values.size() << " " << c.values[0];
    EXPECT_EQ(residuals(line, c.values), c.residuals);
  }
  const Line falling = Line::train(std::vector<uint64_t>{30, 20, 10});
  EXPECT_EQ(falling.eval(1), 19u);
  EXPECT_EQ(falling.eval(2), 9u);
}

TEST(Line, EvalIsFixedPointWithArithmeticShift) {
  // Slope 1.5 times 3 is 4.5 and floors to 4; slope -0.5 times 3 is -1.5 and floors to -2, where
  // truncation would give -1. In the fourth case the product has its top bit set, so it reads as
  // -1.
  const std::tuple<uint64_t, uint32_t, int64_t> cases[] = {{0x0000000180000000ull, 3, 4},
                                                           {0xFFFFFFFF00000000ull, 3, -3},
                                                           {0xFFFFFFFF80000000ull, 3, -2},
                                                           {0x0000000100000000ull, 0xFFFFFFFF, -1},
                                                           {0, 12345, 0}};
  for (auto [slope, x, part] : cases) {
    EXPECT_EQ((Line{slope, 100}.eval(x)), static_cast<uint64_t>(100 + part)) << slope << " " << x;
  }
}

TEST(Linear, EstimatorNeedsAFullBlock) {
  // The estimator trains its line on the code that fills the buffer, so one code fewer leaves it
  // without an estimate.
  for (uint32_t n : {511u, 512u}) {
    LinearSizeEstimator e;
    ColumnStatsCollector c;
    for (uint32_t i = 0; i < n; ++i) {
      e.collect(i * 3);
      c.collect(i * 3);
    }
    e.finalize();
    EXPECT_EQ(e.estimate(c.stats()).has_value(), n == 512) << n;
  }
}

TEST(Linear, EvenStepsStoreNoResiduals) {
  std::vector<uint64_t> values;
  for (uint64_t i = 0; i < 1000; ++i) values.push_back(3 * i);
  const Bytes bytes = write_with(values, CodecType::Linear);
  ColumnStatsCollector c;
  for (uint64_t v : values) c.collect(v);
  const uint64_t stats_len = c.stats().num_bytes();
  // Codec byte, statistics, five bytes of slope and one of intercept, the width byte, and no
  // residual bytes at width 0.
  ASSERT_EQ(bytes.size(), 1 + stats_len + 5 + 1 + 1);
  EXPECT_EQ(bytes[0], 1);
  ByteCursor cur = std::span<const uint8_t>(bytes).subspan(1 + stats_len);
  auto line = Line::deserialize(cur);
  ASSERT_TRUE(line);
  // The slope keeps the full step of 3: the line runs through the codes themselves, not through
  // codes divided by a common factor.
  EXPECT_EQ(*line, (Line{3ull << 32, 0}));
  EXPECT_EQ(cur.size(), 1u);
  EXPECT_EQ(cur[0], 0);  // width
  LinearSizeEstimator e;
  for (uint64_t v : values) e.collect(v);
  e.finalize();
  EXPECT_EQ(e.estimate(c.stats()), std::optional<uint64_t>(bytes.size() - 1));
  auto col = open_column<uint64_t>(bytes);
  EXPECT_EQ(all_values(*col), values);
}

TEST(Linear, LaterCodesWidenTheResiduals) {
  std::vector<uint64_t> values;
  // Only the first 512 rows train the line, so the two outliers set below come after training and
  // must be caught by measure.
  for (uint64_t i = 0; i < 2000; ++i) values.push_back(1000000 + 50 * i + (i * i) % 97);
  values[1500] = 3;  // far below the line
  // Modulo 2^64 this is -6, so it too counts as a little over a million below the line, and the
  // wrapping sum still restores it.
  values[1700] = UINT64_MAX - 5;
  LinearSizeEstimator e;
  ColumnStatsCollector c;
  for (uint64_t v : values) {
    e.collect(v);
    c.collect(v);
  }
  e.finalize();
  const Bytes bytes = write_with(values, CodecType::Linear);
  EXPECT_EQ(e.estimate(c.stats()), std::optional<uint64_t>(bytes.size() - 1));
  auto col = open_column<uint64_t>(bytes);
  EXPECT_EQ(all_values(*col), values);
}

TEST(Linear, DecodingIgnoresTheStatistics) {
  // A body written by hand: stats min 0 while the line starts at 1000, width 0.
  Bytes body = {1};
  ColumnStats{1, 0, 5000, 4}.serialize(body);
  Line{1000ull << 32, 1000}.serialize(body);
  body.push_back(0);
  auto col = open_column<int64_t>(body);
  // Values come from the line alone, 1000 + 1000 * row, while min_value below still reports the
  // statistics' 0.
  EXPECT_EQ(col->get_val(0), from_u64<int64_t>(1000));
  EXPECT_EQ(col->get_val(3), from_u64<int64_t>(4000));
  EXPECT_EQ(col->min_value(), from_u64<int64_t>(0));
}

TEST(Linear, RefusesBadWidthsAndShortResiduals) {
  auto load_with_width = [](uint8_t width, size_t residual_bytes) {
    Bytes body = {1};
    ColumnStats{1, 0, 100, 10}.serialize(body);
    Line{}.serialize(body);
    body.push_back(width);
    body.resize(body.size() + residual_bytes, 0);
    return load_u64_based_column_values<uint64_t>(SlabRef::from_vector(body));
  };
  // For widths 57 to 65 the 100 bytes would hold all ten rows (65 bits need 82 bytes), so it is
  // the width that is refused.
  for (uint8_t w : {57, 60, 63, 65, 255}) {
    auto r = load_with_width(w, 100);
    ASSERT_FALSE(r) << int{w};
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
  }
  // Ten rows of 7 bits are 70 bits and need 9 bytes; 8 are too few. Ten rows of 64 bits need
  // exactly 80.
  EXPECT_TRUE(load_with_width(7, 9));
  EXPECT_FALSE(load_with_width(7, 8));
  EXPECT_TRUE(load_with_width(64, 80));
  Bytes no_width = {1};
  ColumnStats{1, 0, 100, 10}.serialize(no_width);
  Line{}.serialize(no_width);
  auto r = load_u64_based_column_values<uint64_t>(SlabRef::from_vector(no_width));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(r.error().message, "failed to fill whole buffer");
  // Removes the intercept's only byte, so the failure moves from the missing width to the VInt
  // read.
  no_width.pop_back();
  r = load_u64_based_column_values<uint64_t>(SlabRef::from_vector(no_width));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Reach end of buffer while reading VInt");
}

TEST(Linear, SearchClipsRowsAndAppends) {
  std::vector<uint64_t> values;
  // The other values are even, so 7 occurs only at rows 5, 15, 25 and so on.
  for (uint64_t i = 0; i < 600; ++i) values.push_back(i % 10 == 5 ? 7 : 2 * i);
  auto col = open_column<uint64_t>(write_with(values, CodecType::Linear));
  // The entry already in the list must survive, as a search appends.
  std::vector<RowId> hits = {1000};
  col->get_row_ids_for_value_range({7, 7}, {2, 100}, hits);
  std::vector<RowId> want = {1000};
  for (RowId p = 2; p < 100; ++p) {
    if (values[p] == 7) want.push_back(p);
  }
  EXPECT_EQ(hits, want);
  hits.clear();
  // The row range runs past the 600 rows and is clipped, leaving rows 590 to 599.
  col->get_row_ids_for_value_range({0, UINT64_MAX}, {590, 1000}, hits);
  EXPECT_EQ(hits.size(), 10u);
  EXPECT_TRUE(search<uint64_t>(*col, 9, 8).empty());
}

}  // namespace
}  // namespace skarnel::columnar
