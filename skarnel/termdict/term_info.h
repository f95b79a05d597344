// `TermInfo`: where one term's postings and positions lie, and its document frequency.
//
// Serialized form, 28 bytes little-endian:
//   u32 doc_freq | u64 postings start | u32 postings length | u64 positions start | u32 positions length
// A length that does not fit 32 bits is a writer bug and stops the program.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace skarnel::termdict {

inline constexpr size_t kTermInfoLen = 28;

struct ByteRange64 {
  uint64_t start = 0;
  uint64_t end = 0;
  friend bool operator==(const ByteRange64&, const ByteRange64&) = default;
};

struct TermInfo {
  uint32_t doc_freq = 0;
  ByteRange64 postings_range;
  ByteRange64 positions_range;
  friend bool operator==(const TermInfo&, const TermInfo&) = default;

  void serialize_into(std::vector<uint8_t>& out) const;
  // REQUIRES: bytes.size() >= kTermInfoLen.
  static TermInfo deserialize(std::span<const uint8_t> bytes);
};

}  // namespace skarnel::termdict
