/*
 * Checks the column statistics, the exact divider, the choice among codecs and the loader's
 * refusal of bad codec bytes. The statistics tests go from codes through the collector to exact
 * stored bytes and back. The codec tests first feed fixed sizes to the selection, then run the
 * real writers and look at the first byte, which names the codec chosen. Error cases compare the
 * message text, so rewording a message breaks them.
 */
#include "skarnel/columnar/column_values/column_stats.h"

#include <gtest/gtest.h>

#include <random>

#include "skarnel/columnar/column_values/test_util.h"

namespace skarnel::columnar {
namespace {

using namespace testing;

// The code of the i64 value 0: in the cases below -3 becomes kStatsTop - 3 and 3 becomes kStatsTop
// + 3, a difference of 6.
constexpr uint64_t kStatsTop = uint64_t{1} << 63;

ColumnStats collect(std::initializer_list<uint64_t> codes) {
  ColumnStatsCollector c;
  for (uint64_t v : codes) c.collect(v);
  return c.stats();
}

TEST(ColumnStats, CollectedFromCodes) {
  struct Case {
    std::vector<uint64_t> codes;
    ColumnStats want;
  };
  // Expected values follow the field order of ColumnStats: gcd, min, max, rows. Repeats of one
  // value leave the gcd at 1, and {10, 4} shows that a code below the first one counts by its
  // absolute difference.
  const Case cases[] = {
      {{}, {1, 0, 0, 0}},
      {{1000, 3000, 7000}, {2000, 1000, 7000, 3}},
      {{10, 4}, {6, 4, 10, 2}},
      {{5, 5, 5}, {1, 5, 5, 3}},
      {{0, UINT64_MAX}, {UINT64_MAX, 0, UINT64_MAX, 2}},
      {{to_u64(int64_t{-3}), to_u64(int64_t{3})}, {6, kStatsTop - 3, kStatsTop + 3, 2}},
      {{12, 18, 30, 15}, {3, 12, 30, 4}},
  };
  for (const auto& c : cases) {
    ColumnStatsCollector coll;
    for (uint64_t v : c.codes) coll.collect(v);
    EXPECT_EQ(coll.stats(), c.want) << c.codes.size();
  }
  EXPECT_EQ(collect({1000, 3000, 7000}).amplitude(), 3u);
  EXPECT_EQ(collect({0, UINT64_MAX}).amplitude(), 1u);
}

TEST(ColumnStats, StoredForm) {
  EXPECT_EQ(ColumnStats{}.num_bytes(), 4u);
  Bytes three;
  const ColumnStats s = collect({1000, 3000, 7000});
  s.serialize(three);
  // Each VInt holds 7 bits a byte, lowest first, with the high bit set on its last byte. 1000 is 7
  // * 128 + 104, so 0x68 0x87; the gcd 2000 is 15 * 128 + 80, so 0x50 0x8F; amplitude 3 and row
  // count 3 are 0x83 each.
  EXPECT_EQ(three, (Bytes{0x68, 0x87, 0x50, 0x8F, 0x83, 0x83}));
  ByteCursor cur = three;
  auto back = ColumnStats::deserialize(cur);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  EXPECT_TRUE(cur.empty());
  const ColumnStats wide{1, kStatsTop, UINT64_MAX, UINT32_MAX};
  // 2^63 needs 64 bits and so 10 bytes, the gcd 1 takes one, the amplitude 2^63 - 1 fits 63 bits
  // in 9, and the 32-bit row count takes 5.
  EXPECT_EQ(wide.num_bytes(), 10u + 1u + 9u + 5u);
}

TEST(ColumnStats, DamagedForms) {
  Bytes gcd0 = {0x85, 0x80, 0x80, 0x80};
  ByteCursor cur = gcd0;
  auto r = ColumnStats::deserialize(cur);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ(r.error().message, "GCD of 0 is forbidden");
  // In turn: no bytes at all, a record that stops before the row count, and an amplitude whose
  // only byte lacks the end bit.
  for (Bytes cut : {Bytes{}, Bytes{0x80, 0x81, 0x80}, Bytes{0x80, 0x81, 0x05}}) {
    ByteCursor c = cut;
    auto e = ColumnStats::deserialize(c);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(e.error().message, "Reach end of buffer while reading VInt");
  }
  // The row count is the low 32 bits of its VInt; max wraps with the amplitude.
  Bytes big;
  for (uint64_t v : {uint64_t{10}, uint64_t{3}, UINT64_MAX / 2, (uint64_t{1} << 32) + 9})
    VInt::write_u64_to_vec(v, big);
  ByteCursor bc = big;
  auto w = ColumnStats::deserialize(bc);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->num_rows, 9u);
  // 3 * (2^63 - 1) + 10 wraps to 2^63 + 7, in the test as in deserialize.
  EXPECT_EQ(w->max_value, 10 + 3 * (UINT64_MAX / 2));
}

TEST(ExactDivider, AgreesWithDivision) {
  std::mt19937_64 rng(7);
  // Covers odd divisors, pure powers of two and mixtures. UINT64_MAX leaves 1 as the largest
  // quotient, and 2^63 has an odd part of 1.
  for (uint64_t d : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{6}, uint64_t{1024}, uint64_t{2000},
                     UINT64_MAX, uint64_t{0x8000000000000000}, rng() | 1, rng() | 4}) {
    const ExactDivider div(d);
    for (int i = 0; i < 200; ++i) {
      // The bound on q keeps q * d from wrapping. Divisor 1 is drawn apart because UINT64_MAX / 1
      // + 1 would wrap to 0 and be used as a modulus.
      const uint64_t q = d == 1 ? rng() : rng() % (UINT64_MAX / d + 1);
      ASSERT_TRUE(div.divides(q * d)) << d;
      ASSERT_EQ(div.divide(q * d), q) << d;
      const uint64_t x = rng();
      ASSERT_EQ(div.divides(x), x % d == 0) << d << " " << x;
    }
  }
}

