// VInt: the engine's variable-length unsigned integer, and the forms built on it.
//
// Grammar (all widths):
//   vint   := group* last        each byte holds 7 value bits, least significant group first
//   group  := byte with bit 0x80 clear
//   last   := byte with bit 0x80 set (the stop bit marks the LAST byte, unlike LEB128)
// The writer is minimal (0 is the single byte 0x80). A 32-bit value takes 1..5 bytes, a 64-bit
// value 1..10, a 128-bit value 1..19; a longer run before the stop byte is damaged data.
//   length-prefixed text/bytes := vint(byte count) bytes
//   vint list                  := vint(count) vint*
//   checkpoint list            := vint(n) [vint(first doc start) vint(first byte start)
//                                 (vint(docs) vint(bytes))^n]      (nothing after n = 0)
//
// Readers take a `ByteCursor` (the remaining bytes) and advance it past what they consumed. On
// failure they return an `IoError` and leave the cursor empty. Damaged or truncated input is kind
// invalid data; nothing is read past the cursor's end.
//
// Thread-safety: free functions over caller-owned values.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skarnel/common/io_error.h"
#include "skarnel/common/write.h"

namespace skarnel {

using ByteCursor = std::span<const uint8_t>;
using u128 = unsigned __int128;

inline constexpr size_t kMaxVIntLen32 = 5;
inline constexpr size_t kMaxVIntLen64 = 10;
inline constexpr size_t kMaxVIntLen128 = 19;
inline constexpr uint8_t kVIntStopBit = 0x80;

inline constexpr std::string_view kVIntEndOfBuffer = "Reach end of buffer while reading VInt";
inline constexpr std::string_view kVInt32Corrupted = "Corrupted data. Invalid VInt 32";
inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

struct VInt {
  // Writes the encoding of `value` at the start of `buf`; returns its length (1..10).
  static inline size_t serialize_into(uint64_t value, std::span<uint8_t, kMaxVIntLen64> buf);
  static inline void write_u64_to_vec(uint64_t value, std::vector<uint8_t>& out);
  static IoResult<void> write_u64(uint64_t value, Write& out);
  // Number of bytes of the encoding of `value` (1..10).
  static size_t encoded_len(uint64_t value);
};

struct VIntU128 {
  static void serialize_into_vec(u128 value, std::vector<uint8_t>& out);
  // A 128-bit VInt; more than 19 bytes, or a value above 2^128 - 1, is damaged data.
  static IoResult<u128> deserialize(ByteCursor& cursor);
};

// A 64-bit VInt. Fails with "Reach end of buffer while reading VInt" when the input ends before a
// stop byte, and with invalid data when the encoding is longer than 10 bytes or its value does not
// fit 64 bits.
inline IoResult<uint64_t> read_vint_from_byte_slice(ByteCursor& cursor);
// The same over bytes with a read position; on failure `pos` is left at bytes.size().
IoResult<uint64_t> read_vint_from_cursor(std::span<const uint8_t> bytes, size_t& pos);

// A 32-bit VInt: at most five bytes; a fifth byte contributes only its low four bits. Missing,
// truncated or longer encodings fail with "Corrupted data. Invalid VInt 32" (invalid data).
IoResult<uint32_t> read_u32_vint(ByteCursor& cursor);
struct U32VInt {
  uint32_t value;
  size_t len;  // bytes of the encoding
};
// The same without moving a cursor: the value and the length of its encoding.
IoResult<U32VInt> read_u32_vint_no_advance(std::span<const uint8_t> bytes);

IoResult<void> serialize_vint_list(std::span<const uint64_t> values, Write& out);
// A count, then that many 64-bit VInts; the first failure is the result.
IoResult<std::vector<uint64_t>> deserialize_vint_list(ByteCursor& cursor);

void serialize_length_prefixed_str(std::string_view text, std::vector<uint8_t>& out);
void write_length_prefixed_bytes(std::span<const uint8_t> bytes, std::vector<uint8_t>& out);
// Identical output to `write_length_prefixed_bytes`.
void serialize_length_prefixed_bytes(std::span<const uint8_t> bytes, std::vector<uint8_t>& out);

// Length-prefixed text. Fewer bytes than announced, or bytes that are not UTF-8 ("stream did not
// contain valid UTF-8"), are invalid data.
IoResult<std::string> read_length_prefixed_str(ByteCursor& cursor);
// Length-prefixed bytes, as a view into the cursor's bytes (valid while those bytes are). Fewer
// bytes than announced fail with "failed to fill whole buffer" (kind unexpected end of file).
IoResult<std::span<const uint8_t>> read_length_prefixed_bytes(ByteCursor& cursor);

// One block of the document store as its skip index sees it. Both ranges are half-open.
struct DocRange {
  uint32_t start = 0;
  uint32_t end = 0;
  friend bool operator==(const DocRange&, const DocRange&) = default;
};
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};
struct Checkpoint {
  DocRange doc_range;
  ByteRange byte_range;
  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

// REQUIRES: consecutive checkpoints (each starts where the previous one ends), ranges not reversed.
void serialize_checkpoints(std::span<const Checkpoint> checkpoints, std::vector<uint8_t>& out);
// Fills `out` (cleared first, capacity reused). Empty input: kind unexpected end of file, empty
// text. A range end that overflows its type is invalid data.
IoResult<void> deserialize_checkpoints(ByteCursor& cursor, std::vector<Checkpoint>& out);

// An announced entry count and the entries written so far, of one counted sequence.
struct EntryCount {
  uint64_t announced = 0;
  uint64_t written = 0;
};
// Success when both pairs agree (the object's pair is checked first); otherwise kind other,
// "Unexpected number of entries written to serializer, expected <a> entries, got <w> entries".
IoResult<void> check_serialized_entry_count(const EntryCount& object, const EntryCount& values);

// Inline fast paths: values below 2^56 (at most 8 bytes) are encoded and decoded with one 8-byte
// store or load and a few mask-and-shift steps, without a branch per byte.
namespace vint_detail {
size_t serialize_long(uint64_t value, uint8_t* buf);
IoResult<uint64_t> read_slow(ByteCursor& cursor);
}  // namespace vint_detail

size_t VInt::serialize_into(uint64_t value, std::span<uint8_t, kMaxVIntLen64> buf) {
  if (value >= (uint64_t{1} << 56)) return vint_detail::serialize_long(value, buf.data());
  const size_t len = (64 - static_cast<size_t>(__builtin_clzll(value | 1)) + 6) / 7;
  uint64_t x = value;  // spread the 7-bit groups over the bytes
  x = (x & 0x0FFFFFFFull) | ((x & 0x00FFFFFFF0000000ull) << 4);
  x = (x & 0x00003FFF00003FFFull) | ((x & 0x0FFFC0000FFFC000ull) << 2);
  x = (x & 0x007F007F007F007Full) | ((x & 0x3F803F803F803F80ull) << 1);
  x |= uint64_t{kVIntStopBit} << (8 * (len - 1));
  __builtin_memcpy(buf.data(), &x, 8);
  return len;
}

void VInt::write_u64_to_vec(uint64_t value, std::vector<uint8_t>& out) {
  // Encode in place into 10 reserved bytes, then drop the unused ones (measured faster than
  // copying a variable-length run into the vector).
  const size_t old = out.size();
  out.resize(old + kMaxVIntLen64);
  const size_t n = serialize_into(value, std::span<uint8_t, kMaxVIntLen64>(out.data() + old, kMaxVIntLen64));
  out.resize(old + n);
}

IoResult<uint64_t> read_vint_from_byte_slice(ByteCursor& cursor) {
  if (cursor.size() >= 8) {
    uint64_t w;
    __builtin_memcpy(&w, cursor.data(), 8);
    const uint64_t stops = w & 0x8080808080808080ull;
    if (stops != 0) {
      const size_t len = static_cast<size_t>(__builtin_ctzll(stops)) / 8 + 1;
      uint64_t x = w & 0x7F7F7F7F7F7F7F7Full;
      if (len < 8) x &= (uint64_t{1} << (8 * len)) - 1;
      x = (x & 0x007F007F007F007Full) | ((x & 0x7F007F007F007F00ull) >> 1);
      x = (x & 0x00003FFF00003FFFull) | ((x & 0x3FFF00003FFF0000ull) >> 2);
      x = (x & 0x000000000FFFFFFFull) | ((x & 0x0FFFFFFF00000000ull) >> 4);
      cursor = cursor.subspan(len);
      return x;
    }
  }
  return vint_detail::read_slow(cursor);
}

}  // namespace skarnel
