/*
 * Packs blocks of 128 integers into 16 bytes per bit of width, plainly or as differences between
 * neighbours. Values are dealt out to four lanes, value i to lane i mod 4, and each lane is its
 * own bit stream whose 32-bit words interleave with the others. A caller asks for the width,
 * compresses with it, and must give the same width and initial value again to decompress, since
 * neither is stored in the output. The scalar or SSSE3 routines are chosen when the packer is
 * constructed.
 */
#include "skarnel/bitpacker/block_packer.h"

#include <atomic>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "skarnel/common/panic.h"

namespace skarnel::bitpacker {
namespace {

std::atomic<uint8_t> ssse3_state{0};  // 0 unknown, 1 yes, 2 no

void require(bool ok, const char* what, size_t have, size_t need) {
  if (!ok) panic(fmt::format("block packer: {} holds {} entries, needs {}", what, have, need));
}

void check_width(uint8_t b) {
  if (b > 32) panic(fmt::format("block packer: bit width {} above 32", b));
}

// The initial value of the strictly increasing form: without one, d[0] = x[0] is the same as an
// initial value of u32::MAX with the minus-one rule (x[0] - MAX - 1 wraps to x[0]).
uint32_t strict_initial(std::optional<uint32_t> initial) { return initial ? *initial : UINT32_MAX; }

}  // namespace

bool cpu_has_ssse3() {
  uint8_t s = ssse3_state.load(std::memory_order_relaxed);
  if (s == 0) {
    __builtin_cpu_init();
    s = __builtin_cpu_supports("ssse3") ? 1 : 2;
    ssse3_state.store(s, std::memory_order_relaxed);
  }
  return s == 1;
}

BlockPacker128::BlockPacker128() : path_(cpu_has_ssse3() ? BlockPath::Ssse3 : BlockPath::Scalar) {}

namespace detail {

void pack_scalar(const uint32_t* in, uint8_t* out, uint32_t b) {
  if (b == 0) return;
  const uint32_t mask = b == 32 ? UINT32_MAX : (uint32_t{1} << b) - 1;
  for (uint32_t lane = 0; lane < 4; ++lane) {
    uint64_t acc = 0;
    uint32_t used = 0;
    uint32_t word = 0;
    for (uint32_t j = 0; j < 32; ++j) {
      // At most 31 bits wait in acc, so adding 32 more fits 64. The mask cuts off bits above the
      // width, which would otherwise run into the next value of the lane.
      acc |= uint64_t{in[4 * j + lane] & mask} << used;
      used += b;
      // A lane holds 32 * b bits, exactly b words, so the loop ends with nothing left over. At
      // width 13 the third value brings used to 39: one word goes out and 7 bits stay.
      if (used >= 32) {
        const uint32_t w = static_cast<uint32_t>(acc);
        std::memcpy(out + 16 * word + 4 * lane, &w, 4);
        ++word;
        acc >>= 32;
        used -= 32;
      }
    }
  }
}

void unpack_scalar(const uint8_t* in, uint32_t* out, uint32_t b) {
  if (b == 0) {
    std::memset(out, 0, kBlockLen * 4);
    return;
  }
  const uint64_t mask = b == 32 ? UINT32_MAX : (uint64_t{1} << b) - 1;
  for (uint32_t lane = 0; lane < 4; ++lane) {
    uint64_t acc = 0;
    uint32_t have = 0;
    uint32_t word = 0;
    for (uint32_t j = 0; j < 32; ++j) {
      // One word is enough, because b is at most 32; loading only on demand keeps the lane to b
      // words and inside the input.
      if (have < b) {
        uint32_t w;
        std::memcpy(&w, in + 16 * word + 4 * lane, 4);
        ++word;
        acc |= uint64_t{w} << have;
        have += 32;
      }
      out[4 * j + lane] = static_cast<uint32_t>(acc & mask);
      acc >>= b;
      have -= b;
    }
  }
}

void deltas_scalar(uint32_t initial, bool minus_one, const uint32_t* in, uint32_t* out) {
  const uint32_t sub = minus_one ? 1 : 0;
  uint32_t prev = initial;
  for (size_t i = 0; i < kBlockLen; ++i) {
    // Unsigned wrap-around is relied on. Initial 9 with minus_one turns 10, 12, 15 into 0, 1, 2; a
    // value equal to its predecessor would become 2^32 - 1 and need width 32.
    out[i] = in[i] - prev - sub;
    prev = in[i];
  }
}

void prefix_sums_scalar(uint32_t initial, bool plus_one, const uint32_t* in, uint32_t* out) {
  const uint32_t add = plus_one ? 1 : 0;
  uint32_t acc = initial;
  for (size_t i = 0; i < kBlockLen; ++i) {
    // Undoes deltas_scalar when given the same initial value and flag, wrapping likewise:
    // UINT32_MAX + 0 + 1 gives a first value of 0.
    acc = acc + in[i] + add;
    out[i] = acc;
  }
}

}  // namespace detail

uint8_t BlockPacker128::num_bits(std::span<const uint32_t> in) const {
  require(in.size() == kBlockLen, "input", in.size(), kBlockLen);
  // The OR of the values has the same top bit as the largest: 5 and 9 give 13, so 4 bits. A block
  // of zeros gives width 0.
  uint32_t acc = 0;
  for (uint32_t v : in) acc |= v;
  return static_cast<uint8_t>(std::bit_width(acc));
}

size_t BlockPacker128::compress(std::span<const uint32_t> in, std::span<uint8_t> out, uint8_t b) const {
  check_width(b);
  require(in.size() == kBlockLen, "input", in.size(), kBlockLen);
  require(out.size() >= 16u * b, "output", out.size(), 16u * b);
  if (path_ == BlockPath::Ssse3)
    detail::pack_ssse3(in.data(), out.data(), b);
  else
    detail::pack_scalar(in.data(), out.data(), b);
  return 16u * b;
}

size_t BlockPacker128::decompress(std::span<const uint8_t> in, std::span<uint32_t> out, uint8_t b) const {
  check_width(b);
  require(out.size() >= kBlockLen, "output", out.size(), kBlockLen);
  require(in.size() >= 16u * b, "input", in.size(), 16u * b);
  if (path_ == BlockPath::Ssse3)
    detail::unpack_ssse3(in.data(), out.data(), b);
  else
    detail::unpack_scalar(in.data(), out.data(), b);
  return 16u * b;
}

uint8_t BlockPacker128::num_bits_strictly_sorted(std::optional<uint32_t> initial,
                                                 std::span<const uint32_t> in) const {
  require(in.size() == kBlockLen, "input", in.size(), kBlockLen);
  uint32_t d[kBlockLen];
  // Takes the same differences as compress_strictly_sorted, so the width is sure to fit only if
  // both calls get the same initial value.
  detail::deltas_scalar(strict_initial(initial), true, in.data(), d);
  return num_bits(d);
}

size_t BlockPacker128::compress_strictly_sorted(std::optional<uint32_t> initial, std::span<const uint32_t> in,
                                                std::span<uint8_t> out, uint8_t b) const {
  require(in.size() == kBlockLen, "input", in.size(), kBlockLen);
  alignas(16) uint32_t d[kBlockLen];
  if (path_ == BlockPath::Ssse3)
    detail::deltas_ssse3(strict_initial(initial), true, in.data(), d);
  else
    detail::deltas_scalar(strict_initial(initial), true, in.data(), d);
  return compress(d, out, b);
}

size_t BlockPacker128::decompress_strictly_sorted(std::optional<uint32_t> initial,
                                                  std::span<const uint8_t> in, std::span<uint32_t> out,
                                                  uint8_t b) const {
  alignas(16) uint32_t d[kBlockLen];
  const size_t n = decompress(in, d, b);
  if (path_ == BlockPath::Ssse3)
    detail::prefix_sums_ssse3(strict_initial(initial), true, d, out.data());
  else
    detail::prefix_sums_scalar(strict_initial(initial), true, d, out.data());
  return n;
}

// Without the plus one, a gap of 0 repeats the value: initial 5 with gaps 0 and 3 gives 5 and 8.
size_t BlockPacker128::decompress_sorted(uint32_t initial, std::span<const uint8_t> in,
                                         std::span<uint32_t> out, uint8_t b) const {
  alignas(16) uint32_t d[kBlockLen];
  const size_t n = decompress(in, d, b);
  if (path_ == BlockPath::Ssse3)
    detail::prefix_sums_ssse3(initial, false, d, out.data());
  else
    detail::prefix_sums_scalar(initial, false, d, out.data());
  return n;
}

}  // namespace skarnel::bitpacker
