/*
 * Checks the 128-value block packer against a bit-by-bit model of the layout, which shares no code
 * with the kernels, and against bytes worked out by hand. The tests loop over the paths this
 * processor can run, so without SSSE3 only the scalar one is exercised. Random inputs use fixed
 * seeds, so a failure repeats from run to run.
 */
#include "skarnel/bitpacker/block_packer.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace skarnel::bitpacker {
namespace {

using Block = std::array<uint32_t, kBlockLen>;

// The vector path joins only after the processor check, because its instructions would fault on a
// processor that lacks them.
std::vector<BlockPath> block_paths() {
  std::vector<BlockPath> p{BlockPath::Scalar};
  if (cpu_has_ssse3()) p.push_back(BlockPath::Ssse3);
  return p;
}

// The layout written out plainly: lane l's bit stream, word k of it at bytes 16k + 4l.
std::vector<uint8_t> model_pack(const Block& v, uint32_t b) {
  std::vector<uint8_t> out(16 * b, 0);
  for (uint32_t i = 0; i < kBlockLen; ++i) {
    const uint32_t lane = i % 4;
    for (uint32_t bit = 0; bit < b; ++bit) {
      if (!((v[i] >> bit) & 1)) continue;
      const uint32_t pos = (i / 4) * b + bit;  // position in the lane's stream
      // For value 9 at width 13 in the 0..127 block: lane 1, index 2 in the lane, so its bit 0
      // sits at position 26, which is byte 4 + 3 = 7, bit 2. Its bit 3 lands at position 29, bit 5
      // of the same byte, giving 0x04 | 0x20 = 0x24.
      out[16 * (pos / 32) + 4 * lane + (pos % 32) / 8] |= uint8_t(1u << (pos % 8));
    }
  }
  return out;
}

TEST(BlockPacker128, GoldenBlocks) {
  Block all31;
  all31.fill(0x7FFFFFFF);
  Block iota;
  for (uint32_t i = 0; i < kBlockLen; ++i) iota[i] = i;
  for (BlockPath path : block_paths()) {
    BlockPacker128 p(path);
    std::array<uint8_t, kMaxPackedBlockBytes> out{};
    EXPECT_EQ(p.num_bits(all31), 31);
    ASSERT_EQ(p.compress(all31, out, 31), 496u);
    // A lane holds 32 * 31 = 992 bits, exactly 31 words, so there is no padding and every output
    // bit is set.
    for (size_t i = 0; i < 496; ++i) ASSERT_EQ(out[i], 0xFF) << i;

    Block zeros{};
    EXPECT_EQ(p.num_bits(zeros), 0);
    EXPECT_EQ(p.compress(zeros, out, 0), 0u);
    Block back;
    // Filled with nonzero values so that width 0 passes only if the unpacker really writes the
    // zeros.
    back.fill(7);
    EXPECT_EQ(p.decompress(std::span<const uint8_t>(), back, 0), 0u);
    EXPECT_EQ(back, zeros);

    // Width 13 over 0..127: lane 0 starts 0 | 4<<13 | (8<<26), lane 1 1 | 5<<13 | (9<<26).
    ASSERT_EQ(p.compress(iota, out, 13), 208u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8),
              (std::vector<uint8_t>{0x00, 0x80, 0x00, 0x20, 0x01, 0xA0, 0x00, 0x24}));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 208), model_pack(iota, 13));
  }
}

TEST(BlockPacker128, PathsAgreeByteForByteAtEveryWidth) {
  std::mt19937 rng(11);
  for (uint32_t b = 0; b <= 32; ++b) {
    Block v;
    // Width 0 is split off because shifting a 32-bit value by 32 is undefined.
    for (auto& x : v) x = b == 0 ? 0 : static_cast<uint32_t>(rng()) >> (32 - b);
    const auto expected = model_pack(v, b);
    for (BlockPath path : block_paths()) {
      BlockPacker128 p(path);
      std::vector<uint8_t> out(16 * b + 3, 0xEE);  // bytes past 16*b stay untouched
      ASSERT_EQ(p.compress(v, out, static_cast<uint8_t>(b)), 16 * b);
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 16 * b), expected) << b;
      EXPECT_EQ(out[16 * b], 0xEE);
      Block back;
      ASSERT_EQ(p.decompress(std::span<const uint8_t>(out.data(), 16 * b), back, static_cast<uint8_t>(b)),
                16 * b);
      EXPECT_EQ(back, v) << b;
    }
  }
}

