#include "skarnel/directory/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace skarnel::directory {
namespace {

uint32_t zlib_crc(uint32_t crc, std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Against zlib itself: lengths around the folding's threshold, its 64-byte lanes and 16-byte tail,
// at every alignment, from a start value and continued from another CRC.
TEST(Crc32, EqualsZlibAtEveryLengthAndAlignment) {
  std::mt19937 rng(66);
  std::vector<uint8_t> data(70'000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const size_t lengths[] = {0, 1, 15, 63, 64, 255, 256, 257, 271, 319, 320, 335, 1000, 4096, 65'537};
  for (size_t len : lengths) {
    for (size_t offset = 0; offset < 16; ++offset) {
      const auto span = std::span<const uint8_t>(data).subspan(offset, len);
      EXPECT_EQ(crc32_update(0, span), zlib_crc(0, span)) << len << " at " << offset;
      EXPECT_EQ(crc32_update(0xDEADBEEF, span), zlib_crc(0xDEADBEEF, span)) << len << " at " << offset;
    }
  }
}

// Bytes that keep the folded lanes all ones or all zeros, where a wrong constant or a lost carry
// shows first.
TEST(Crc32, EqualsZlibOnUniformRuns) {
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x80}}) {
    const std::vector<uint8_t> data(5'000, fill);
    EXPECT_EQ(crc32_update(0, data), zlib_crc(0, data)) << int(fill);
  }
}

// A writer feeds the CRC piece by piece: any cut gives the CRC of the whole.
TEST(Crc32, PiecesChainToTheWhole) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(20'000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const uint32_t whole = zlib_crc(0, data);
  for (size_t cut : {size_t{1}, size_t{300}, size_t{8'191}, size_t{19'999}}) {
    const auto span = std::span<const uint8_t>(data);
    EXPECT_EQ(crc32_update(crc32_update(0, span.first(cut)), span.subspan(cut)), whole) << cut;
  }
}

}  // namespace
}  // namespace skarnel::directory
