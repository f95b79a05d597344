// bitpacker: runs of fixed-width integers packed back to back, and the scan of such a run for
// the rows whose value lies in a range (the core of fast-field range queries).
//
// Layout: value i of a run of width b occupies bits [i*b, (i+1)*b) of the byte stream, bit j being
// bit (j mod 8) of byte j / 8 (the stream read as one little-endian number). n values take exactly
// ceil(n*b / 8) bytes; nothing pads the end. Widths are 0..56 or 64 (a value needing more than 56
// bits is stored with 64); width 0 stores nothing and every value is 0.
//
// May use: skarnel/common. `BitUnpacker` is immutable and may be shared between threads; a
// `BitPacker` belongs to one writer. Widths and row ranges passed by callers are contracts (a
// violation stops the program); readers that take a width or a row count from stored data check
// them with `BitUnpacker::from_stored` and `check_packed_data` first, which return invalid data.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "skarnel/common/io_error.h"
#include "skarnel/common/write.h"

namespace skarnel::bitpacker {

inline constexpr uint32_t kMaxNarrowWidth = 56;

// 0 for 0; otherwise the number of significant bits, replaced by 64 when above 56.
uint32_t bit_width_for(uint64_t max_value);
// 0..56 or 64.
constexpr bool is_valid_bit_width(uint32_t num_bits) { return num_bits <= kMaxNarrowWidth || num_bits == 64; }
// ceil(num_values * num_bits / 8), computed in 64 bits.
constexpr uint64_t packed_len(uint32_t num_bits, uint32_t num_values) {
  return (uint64_t{num_values} * num_bits + 7) / 8;
}
// For stored data: a valid width, and at least packed_len(num_bits, num_values) bytes.
IoResult<void> check_packed_data(uint32_t num_bits, uint64_t num_values, uint64_t data_len);

class BitPacker {
 public:
  // Appends the low `num_bits` bits of `value`. REQUIRES: value < 2^num_bits (not masked).
  void write(uint64_t value, uint32_t num_bits, std::vector<uint8_t>& out);
  IoResult<void> write(uint64_t value, uint32_t num_bits, Write& out);
  // Writes the bits still buffered (ceil(used / 8) bytes) and resets; close is flush.
  void flush(std::vector<uint8_t>& out);
  IoResult<void> flush(Write& out);
  void close(std::vector<uint8_t>& out) { flush(out); }
  IoResult<void> close(Write& out) { return flush(out); }

 private:
  // Adds the value; returns true when `full_` holds a completed word to write out.
  bool push(uint64_t value, uint32_t num_bits);

  uint64_t mini_buffer_ = 0;
  uint32_t used_ = 0;  // bits used in mini_buffer_, 0..63
  uint64_t full_ = 0;
};

class BitUnpacker {
 public:
  // REQUIRES: is_valid_bit_width(num_bits), else stops with
  // "assertion failed: num_bits <= 7 * 8 || num_bits == 64".
  explicit BitUnpacker(uint32_t num_bits);
  // A width read from stored data: 57..63 and above 64 are invalid data.
  static IoResult<BitUnpacker> from_stored(uint32_t num_bits);

  uint32_t num_bits() const { return num_bits_; }
  uint64_t mask() const { return mask_; }

  // The value at index i. One unaligned 8-byte load, except for the data's last 7 bytes.
  // REQUIRES: the value's first byte lies within data, or at its end (which reads 0).
  uint64_t get(uint32_t idx, std::span<const uint8_t> data) const {
    const uint64_t bit = uint64_t{idx} * num_bits_;
    const uint64_t byte = bit >> 3;
    if (byte + 8 <= data.size()) {
      uint64_t w;
      __builtin_memcpy(&w, data.data() + byte, 8);
      return (w >> (bit & 7)) & mask_;
    }
    if (num_bits_ == 0) return 0;
    return get_slow(mask_, byte, static_cast<uint32_t>(bit & 7), data);
  }
  // The tail read of `get`: bytes from `byte_addr` to the end, zero-padded to 8.
  // REQUIRES: byte_addr <= data.size() (else stops).
  static uint64_t get_slow(uint64_t mask, uint64_t byte_addr, uint32_t shift, std::span<const uint8_t> data);

  // Replaces `out` with the rows r in [start, end), ascending, whose value v has low <= v <= high.
  // REQUIRES: data holds ceil(end * num_bits / 8) bytes when start < end (else stops with
  // "Requested index is out of bounds."); the caller clips the row range to the run.
  void get_ids_for_value_range(uint64_t low, uint64_t high, uint32_t start, uint32_t end,
                               std::span<const uint8_t> data, std::vector<uint32_t>& out) const;

 private:
  uint32_t num_bits_;
  uint64_t mask_;
};

// The two ways of the 8-lane filter, exposed so that tests and benchmarks can run each.
enum class FilterPath { Scalar, Avx2 };

namespace detail {
// Whether the processor offers AVX2; determined once per process.
bool cpu_has_avx2();
// `get_ids_for_value_range` with a chosen filter. REQUIRES: path Avx2 only when cpu_has_avx2().
void get_ids_for_value_range_with(FilterPath path, const BitUnpacker& unpacker, uint64_t low, uint64_t high,
                                  uint32_t start, uint32_t end, std::span<const uint8_t> data,
                                  std::vector<uint32_t>& out);
// Decodes the 32 values of width num_bits (<= 32) stored in the 4*num_bits bytes at `block`.
// `available` is the number of data bytes from `block` on (at least 4*num_bits).
void unpack_block32(const uint8_t* block, size_t available, uint32_t num_bits, uint32_t* out);
void unpack_block32_avx2(const uint8_t* block, size_t available, uint32_t num_bits, uint32_t* out);
// Keeps, in place, the row ids start + k of the entries k with low <= vals[k] <= high; returns how
// many remain.
size_t filter_in_place_scalar(uint32_t* vals, size_t n, uint32_t low, uint32_t high, uint32_t start);
size_t filter_in_place_avx2(uint32_t* vals, size_t n, uint32_t low, uint32_t high, uint32_t start);
// The plain walk from entry k on, with w entries already kept.
size_t filter_tail(uint32_t* vals, size_t w, size_t k, size_t n, uint32_t low, uint32_t high, uint32_t start);
}  // namespace detail

}  // namespace skarnel::bitpacker