TEST(BlockPacker128, HighBitsAreDropped) {
  Block v;
  // The low three bits are 101, so width 3 must give back 5.
  v.fill(0xFFFF'FFF5);
  for (BlockPath path : block_paths()) {
    BlockPacker128 p(path);
    std::array<uint8_t, kMaxPackedBlockBytes> out{};
    p.compress(v, out, 3);
    Block back;
    p.decompress(out, back, 3);
    for (uint32_t x : back) ASSERT_EQ(x, 5u);
  }
}

TEST(BlockPacker128, StrictlySortedForms) {
  Block first;  // 0..127, no initial value: all gaps 0
  for (uint32_t i = 0; i < kBlockLen; ++i) first[i] = i;
  Block second;  // 128.. after a block ending at 127: first gap 0 again
  for (uint32_t i = 0; i < kBlockLen; ++i) second[i] = 128 + i;
  std::mt19937 rng(3);
  Block sparse;
  uint32_t doc = 1000;
  // Steps are 1..5000, so gaps after the first are 0..4999; the first, taken from 999, is 1..5000.
  // Both fit 13 bits, which reach 8191.
  for (auto& x : sparse) x = doc += 1 + rng() % 5000;
  for (BlockPath path : block_paths()) {
    BlockPacker128 p(path);
    std::array<uint8_t, kMaxPackedBlockBytes> out{};
    Block back;
    EXPECT_EQ(p.num_bits_strictly_sorted(std::nullopt, first), 0);
    EXPECT_EQ(p.compress_strictly_sorted(std::nullopt, first, out, 0), 0u);
    // Width 0 needs no input bytes: the ids come from the initial value alone, each one above its
    // predecessor, starting at 0 when there is none.
    p.decompress_strictly_sorted(std::nullopt, {}, back, 0);
    EXPECT_EQ(back, first);
    EXPECT_EQ(p.num_bits_strictly_sorted(127u, second), 0);
    p.decompress_strictly_sorted(127u, {}, back, 0);
    EXPECT_EQ(back, second);

    const uint8_t b = p.num_bits_strictly_sorted(999u, sparse);
    EXPECT_EQ(b, 13);  // gaps up to 4999
    const size_t n = p.compress_strictly_sorted(999u, sparse, out, b);
    p.decompress_strictly_sorted(999u, std::span<const uint8_t>(out.data(), n), back, b);
    EXPECT_EQ(back, sparse);
    if (path == BlockPath::Ssse3) {
      std::array<uint8_t, kMaxPackedBlockBytes> scalar{};
      BlockPacker128(BlockPath::Scalar).compress_strictly_sorted(999u, sparse, scalar, b);
      // Compares the whole arrays, unused tail included, so it has to run before the width 2
      // packing below overwrites the start of out.
      EXPECT_EQ(scalar, out);
    }

    // Plain increasing form: x[0] = L + d[0], x[i] = x[i-1] + d[i].
    Block gaps;
    for (uint32_t i = 0; i < kBlockLen; ++i) gaps[i] = i % 3;
    // The plain form has no compressor of its own, so the gaps are packed directly; 0..2 fit in 2
    // bits.
    p.compress(gaps, out, 2);
    p.decompress_sorted(50, out, back, 2);
    uint32_t acc = 50;
    // The expected value advances inside the assertion: 50, 51, 53, 53, 54 and so on, with repeats
    // that the strict form could not express.
    for (uint32_t i = 0; i < kBlockLen; ++i) ASSERT_EQ(back[i], acc += i % 3);
  }
}

}  // namespace
}  // namespace skarnel::bitpacker
