/*
 * Pins down the bit set's word layout, counting and limits, its stored byte form, and the
 * read-only view opened over those bytes. Several tests build a mutable set, pass it through
 * stored(), open the result and read it back with members(), so writer and reader are checked
 * against each other. Hand-written byte arrays cover forms that the writer does not produce here.
 */
#include "skarnel/common/bitset.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace skarnel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes stored(const BitSet& b) {
  Bytes out;
  VecWriter w(out);
  EXPECT_TRUE(b.serialize(w));
  return out;
}

std::vector<uint32_t> members(const ReadOnlyBitSet& s) {
  std::vector<uint32_t> out;
  for (uint32_t v : s) out.push_back(v);
  return out;
}

// A set takes one 64-bit word per started 64 values, so 64 fits one word and 65 needs two. When
// full, the last word keeps just the bits below the max: 70 - 64 = 6 bits, 0x3F.
TEST(BitSet, WordCounts) {
  EXPECT_EQ(BitSet::with_max_value(0).words().size(), 0u);
  EXPECT_EQ(BitSet::with_max_value(64).words().size(), 1u);
  EXPECT_EQ(BitSet::with_max_value(65).words().size(), 2u);
  BitSet full = BitSet::with_max_value_and_full(70);
  ASSERT_EQ(full.words().size(), 2u);
  EXPECT_EQ(full.words()[0], ~uint64_t{0});
  EXPECT_EQ(full.words()[1], 0x3Fu);
  EXPECT_EQ(full.len(), 70u);
  BitSet full128 = BitSet::with_max_value_and_full(128);
  EXPECT_EQ(full128.words()[1], ~uint64_t{0});
  EXPECT_TRUE(BitSet::with_max_value_and_full(0).words().empty());
}

TEST(BitSet, CountsOnlyChangedBits) {
  BitSet b = BitSet::with_max_value(100);
  b.insert(5);
  b.insert(5);
  EXPECT_EQ(b.len(), 1u);
  b.remove(6);
  EXPECT_EQ(b.len(), 1u);
  b.remove(5);
  EXPECT_EQ(b.len(), 0u);
  EXPECT_FALSE(b.contains(5));
  EXPECT_FALSE(b.contains(1000));
}

