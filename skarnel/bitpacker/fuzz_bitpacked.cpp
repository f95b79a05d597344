// Bug: a sanitizer report or crash while reading bit-packed data whose width, row count and
// bytes come from the input (checked as a stored-format reader must), or a range scan that
// disagrees with the per-row definition or between the scalar and AVX2 filters; refused widths
// and short data are expected errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "skarnel/bitpacker/bitpacker.h"

using namespace skarnel::bitpacker;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  const uint32_t width = data[0];
  const uint32_t rows = (uint32_t{data[1]} | uint32_t{data[2]} << 8) % 2048;
  const uint32_t start = (uint32_t{data[3]} | uint32_t{data[4]} << 8) % 2048;
  uint64_t low = 0, high = 0;
  for (int i = 0; i < 3; ++i) low |= uint64_t{data[5 + i]} << (8 * i * 3);
  for (int i = 0; i < 4; ++i) high |= uint64_t{data[8 + i]} << (8 * i * 2);
  std::span<const uint8_t> packed(data + 12, size - 12);

  auto unpacker = BitUnpacker::from_stored(width);
  if (!unpacker) return 0;
  if (!check_packed_data(width, rows, packed.size())) return 0;
  const uint32_t first = start < rows ? start : rows;

  std::vector<uint32_t> want;
  for (uint32_t r = first; r < rows; ++r) {
    uint64_t v = unpacker->get(r, packed);
    if (low <= v && v <= high) want.push_back(r);
  }
  std::vector<uint32_t> got;
  detail::get_ids_for_value_range_with(FilterPath::Scalar, *unpacker, low, high, first, rows, packed, got);
  if (got != want) std::abort();
  if (detail::cpu_has_avx2()) {
    detail::get_ids_for_value_range_with(FilterPath::Avx2, *unpacker, low, high, first, rows, packed, got);
    if (got != want) std::abort();
  }
  return 0;
}
