/*
 * Packs fixed-width integers into little-endian 64-bit words, reads them back at a given index,
 * and scans a row range for values within bounds. A packer collects bits in one buffered word,
 * emits eight bytes when that fills, and needs a final flush for the rest. The scan decodes widths
 * up to 32 into the output vector itself, 32 rows at a time where it can, then overwrites those
 * values with the matching row ids; wider values are tested one by one.
 */
#include "skarnel/bitpacker/bitpacker.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "skarnel/common/panic.h"

namespace skarnel::bitpacker {

static_assert(std::endian::native == std::endian::little, "the packed layout is read with host loads");

// The 56-bit limit lets one 8-byte load hold a whole value: a start bit of up to 7 within the byte
// plus 56 makes 63 bits. Width 64 fits as well, since its values start on byte boundaries.
uint32_t bit_width_for(uint64_t max_value) {
  uint32_t bits = 64 - static_cast<uint32_t>(std::countl_zero(max_value));
  return bits > kMaxNarrowWidth ? 64 : bits;
}

IoResult<void> check_packed_data(uint32_t num_bits, uint64_t num_values, uint64_t data_len) {
  if (!is_valid_bit_width(num_bits)) {
    return std::unexpected(IoError::invalid_data(fmt::format("bit width {} is not 0 to 56 or 64", num_bits)));
  }
  // 64 bits could wrap for a stored count: 2^64 - 1 values of width 64 need about 2^67 bytes.
  unsigned __int128 need = (static_cast<unsigned __int128>(num_values) * num_bits + 7) / 8;
  if (need > data_len) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("bit-packed data of {} bytes is shorter than {} values of width {} need", data_len,
                    num_values, num_bits)));
  }
  return {};
}

bool BitPacker::push(uint64_t value, uint32_t num_bits) {
  // The value straddles two words: with 60 bits used and a width of 13, the low 4 bits complete
  // full_ and the other 9 start the next word. used_ is at least 1 here, so the right shift stays
  // below 64.
  if (used_ + num_bits > 64) {
    full_ = mini_buffer_ | (value << used_);
    mini_buffer_ = value >> (64 - used_);
    used_ = used_ + num_bits - 64;
    return true;
  }
  if (num_bits == 0) return false;
  mini_buffer_ |= value << used_;
  used_ += num_bits;
  // An exactly filled word is handed over at once, keeping used_ below 64 as the shifts need.
  if (used_ == 64) {
    full_ = mini_buffer_;
    mini_buffer_ = 0;
    used_ = 0;
    return true;
  }
  return false;
}

void BitPacker::write(uint64_t value, uint32_t num_bits, std::vector<uint8_t>& out) {
  if (!push(value, num_bits)) return;
  uint8_t bytes[8];
  std::memcpy(bytes, &full_, 8);
  out.insert(out.end(), bytes, bytes + 8);
}

IoResult<void> BitPacker::write(uint64_t value, uint32_t num_bits, Write& out) {
  if (!push(value, num_bits)) return {};
  uint8_t bytes[8];
  std::memcpy(bytes, &full_, 8);
  return out.write_all(bytes);
}

void BitPacker::flush(std::vector<uint8_t>& out) {
  if (used_ == 0) return;
  uint8_t bytes[8];
  std::memcpy(bytes, &mini_buffer_, 8);
  // Ten values of width 13 make 130 bits: two words are already out, and the last 2 bits take one
  // byte, 17 in all.
  out.insert(out.end(), bytes, bytes + (used_ + 7) / 8);
  mini_buffer_ = 0;
  used_ = 0;
}

IoResult<void> BitPacker::flush(Write& out) {
  if (used_ == 0) return {};
  uint8_t bytes[8];
  std::memcpy(bytes, &mini_buffer_, 8);
  size_t n = (used_ + 7) / 8;
  // The state is reset before writing, so the packer is empty even when the write fails.
  mini_buffer_ = 0;
  used_ = 0;
  return out.write_all(std::span<const uint8_t>(bytes, n));
}

BitUnpacker::BitUnpacker(uint32_t num_bits) : num_bits_(num_bits) {
  if (!is_valid_bit_width(num_bits)) panic("assertion failed: num_bits <= 7 * 8 || num_bits == 64");
  // Shifting a 64-bit one by 64 is undefined, so the full width gets its own mask.
  mask_ = num_bits == 64 ? ~uint64_t{0} : (uint64_t{1} << num_bits) - 1;
}

IoResult<BitUnpacker> BitUnpacker::from_stored(uint32_t num_bits) {
  if (!is_valid_bit_width(num_bits)) {
    return std::unexpected(IoError::invalid_data(fmt::format("bit width {} is not 0 to 56 or 64", num_bits)));
  }
  return BitUnpacker(num_bits);
}

uint64_t BitUnpacker::get_slow(uint64_t mask, uint64_t byte_addr, uint32_t shift,
                               std::span<const uint8_t> data) {
  if (byte_addr > data.size()) {
    panic(fmt::format("range start index {} out of range for slice of length {}", byte_addr, data.size()));
  }
  uint8_t buf[8] = {};
  if (byte_addr < data.size()) {
    std::memcpy(buf, data.data() + byte_addr, std::min<size_t>(8, data.size() - byte_addr));
  }
  uint64_t w;
  std::memcpy(&w, buf, 8);
  return (w >> shift) & mask;
}

