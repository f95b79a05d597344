/*
 * Checks the packer, the unpacker and the range scan against fixed bytes, round trips and a plain
 * per-row model. pack builds the data for most cases, and the model reads it with
 * BitUnpacker::get, so the scan tests lean on the round-trip tests for that reader. Random inputs
 * come from fixed seeds, so a failure repeats. The AVX2 forms run only where the processor offers
 * them.
 */
#include "skarnel/bitpacker/bitpacker.h"

#include <gtest/gtest.h>

#include <random>

namespace skarnel::bitpacker {
namespace {

using Bytes = std::vector<uint8_t>;

// Closing writes the last partial word; without it a run whose bits do not fill whole 64-bit words
// would lose its end.
Bytes pack(const std::vector<uint64_t>& values, uint32_t b) {
  Bytes out;
  BitPacker p;
  for (uint64_t v : values) p.write(v, b, out);
  p.close(out);
  return out;
}

// The branching definition of the scan's result, kept free of the blocks, ramps and in-place
// filtering it is compared with.
std::vector<uint32_t> model_scan(const BitUnpacker& u, uint64_t low, uint64_t high, uint32_t start,
                                 uint32_t end, std::span<const uint8_t> data) {
  std::vector<uint32_t> out;
  for (uint32_t r = start; r < end; ++r) {
    uint64_t v = u.get(r, data);
    if (low <= v && v <= high) out.push_back(r);
  }
  return out;
}

std::vector<FilterPath> paths() {
  std::vector<FilterPath> p = {FilterPath::Scalar};
  if (detail::cpu_has_avx2()) p.push_back(FilterPath::Avx2);
  return p;
}

TEST(BitWidth, ForLargestValue) {
  const std::pair<uint64_t, uint32_t> cases[] = {
      {0, 0}, {1, 1}, {255, 8}, {256, 9}, {(1ull << 56) - 1, 56}, {1ull << 56, 64}, {UINT64_MAX, 64}};
  for (auto [v, w] : cases) EXPECT_EQ(bit_width_for(v), w) << v;
}

TEST(BitPacker, Width13TenValuesGolden) {
  std::vector<uint64_t> values;
  for (int i = 0; i < 10; ++i) values.push_back((1000 + i * 777) % 8192);
  Bytes bytes = pack(values, 13);
  // The first value, 1000 (0x3E8), gives byte 0xE8 and the five bits 0x03; the low three bits of
  // the second, 1777, are 001 and land above them, making 0x23.
  EXPECT_EQ(bytes, (Bytes{0xE8, 0x23, 0xDE, 0xE8, 0xA7, 0x81, 0xC6, 0x00, 0x2B, 0xA6, 0x87, 0x3D, 0xC9, 0x30,
                          0x3C, 0xE7, 0x03}));
  BitUnpacker u(13);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(u.get(i, bytes), values[i]) << i;
  // Value 9 starts at bit 117 (byte 14, shift 5): the tail read.
  EXPECT_EQ(BitUnpacker::get_slow(u.mask(), 14, 5, bytes), values[9]);
}

TEST(BitPacker, RoundTripsEveryWidth) {
  std::mt19937_64 rng(1);
  for (uint32_t b = 0; b <= 64; ++b) {
    if (!is_valid_bit_width(b)) continue;
    const uint64_t mask = b == 64 ? ~0ull : (1ull << b) - 1;
    // Eight values end on a whole byte at every width and 128 on a whole 64-bit word, so closing
    // finds nothing left at 128; the neighbouring counts leave partial ends at most widths.
    for (uint32_t n : {0u, 1u, 7u, 8u, 127u, 128u, 129u}) {
      std::vector<uint64_t> values(n);
      for (auto& v : values) v = rng() & mask;
      Bytes bytes = pack(values, b);
      ASSERT_EQ(bytes.size(), packed_len(b, n)) << b << " " << n;
      BitUnpacker u(b);
      for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(u.get(i, bytes), values[i]) << b << " " << i;
    }
  }
}

TEST(BitPacker, WriterFormAgreesWithVectorForm) {
  Bytes via_writer;
  VecWriter w(via_writer);
  BitPacker p;
  // 50 values of 9 bits are 450 bits: seven full words go through write and 2 bits remain for
  // close.
  for (uint64_t v = 0; v < 50; ++v) ASSERT_TRUE(p.write(v * 3, 9, w));
  ASSERT_TRUE(p.close(w));
  std::vector<uint64_t> values;
  for (uint64_t v = 0; v < 50; ++v) values.push_back(v * 3);
  EXPECT_EQ(via_writer, pack(values, 9));
}

TEST(BitUnpacker, WidthZeroAndSixtyFour) {
  BitUnpacker zero(0);
  // Width 0 puts every index at byte 0, and even there the empty data must not be read.
  EXPECT_EQ(zero.get(12345, {}), 0u);
  EXPECT_EQ(zero.mask(), 0u);
  BitUnpacker full(64);
  EXPECT_EQ(full.mask(), ~0ull);
  Bytes bytes = pack({UINT64_MAX, 5}, 64);
  EXPECT_EQ(full.get(0, bytes), UINT64_MAX);
  EXPECT_EQ(full.get(1, bytes), 5u);
}

TEST(BitUnpacker, StoredWidthsOutsideTheLayoutAreInvalidData) {
  for (uint32_t b : {57u, 60u, 63u, 65u, 255u}) {
    auto r = BitUnpacker::from_stored(b);
    ASSERT_FALSE(r) << b;
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
  }
  EXPECT_TRUE(BitUnpacker::from_stored(56));
  EXPECT_TRUE(check_packed_data(13, 10, 17));
  auto short_data = check_packed_data(13, 10, 16);
  ASSERT_FALSE(short_data);
  EXPECT_EQ(short_data.error().kind, IoErrorKind::InvalidData);
  EXPECT_TRUE(check_packed_data(0, UINT64_MAX, 0));
  // In 64-bit arithmetic the product would wrap and the need would look smaller than the data.
  EXPECT_FALSE(check_packed_data(64, UINT64_MAX, UINT64_MAX));
  EXPECT_DEATH(BitUnpacker(57), "assertion failed: num_bits <= 7 \\* 8 \\|\\| num_bits == 64");
}

TEST(RangeScan, AgreesWithPerRowDefinition) {
  std::mt19937_64 rng(9);
  for (uint32_t b : {0u, 1u, 5u, 13u, 31u, 32u, 33u, 56u, 64u}) {
    const uint64_t mask = b == 64 ? ~0ull : (1ull << b) - 1;
    std::vector<uint64_t> values(300);
    for (auto& v : values) v = rng() & mask;
    Bytes bytes = pack(values, b);
    BitUnpacker u(b);
    // Starts 7, 8 and 9 give ramps of 1, 8 and 7 rows. Rows 1 to 33 leave 25 after the ramp, too
    // few for a block, while 0 to 300 runs nine blocks and a tail of 4.
    const std::pair<uint32_t, uint32_t> ranges[] = {{0, 100}, {7, 107}, {8, 108}, {9, 109}, {3, 5},
                                                    {0, 31},  {1, 33},  {0, 300}, {40, 40}, {299, 300}};
    for (auto [s, e] : ranges) {
      for (int trial = 0; trial < 3; ++trial) {
        uint64_t a = rng() & mask, c = rng() & mask;
        uint64_t low = std::min(a, c), high = std::max(a, c);
        auto want = model_scan(u, low, high, s, e, bytes);
        for (FilterPath path : paths()) {
          // Old contents show whether the scan replaces the vector or appends to it.
          std::vector<uint32_t> got = {77, 77};
          detail::get_ids_for_value_range_with(path, u, low, high, s, e, bytes, got);
          ASSERT_EQ(got, want) << "b=" << b << " rows " << s << ".." << e << " path " << int(path);
        }
      }
    }
  }
}

TEST(BlockUnpacker, BothFormsDecodeEveryNarrowWidth) {
  std::mt19937_64 rng(4);
  for (uint32_t b = 0; b <= 32; ++b) {
    const uint64_t mask = (1ull << b) - 1;
    std::vector<uint64_t> values(64);
    for (auto& v : values) v = rng() & mask;
    Bytes bytes = pack(values, b);
    BitUnpacker u(b);
    // From width 2 on, the first block has the 8 spare bytes that direct loads need, while the
    // second is decoded from the padded copy in the scalar form.
    for (uint32_t block : {0u, 1u}) {  // the second block ends exactly at the data's end
      const uint8_t* at = bytes.data() + 4 * b * block;
      const size_t available = bytes.size() - 4 * b * block;
      uint32_t got[32];
      detail::unpack_block32(at, available, b, got);
      for (uint32_t j = 0; j < 32; ++j) ASSERT_EQ(got[j], values[32 * block + j]) << b;
      if (!detail::cpu_has_avx2()) continue;
      detail::unpack_block32_avx2(at, available, b, got);
      for (uint32_t j = 0; j < 32; ++j) ASSERT_EQ(got[j], values[32 * block + j]) << "avx2 " << b;
    }
  }
}

TEST(RangeScan, BoundsAndEdgeCases) {
  BitUnpacker zero(0);
  std::vector<uint32_t> out;
  zero.get_ids_for_value_range(0, 5, 10, 14, {}, out);
  EXPECT_EQ(out, (std::vector<uint32_t>{10, 11, 12, 13}));
  // Each value is 0, so raising the low bound to 1 drops every row.
  zero.get_ids_for_value_range(1, 5, 10, 14, {}, out);
  EXPECT_TRUE(out.empty());

  // A low bound above 2^32 - 1 over a narrow width reads nothing: no data at all is fine.
  BitUnpacker u(13);
  out = {1};
  Bytes bytes = pack(std::vector<uint64_t>(10, 4), 13);
  u.get_ids_for_value_range(1ull << 32, UINT64_MAX, 0, 10, {}, out);
  EXPECT_TRUE(out.empty());
  out = {1};
  u.get_ids_for_value_range(0, 10, 5, 5, bytes, out);  // empty row range
  EXPECT_TRUE(out.empty());
  // A high bound above 2^32 - 1 is lowered to it.
  BitUnpacker w32(32);
  Bytes b32 = pack({UINT32_MAX, 0, 7}, 32);
  w32.get_ids_for_value_range(1, UINT64_MAX, 0, 3, b32, out);
  EXPECT_EQ(out, (std::vector<uint32_t>{0, 2}));
}

TEST(RangeScanDeath, EndBeyondThePackedDataStops) {
  BitUnpacker u(13);
  Bytes bytes = pack(std::vector<uint64_t>(10, 4), 13);
  std::vector<uint32_t> out;
  // Eleven rows of 13 bits need 18 bytes and there are 17.
  EXPECT_DEATH(u.get_ids_for_value_range(0, 10, 0, 11, bytes, out), "Requested index is out of bounds.");
  BitUnpacker wide(40);
  // Width 40 takes the per-row branch, which has its own check: four rows need 20 bytes.
  EXPECT_DEATH(wide.get_ids_for_value_range(0, 10, 0, 4, bytes, out), "Requested index is out of bounds.");
}

TEST(RangeScan, ShortRangeAtTheDataEndDoesNotOverrun) {
  // Rows 8..10 of exactly 10 packed values: the ramp (8 rows from a multiple of 8) is clamped to
  // the two rows of the range, so nothing beyond the 17 bytes is touched (ASan would report it).
  Bytes bytes = pack({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 13);
  // An allocation of exactly 17 bytes leaves no spare vector capacity that could hide an overrun.
  auto heap = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), heap.get());
  std::span<const uint8_t> exact(heap.get(), bytes.size());
  BitUnpacker u(13);
  for (FilterPath path : paths()) {
    std::vector<uint32_t> out;
    detail::get_ids_for_value_range_with(path, u, 0, 100, 8, 10, exact, out);
    EXPECT_EQ(out, (std::vector<uint32_t>{8, 9}));
  }
}

}  // namespace
}  // namespace skarnel::bitpacker
