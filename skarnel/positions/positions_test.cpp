/*
 * Tests the term format byte by byte, then as round trips and with damaged input. write_term
 * builds one closed term in memory; the layout tests compare its bytes, and the round trip opens
 * them in a reader and reads document by document, back at the start and past the end. Hand-made
 * bytes cover the errors found on opening and those found only on reading.
 */
#include "skarnel/positions/positions.h"

#include <gtest/gtest.h>

#include <random>

namespace skarnel::positions {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes write_term(const std::vector<std::vector<uint32_t>>& docs) {
  Bytes out;
  VecWriter w(out);
  PositionSerializer s(w);
  for (const auto& d : docs) s.write_positions_delta(d);
  EXPECT_TRUE(s.close_term());
  // Taken before the flush: written_bytes must already include what is still held.
  const uint64_t written = s.written_bytes();
  EXPECT_TRUE(s.flush());
  EXPECT_EQ(written, out.size());
  return out;
}

TEST(Positions, TailOnlyAndEmptyTerms) {
  EXPECT_EQ(write_term({}), (Bytes{0x80}));  // every term has its block count
  std::vector<uint32_t> d(127, 1);
  Bytes one = write_term({d});
  // One byte for the block count and one for each of the 127 deltas.
  ASSERT_EQ(one.size(), 128u);
  EXPECT_EQ(one[0], 0x80);
  EXPECT_EQ(one[127], 0x81);
}

TEST(Positions, FullBlockLayout) {
  std::vector<uint32_t> d(130, 3);
  d[129] = 300;
  Bytes bytes = write_term({d});
  // vint(1), width 2, 32 packed bytes, then vint 3, vint 300.
  ASSERT_EQ(bytes.size(), 1u + 1u + 32u + 1u + 2u);
  EXPECT_EQ(bytes[0], 0x81);
  EXPECT_EQ(bytes[1], 2);
  EXPECT_EQ(bytes[2], 0xFF);
  // 300 is 2 * 128 + 44: the low seven bits, 0x2C, come first, and the last byte is 2 with the
  // stop bit 0x80.
  EXPECT_EQ((Bytes(bytes.end() - 3, bytes.end())), (Bytes{0x83, 0x2C, 0x82}));
}

TEST(Positions, RoundTripsForwardAndBackward) {
  std::mt19937 rng(4);
  // The totals lie around multiples of the block size, so terms with no tail, with no block and
  // with both occur.
  for (size_t total : {1, 127, 128, 129, 256, 1000}) {
    std::vector<uint32_t> all;
    std::vector<std::vector<uint32_t>> docs;
    while (all.size() < total) {
      std::vector<uint32_t> doc(std::min<size_t>(1 + rng() % 90, total - all.size()));
      for (auto& x : doc) x = rng() % (1u << (rng() % 20));
      all.insert(all.end(), doc.begin(), doc.end());
      docs.push_back(doc);
    }
    auto r = PositionReader::open(SlabRef::from_vector(write_term(docs)));
    ASSERT_TRUE(r.has_value());
    uint64_t off = 0;
    for (const auto& doc : docs) {
      std::vector<uint32_t> got(doc.size());
      ASSERT_TRUE(r->read(off, got));
      ASSERT_EQ(got, doc) << total;
      off += doc.size();
    }
    std::vector<uint32_t> first(docs[0].size());
    ASSERT_TRUE(r->read(0, first));  // earlier than the anchor: restarts
    EXPECT_EQ(first, docs[0]);
    std::vector<uint32_t> past(1);
    EXPECT_FALSE(r->read(total, past).has_value());
  }
}

TEST(Positions, DamagedTermsAreErrors) {
  EXPECT_EQ(PositionReader::open(SlabRef::from_vector(Bytes{0x01})).error().message,
            "Reach end of buffer while reading VInt");
  EXPECT_FALSE(PositionReader::open(SlabRef::from_vector(Bytes{0x85, 1, 1})).has_value());  // count past data
  EXPECT_FALSE(PositionReader::open(SlabRef::from_vector(Bytes{0x81, 33, 0})).has_value());    // width 33
  EXPECT_FALSE(PositionReader::open(SlabRef::from_vector(Bytes{0x81, 2, 0, 0})).has_value());  // block cut
  // Opening succeeds because it does not decode the tail; the second delta, 0x01, has no stop bit.
  auto cut = PositionReader::open(SlabRef::from_vector(Bytes{0x80, 0x83, 0x01}));
  ASSERT_TRUE(cut.has_value());
  std::vector<uint32_t> two(2);
  EXPECT_EQ(cut->read(0, two).error().kind, IoErrorKind::InvalidData);
}

}  // namespace
}  // namespace skarnel::positions