namespace detail {

namespace {
std::atomic<uint8_t> avx2_state{0};  // 0 not yet determined, 1 present, 2 absent
}

bool cpu_has_avx2() {
  uint8_t s = avx2_state.load(std::memory_order_relaxed);
  if (s == 0) {
    // Threads racing here all find the same answer, so relaxed order and a repeated store do no
    // harm.
    __builtin_cpu_init();
    s = __builtin_cpu_supports("avx2") ? 1 : 2;
    avx2_state.store(s, std::memory_order_relaxed);
  }
  return s == 1;
}

void unpack_block32(const uint8_t* block, size_t available, uint32_t num_bits, uint32_t* out) {
  const size_t block_len = 4 * size_t{num_bits};
  const uint64_t mask = (uint64_t{1} << num_bits) - 1;
  // The last loads of a block reach up to 7 bytes past it: near the data's end, decode from a
  // zero-padded copy instead of reading past the data.
  alignas(8) uint8_t padded[4 * 32 + 8];
  if (available < block_len + 8) {
    std::memset(padded, 0, sizeof padded);
    // Width 0 may come with a null block, which memcpy must not be given.
    if (block_len > 0) std::memcpy(padded, block, block_len);
    block = padded;
  }
  for (uint32_t j = 0; j < 32; ++j) {
    const uint32_t bit = j * num_bits;
    uint64_t w;
    std::memcpy(&w, block + (bit >> 3), 8);
    out[j] = static_cast<uint32_t>((w >> (bit & 7)) & mask);
  }
}

// As long as w starts no higher than k it never passes it, so a row id only overwrites entries
// already read. With values 5, 1, 7, bounds 4 to 9 and start 10, slot 1 first takes 11, which is
// not kept, then 12, leaving 10 and 12.
size_t filter_tail(uint32_t* vals, size_t w, size_t k, size_t n, uint32_t low, uint32_t high,
                   uint32_t start) {
  for (; k < n; ++k) {
    uint32_t v = vals[k];
    vals[w] = start + static_cast<uint32_t>(k);
    w += (v >= low) & (v <= high);
  }
  return w;
}

size_t filter_in_place_scalar(uint32_t* vals, size_t n, uint32_t low, uint32_t high, uint32_t start) {
  return filter_tail(vals, 0, 0, n, low, high, start);
}

void get_ids_for_value_range_with(FilterPath path, const BitUnpacker& unpacker, uint64_t low, uint64_t high,
                                  uint32_t start, uint32_t end, std::span<const uint8_t> data,
                                  std::vector<uint32_t>& out) {
  const uint32_t b = unpacker.num_bits();
  const uint32_t n = end > start ? end - start : 0;
  // 64-bit bounds: (start + n) * b cannot wrap, and the check comes before any read.
  const bool out_of_bounds = n > 0 && packed_len(b, end) > data.size();
  out.clear();
  if (b > 32) {
    if (out_of_bounds) panic("Requested index is out of bounds.");
    // Per row, without a branch on the value: write every row id, keep the matching ones.
    out.resize(n);
    size_t w = 0;
    for (uint32_t r = start; r < start + n; ++r) {
      uint64_t v = unpacker.get(r, data);
      out[w] = r;
      w += (low <= v) & (v <= high);
    }
    out.resize(w);
    return;
  }
  if (low > UINT32_MAX) return;  // no 32-bit value can match: nothing is read
  if (out_of_bounds) panic("Requested index is out of bounds.");
  const uint32_t high32 = static_cast<uint32_t>(std::min<uint64_t>(high, UINT32_MAX));
  out.resize(n);
  uint32_t* vals = out.data();

  // Entrance ramp up to the next multiple of 8 rows, clamped to the range.
  uint32_t ramp = std::min<uint32_t>(n, 8 - start % 8);
  uint32_t i = 0;
  // From row 9 the ramp takes 7 rows to reach 16; from row 8 it takes a full 8, though already
  // aligned.
  for (; i < ramp; ++i) vals[i] = static_cast<uint32_t>(unpacker.get(start + i, data));
  if (n - i >= 32) {
    // Highway: rows from a multiple of 8 start on a byte boundary.
    for (; n - i >= 32; i += 32) {
      // Row 16 at width 13 starts at bit 208, which is byte 26.
      const uint64_t byte = (uint64_t{start + i} * b) / 8;
      if (path == FilterPath::Avx2)
        unpack_block32_avx2(data.data() + byte, data.size() - byte, b, vals + i);
      else
        unpack_block32(data.data() + byte, data.size() - byte, b, vals + i);
    }
  }
  for (; i < n; ++i) vals[i] = static_cast<uint32_t>(unpacker.get(start + i, data));

  // Lossless, as a low bound above 32 bits has already returned.
  const uint32_t low32 = static_cast<uint32_t>(low);
  size_t kept = path == FilterPath::Avx2 ? filter_in_place_avx2(vals, n, low32, high32, start)
                                         : filter_in_place_scalar(vals, n, low32, high32, start);
  out.resize(kept);
}

}  // namespace detail

void BitUnpacker::get_ids_for_value_range(uint64_t low, uint64_t high, uint32_t start, uint32_t end,
                                          std::span<const uint8_t> data, std::vector<uint32_t>& out) const {
  detail::get_ids_for_value_range_with(detail::cpu_has_avx2() ? FilterPath::Avx2 : FilterPath::Scalar, *this,
                                       low, high, start, end, data, out);
}

}  // namespace skarnel::bitpacker