// Reports a preset size whatever it is given, so that selection can be tested without real codecs.
class FixedEstimator final : public CodecSizeEstimator {
 public:
  explicit FixedEstimator(std::optional<uint64_t> size) : size_(size) {}
  void collect(uint64_t) override {}
  void finalize() override {}
  std::optional<uint64_t> estimate(const ColumnStats&) const override { return size_; }
  IoResult<void> serialize(const ColumnStats&, ValueIter<uint64_t>&, Write&) const override { return {}; }

 private:
  std::optional<uint64_t> size_;
};

// Sizes are numbered by position: the first stands for Bitpacked, the second for Linear, the third
// for BlockwiseLinear.
std::optional<CodecType> cheapest(std::initializer_list<std::optional<uint64_t>> sizes) {
  std::vector<CodecCandidate> candidates;
  uint8_t code = 0;
  for (auto s : sizes)
    candidates.emplace_back(static_cast<CodecType>(code++), std::make_unique<FixedEstimator>(s));
  auto best = cheapest_codec(std::move(candidates), ColumnStats{});
  if (!best) return std::nullopt;
  return best->first;
}

TEST(CodecChoice, CheapestEarliestOnTies) {
  EXPECT_EQ(cheapest({40, std::nullopt, 40}), CodecType::Bitpacked);
  EXPECT_EQ(cheapest({40, 30, 30}), CodecType::Linear);
  EXPECT_EQ(cheapest({std::nullopt, std::nullopt, 5}), CodecType::BlockwiseLinear);
  EXPECT_EQ(cheapest({std::nullopt, std::nullopt}), std::nullopt);
  EXPECT_EQ(cheapest({}), std::nullopt);
}

TEST(CodecChoice, NoApplicableCodecWritesNothing) {
  const std::vector<uint64_t> short_column = {1, 2, 3};
  // One list is empty and the other holds Linear alone, which gives no estimate for three values.
  // The output must stay empty, so the choice has to come before the codec byte is written.
  for (std::span<const CodecType> codecs :
       {std::span<const CodecType>(), std::span<const CodecType>(kStartOffsetCodecs).subspan(1)}) {
    Bytes out;
    VecWriter w(out);
    auto r = serialize_u64_based_column_values<uint64_t>(VectorIterable<uint64_t>(short_column), codecs, w);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(r.error().message, "No available applicable codec.");
    EXPECT_TRUE(out.empty());
  }
}

TEST(CodecChoice, PicksBySizeAndWritesTheCodecByte) {
  // A ramp with noise: blockwise lines beat packing the whole amplitude.
  std::vector<uint64_t> ramp;
  // The noise lies in 0 to 12 and brings the gcd down to 1, so packing the whole amplitude of
  // about 5 million would take 23 bits a value, while lines leave small residuals.
  for (uint64_t i = 0; i < 5000; ++i) ramp.push_back(i * 1000 + (i * 7919) % 13);
  EXPECT_EQ(write_column(ramp, kColumnCodecs)[0], 2);
  EXPECT_EQ(write_column(ramp, kStartOffsetCodecs)[0], 1);
  // Few values: the linear estimator has no line, bit-packing wins.
  EXPECT_EQ(write_column<uint64_t>({5, 9, 1}, kAllCodecs)[0], 0);
  // All equal: the bit-packed body is the statistics alone.
  const std::vector<uint64_t> same(100, 42);
  EXPECT_EQ(write_column(same, kColumnCodecs)[0], 0);
}

TEST(CodecChoice, WriterErrorsAreReturned) {
  class FailAfter final : public Write {
   public:
    explicit FailAfter(size_t n) : left_(n) {}
    IoResult<void> write_all(std::span<const uint8_t> bytes) override {
      // A write that does not fit is refused whole and leaves the budget as it was.
      if (bytes.size() > left_) return std::unexpected(IoError::other("disk full"));
      left_ -= bytes.size();
      return {};
    }
    IoResult<void> flush() override { return {}; }

   private:
    size_t left_;
  };
  std::vector<uint64_t> values;
  for (uint64_t i = 0; i < 3000; ++i) values.push_back(i * i);
  for (CodecType codec : kAllCodecs) {
    // The budgets make the writer fail at the codec byte or at different points after it; each
    // codec's output for these 3000 squares must therefore exceed 100 bytes.
    for (size_t n : {size_t{0}, size_t{1}, size_t{5}, size_t{100}}) {
      FailAfter w(n);
      const CodecType one[] = {codec};
      auto r = serialize_u64_based_column_values<uint64_t>(VectorIterable<uint64_t>(values), one, w);
      ASSERT_FALSE(r) << static_cast<int>(codec) << " " << n;
      EXPECT_EQ(r.error().message, "disk full");
    }
  }
}

TEST(Loader, RefusesUnknownCodecBytes) {
  // An empty block, the first value past the last codec followed by four complete VInts, and the
  // largest byte.
  for (Bytes b : {Bytes{}, Bytes{3, 0x80, 0x81, 0x80, 0x80}, Bytes{0xFF}}) {
    auto r = load_u64_based_column_values<uint64_t>(SlabRef::from_vector(b));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(r.error().message, "Failed to read codec type");
  }
}

}  // namespace
}  // namespace skarnel::columnar
