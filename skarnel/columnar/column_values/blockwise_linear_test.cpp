/*
 * Checks the codec from three sides: columns written and read back, the exact byte layout of the
 * body, and bodies built by hand that the loader has to refuse. The layout checks count from both
 * ends, since the residuals follow the statistics while the headers and their length close the
 * body. Row counts just above a multiple of 512 bring in a short last block, and ranges around row
 * 512 cross from one block to the next. The estimator is tested separately, fed code by code and
 * finalized before it is asked for a size.
 */
#include <gtest/gtest.h>

#include "skarnel/columnar/column_values/test_util.h"
#include "skarnel/columnar/column_values/u64_codecs.h"

namespace skarnel::columnar {
namespace {

using namespace testing;

// Gives the statistics for the same values, so that a test can compute where the residuals start.
ColumnStats stats_of(const std::vector<uint64_t>& values) {
  ColumnStatsCollector c;
  for (uint64_t v : values) c.collect(v);
  return c.stats();
}

TEST(Blockwise, EmptyColumn) {
  // No rows means no blocks: the body has an empty header section and the row searches find
  // nothing to visit.
  auto col = open_column<uint64_t>(write_with<uint64_t>({}, CodecType::BlockwiseLinear));
  EXPECT_EQ(col->num_vals(), 0u);
  EXPECT_EQ(col->min_value(), 0u);
  EXPECT_TRUE(search<uint64_t>(*col, 0, 10).empty());
}

TEST(Blockwise, EvenStepsNormaliseToALine) {
  std::vector<uint64_t> values;
  // Minimum 1000 and gcd 2000 turn these into 0 to 511, which a line of slope 1 meets exactly, so
  // every residual is 0.
  for (uint64_t i = 0; i < 512; ++i) values.push_back(1000 + 2000 * i);
  const Bytes bytes = write_with(values, CodecType::BlockwiseLinear);
  const uint64_t stats_len = stats_of(values).num_bytes();
  // One header: slope 2^32 (5 bytes), intercept 0, width 0; no residual bytes.
  ASSERT_EQ(bytes.size(), 1 + stats_len + 7 + 4);
  auto col = open_column<uint64_t>(bytes);
  EXPECT_EQ(all_values(*col), values);
}

TEST(Blockwise, SecondBlockOfOneCode) {
  std::vector<uint64_t> values;
  // 513 rows leave row 512 alone in the second block. Its value is 18944 % 101 = 57.
  for (uint64_t i = 0; i < 513; ++i) values.push_back((i * 37) % 101);
  const Bytes bytes = write_with(values, CodecType::BlockwiseLinear);
  auto col = open_column<uint64_t>(bytes);
  EXPECT_EQ(all_values(*col), values);
  EXPECT_EQ(col->get_val(511), values[511]);
  EXPECT_EQ(col->get_val(512), values[512]);
  // 1024 >> 9 is 2, one past the last of the two blocks.
  EXPECT_DEATH(col->get_val(1024), "index out of bounds");  // no third block
  // The last header is the zero line and the width of the one normalised value.
  const uint8_t width = bytes[bytes.size() - 5];
  // A single code gets the zero line, so its residual is the whole normalised value. The width
  // byte sits right before the 4 length bytes, and the two bytes before it are slope and
  // intercept, both zero.
  EXPECT_EQ(width, compute_num_bits(values[512] - stats_of(values).min_value));
  EXPECT_EQ(Bytes(bytes.end() - 7, bytes.end() - 5), (Bytes{0x80, 0x80}));
}

TEST(Blockwise, BlocksStartAfterTheWidthsBeforeThem) {
  std::vector<uint64_t> values;
  // Each block starts and ends with 0, which yields the zero line and so a header of 3 bytes; the
  // residuals are then the values themselves.
  for (uint64_t i = 0; i < 512; ++i) values.push_back(i == 0 || i == 511 ? 0 : (i * 5) % 8);   // width 3
  for (uint64_t i = 0; i < 512; ++i) values.push_back(i == 0 || i == 511 ? 0 : (i * 7) % 32);  // width 5
  for (uint64_t i = 0; i < 100; ++i) values.push_back(i % 2 == 1 && i != 99 ? 1 : 0);
  const Bytes bytes = write_with(values, CodecType::BlockwiseLinear);
  const uint64_t stats_len = stats_of(values).num_bytes();
  // Full blocks take 64 bytes per bit of width, 192 and 320 here; the last has 100 one-bit codes
  // in 13 bytes.
  const uint64_t residuals = 64 * 3 + 64 * 5 + (100 + 7) / 8;
  const uint64_t headers = 3 * 3;
  ASSERT_EQ(bytes.size(), 1 + stats_len + residuals + headers + 4);
  // Third byte of the first header, its width; the second header's width follows 3 bytes later.
  EXPECT_EQ(bytes[1 + stats_len + residuals + 2], 3);
  EXPECT_EQ(bytes[1 + stats_len + residuals + 5], 5);
  auto col = open_column<uint64_t>(bytes);
  EXPECT_EQ(all_values(*col), values);
  uint64_t four[4];
  // Rows 510 to 513 take two values from each side of the block boundary, which are stored with
  // different widths.
  col->get_range(510, four);
  EXPECT_EQ(std::vector<uint64_t>(four, four + 4),
            std::vector<uint64_t>(values.begin() + 510, values.begin() + 514));
}

TEST(Blockwise, EstimateAndGcdGain) {
  std::vector<uint64_t> values;
  for (uint64_t i = 0; i < 3000; ++i) values.push_back(5 * ((i * i) % 1000));
  BlockwiseLinearSizeEstimator e;
  for (uint64_t v : values) e.collect(v);
  e.finalize();
  const ColumnStats s = stats_of(values);
  ASSERT_EQ(s.gcd, 5u);
  // The same statistics with the gcd set to 1 switch the gain off and leave the rest of the
  // estimate as it was.
  ColumnStats gcd1 = s;
  gcd1.gcd = 1;
  const uint64_t plain = *e.estimate(gcd1);
  EXPECT_EQ(*e.estimate(s), plain - (3000 * 2) / 8);  // floor(log2 5) = 2 bits per row
  // 10,000 rows with gcd 1024 gain 12,500 bytes; a size below the gain gives 0.
  BlockwiseLinearSizeEstimator none;
  none.finalize();
  // Without codes `finalize` adds no header: what remains is 4 bytes of statistics and the 4
  // length bytes.
  EXPECT_EQ(none.estimate(ColumnStats{1, 0, 0, 0}), std::optional<uint64_t>(4 + 4));
  EXPECT_EQ(none.estimate(ColumnStats{1024, 0, 1024 * 5, 10000}), std::optional<uint64_t>(0));
  BlockwiseLinearSizeEstimator big;
  for (uint64_t i = 0; i < 10000; ++i) big.collect((i * 7919) % 100003);
  big.finalize();
  const ColumnStats base{1, 0, 100002, 10000};
  ColumnStats with_gcd = base;
  with_gcd.gcd = 1024;
  // Both estimates share the same blocks, so they differ by the gain and by the size of the
  // statistics, which changes with the gcd.
  EXPECT_EQ(*big.estimate(base) - *big.estimate(with_gcd), 12500u + base.num_bytes() - with_gcd.num_bytes());
}

TEST(Blockwise, SearchCrossesBlocksAndAppends) {
  std::vector<uint64_t> values;
  for (uint64_t i = 0; i < 1100; ++i) values.push_back(i % 3 == 0 ? 50 : i);
  auto col = open_column<uint64_t>(write_with(values, CodecType::BlockwiseLinear));
  // The entry 7 must survive: this codec's search appends to `hits`, while the bit-packed one
  // replaces the contents.
  std::vector<RowId> hits = {7};
  col->get_row_ids_for_value_range({50, 50}, {500, 530}, hits);
  std::vector<RowId> want = {7};
  for (RowId p = 500; p < 530; ++p) {
    if (values[p] == 50) want.push_back(p);
  }
  EXPECT_EQ(hits, want);
  // Rows 1092, 1095 and 1098 are missing because multiples of 3 hold 50. The row range up to 5000
  // is cut at the 1100 rows.
  EXPECT_EQ(search<uint64_t>(*col, 1090, 5000, 0, 5000),
            (std::vector<RowId>{1090, 1091, 1093, 1094, 1096, 1097, 1099}));
}

// A body built by hand: statistics for `rows` codes, the given residual bytes and headers.
Bytes blockwise_body(uint32_t rows, size_t residual_bytes, const Bytes& headers, uint32_t header_len) {
  // The leading 2 selects this codec. `header_len` is separate from the real header size so that a
  // case can store a wrong length.
  Bytes b = {2};
  ColumnStats{1, 0, 1000, rows}.serialize(b);
  b.resize(b.size() + residual_bytes, 0);
  b.insert(b.end(), headers.begin(), headers.end());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(header_len >> (8 * i)));
  return b;
}

TEST(Blockwise, DamagedBodiesAreRefusedAtLoad) {
  struct Case {
    const char* what;
    Bytes body;
    IoErrorKind kind;
  };
  const Bytes one_header = {0x80, 0x80, 10};  // zero line, width 10
  // Each body is wrong in one respect. 100 rows at width 10 need 125 bytes, so 124 are one short;
  // at width 60 the 750 bytes would suffice, so the width itself must be the reason for refusal.
  // 600 rows need two headers, and one is given in the last case.
  const Case cases[] = {
      {"header length past the bytes", blockwise_body(100, 125, one_header, 200), IoErrorKind::InvalidData},
      {"no header length", Bytes{2, 0x80, 0x81, 0x80, 0x80, 0, 0}, IoErrorKind::InvalidData},
      {"width 60", blockwise_body(100, 750, {0x80, 0x80, 60}, 3), IoErrorKind::InvalidData},
      {"width 65", blockwise_body(100, 900, {0x80, 0x80, 65}, 3), IoErrorKind::InvalidData},
      {"residuals short", blockwise_body(100, 124, one_header, 3), IoErrorKind::InvalidData},
      {"second block past the data", blockwise_body(600, 700, {0x80, 0x80, 10, 0x80, 0x80, 10}, 6),
       IoErrorKind::InvalidData},
      {"header without width", blockwise_body(100, 125, {0x80, 0x80}, 2), IoErrorKind::UnexpectedEof},
      {"header VInt cut", blockwise_body(100, 125, {0x80}, 1), IoErrorKind::InvalidData},
      {"missing header", blockwise_body(600, 1000, one_header, 3), IoErrorKind::InvalidData},
  };
  for (const auto& c : cases) {
    auto r = load_u64_based_column_values<uint64_t>(SlabRef::from_vector(c.body));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what << ": " << r.error().message;
  }
  // The counterparts with nothing wrong, so that the refusals above are not due to the way the
  // bodies are built.
  EXPECT_TRUE(
      load_u64_based_column_values<uint64_t>(SlabRef::from_vector(blockwise_body(100, 125, one_header, 3))));
  // 640 bytes for the full block and 110 for the other 88 rows: exactly what is needed, with no
  // byte to spare.
  EXPECT_TRUE(load_u64_based_column_values<uint64_t>(
      SlabRef::from_vector(blockwise_body(600, 640 + 110, {0x80, 0x80, 10, 0x80, 0x80, 10}, 6))));
}

}  // namespace
}  // namespace skarnel::columnar