TEST(BitSet, StoredFormGolden) {
  BitSet b = BitSet::with_max_value(10);
  b.insert(1);
  b.insert(3);
  // Four little-endian bytes of max value 10, then the word with bits 1 and 3 set: 2 + 8 = 0x0A.
  EXPECT_EQ(stored(b), (Bytes{0x0A, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ReadOnlyBitSet, RoundTripsAgainstASetModel) {
  std::mt19937 rng(3);
  for (uint32_t max : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u, 1000u}) {
    BitSet b = BitSet::with_max_value(max);
    std::set<uint32_t> model;
    // A max of 0 allows no members, and the guard keeps rng() % max from dividing by zero.
    // Repeated draws can occur, and both counts must ignore them.
    for (uint32_t i = 0; max && i < max / 2 + 1; ++i) {
      uint32_t v = rng() % max;
      b.insert(v);
      model.insert(v);
    }
    auto ro = ReadOnlyBitSet::open(SlabRef::from_vector(stored(b)));
    ASSERT_TRUE(ro) << max;
    EXPECT_EQ(ro->max_value(), max);
    EXPECT_EQ(members(*ro), std::vector<uint32_t>(model.begin(), model.end()));
    EXPECT_EQ(ro->len(), model.size());
    EXPECT_EQ(b.len(), model.size());
  }
}

TEST(ReadOnlyBitSet, IterationStopsAtMaxValue) {
  Bytes b = {10, 0, 0, 0};
  // Bit 12 is above the max value 10, so the view must leave it out of iteration, count and
  // lookup.
  uint64_t word = (1u << 3) | (1u << 12);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(word >> (8 * i)));
  auto ro = ReadOnlyBitSet::open(SlabRef::from_vector(b));
  ASSERT_TRUE(ro);
  EXPECT_EQ(members(*ro), std::vector<uint32_t>{3});
  EXPECT_EQ(ro->len(), 1u);
  EXPECT_FALSE(ro->contains(12));
}

TEST(ReadOnlyBitSet, OpenRefusesDamagedForms) {
  auto four = ReadOnlyBitSet::open(SlabRef::from_vector({0, 0, 0, 0}));
  ASSERT_TRUE(four);
  EXPECT_TRUE(members(*four).empty());
  const Bytes damaged[] = {
      {0, 0, 0},                              // shorter than the max value
      {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7},      // 7 bytes of words
      {65, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},  // max 65 needs 2 words, holds 1
      {5, 0, 0, 0},                           // max 5 needs 1 word, holds none
  };
  for (const Bytes& b : damaged) {
    auto r = ReadOnlyBitSet::open(SlabRef::from_vector(b));
    ASSERT_FALSE(r) << b.size();
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
  }
}

TEST(BitSet, IntersectUpdateAndFirstNonEmptyBucket) {
  // 200 values take four words, the last with 200 - 192 = 8 bits, 0xFF; the other set has two
  // words.
  BitSet a = BitSet::with_max_value_and_full(200);
  BitSet b = BitSet::with_max_value(128);
  b.insert(3);
  b.insert(127);
  auto ro = ReadOnlyBitSet::open(SlabRef::from_vector(stored(b)));
  ASSERT_TRUE(ro);
  a.intersect_update(*ro);
  EXPECT_EQ(a.len(), 2u);  // the fourth word is neither changed nor counted
  EXPECT_EQ(a.words()[3], 0xFFu);

  BitSet c = BitSet::with_max_value(131);
  c.insert(130);
  // 130 / 64 = 2, so searches from buckets 0 to 2 find bucket 2. Starting at the word count, 3, is
  // allowed and finds nothing; 4 stops the process.
  for (uint32_t i : {0u, 1u, 2u}) EXPECT_EQ(c.first_non_empty_bucket(i), 2u);
  EXPECT_EQ(c.first_non_empty_bucket(3), std::nullopt);
  EXPECT_DEATH(c.first_non_empty_bucket(4), "bucket 4");
}

TEST(ReadOnlyBitSet, IntersectIsWordWiseAnd) {
  BitSet a = BitSet::with_max_value(100), b = BitSet::with_max_value(100);
  for (uint32_t v : {1u, 2u, 70u}) a.insert(v);
  for (uint32_t v : {2u, 70u, 99u}) b.insert(v);
  auto ra = ReadOnlyBitSet::open(SlabRef::from_vector(stored(a)));
  auto rb = ReadOnlyBitSet::open(SlabRef::from_vector(stored(b)));
  ReadOnlyBitSet both = ReadOnlyBitSet::intersect(*ra, *rb);
  EXPECT_EQ(members(both), (std::vector<uint32_t>{2, 70}));
  // 99 and 100 both need two words, so the stop comes from comparing max values, not word counts.
  auto rc = ReadOnlyBitSet::open(SlabRef::from_vector(stored(BitSet::with_max_value(99))));
  EXPECT_DEATH(ReadOnlyBitSet::intersect(*ra, *rc), "max values");
}

TEST(BitSetDeath, InsertBeyondTheWordsStops) {
  BitSet b = BitSet::with_max_value(64);
  EXPECT_DEATH(b.insert(64), "beyond max value");
}

TEST(RankedBitmapWord, TenByteForm) {
  RankedBitmapWord w = RankedBitmapWord::make(0x0102030405060708ull, 0x0A0B);
  auto bytes = w.to_bytes();
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), (Bytes{8, 7, 6, 5, 4, 3, 2, 1, 0x0B, 0x0A}));
  // Reading moves the span past the ten bytes it consumed; nine bytes are too few and give no
  // value.
  std::span<const uint8_t> cur = bytes;
  EXPECT_EQ(RankedBitmapWord::read_from(cur), w);
  EXPECT_TRUE(cur.empty());
  std::span<const uint8_t> short_cur(bytes.data(), 9);
  EXPECT_FALSE(RankedBitmapWord::read_from(short_cur));
}

}  // namespace
}  // namespace skarnel
