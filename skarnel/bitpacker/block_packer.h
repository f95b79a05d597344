// The 4-lane packer of 128-integer blocks used by postings and positions.
//
// Layout for a width b (0..32): value i goes to lane i mod 4 as that lane's (i div 4)-th value;
// each lane is a bit stream of 32 values of b bits, least significant bit first, cut into b 32-bit
// words; the output is b groups of 16 bytes, group k holding word k of lanes 0, 1, 2, 3 (each
// little-endian). A block therefore takes exactly 16*b bytes. Bits above the low b are dropped.
//
// Strictly increasing form (sorted doc ids): d[0] = x[0] - L - 1 with an initial value L, x[0]
// without one; d[i] = x[i] - x[i-1] - 1 (32-bit wrapping). Plain increasing form (read only):
// d[0] = x[0] - L, d[i] = x[i] - x[i-1].
//
// Two implementations give identical bytes: a scalar reference and a 128-bit vector path (SSSE3),
// chosen once per process. Immutable; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace skarnel::bitpacker {

inline constexpr size_t kBlockLen = 128;
inline constexpr size_t kMaxPackedBlockBytes = 16 * 32;

enum class BlockPath { Scalar, Ssse3 };

// Whether the processor offers SSSE3; determined once.
bool cpu_has_ssse3();

// Spans of values must hold exactly 128 entries; outputs at least 16*b bytes and inputs at least
// 16*b bytes (a shorter one is a caller bug and stops the program).
class BlockPacker128 {
 public:
  // The fastest path this processor runs.
  BlockPacker128();
  explicit BlockPacker128(BlockPath path) : path_(path) {}
  BlockPath path() const { return path_; }

  // Significant bits of the OR of the values.
  uint8_t num_bits(std::span<const uint32_t> in) const;
  // Returns the bytes written (16*b).
  size_t compress(std::span<const uint32_t> in, std::span<uint8_t> out, uint8_t num_bits) const;
  // Returns the bytes read (16*b).
  size_t decompress(std::span<const uint8_t> in, std::span<uint32_t> out, uint8_t num_bits) const;

  uint8_t num_bits_strictly_sorted(std::optional<uint32_t> initial, std::span<const uint32_t> in) const;
  size_t compress_strictly_sorted(std::optional<uint32_t> initial, std::span<const uint32_t> in,
                                  std::span<uint8_t> out, uint8_t num_bits) const;
  size_t decompress_strictly_sorted(std::optional<uint32_t> initial, std::span<const uint8_t> in,
                                    std::span<uint32_t> out, uint8_t num_bits) const;
  size_t decompress_sorted(uint32_t initial, std::span<const uint8_t> in, std::span<uint32_t> out,
                           uint8_t num_bits) const;

 private:
  BlockPath path_;
};

namespace detail {
// Raw kernels over 128 values; `in`/`out` hold 16*b bytes.
void pack_scalar(const uint32_t* in, uint8_t* out, uint32_t b);
void unpack_scalar(const uint8_t* in, uint32_t* out, uint32_t b);
void pack_ssse3(const uint32_t* in, uint8_t* out, uint32_t b);
void unpack_ssse3(const uint8_t* in, uint32_t* out, uint32_t b);
// Gaps of the strictly increasing form (minus_one) or the plain form, and their inverse.
void deltas_scalar(uint32_t initial, bool minus_one, const uint32_t* in, uint32_t* out);
void prefix_sums_scalar(uint32_t initial, bool plus_one, const uint32_t* in, uint32_t* out);
void deltas_ssse3(uint32_t initial, bool minus_one, const uint32_t* in, uint32_t* out);
void prefix_sums_ssse3(uint32_t initial, bool plus_one, const uint32_t* in, uint32_t* out);
}  // namespace detail

}  // namespace skarnel::bitpacker
