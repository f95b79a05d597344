// Layout constants of the FST bytes, shared by the builder and the reader (private to the module).
//
// Grammar (all integers little-endian):
//   fst    := version:u64 type_tag:u64 node* num_keys:u64 root_addr:u64
//   node   := one of the three encodings below, read from its last (state) byte downwards
//   SingleToPrev := [input] state(0b11iiiiii)
//   Single       := [output:osize] delta:tsize width [input] state(0b10iiiiii)
//   Multi        := [final_output:osize] output:osize*n delta:tsize*n input*n [index:256]
//                   width [count] state(0b0Fnnnnnn)
// Inputs, deltas and outputs of Multi run from the last transition down to the first.
#pragma once

#include <array>
#include <cstdint>

namespace skarnel::fst::format {

inline constexpr uint8_t kStateSingleToPrev = 0b1100'0000;
inline constexpr uint8_t kStateSingle = 0b1000'0000;
inline constexpr uint8_t kStateFinal = 0b0100'0000;
inline constexpr uint8_t kStateMask = 0b0011'1111;
inline constexpr uint32_t kIndexThreshold = 32;  // Multi nodes with more transitions carry an index
inline constexpr size_t kIndexSize = 256;

// Input bytes that a state byte can name by position (1-based).
inline constexpr std::array<uint8_t, 63> kFrequentInputs = {
    0x74, 0x65, 0x2f, 0x6f, 0x61, 0x73, 0x72, 0x69, 0x70, 0x63, 0x6e, 0x77, 0x2e, 0x68, 0x6c, 0x6d,
    0x2d, 0x64, 0x75, 0x30, 0x31, 0x32, 0x67, 0x3d, 0x3a, 0x62, 0x66, 0x33, 0x79, 0x35, 0x26, 0x5f,
    0x34, 0x76, 0x39, 0x36, 0x37, 0x38, 0x6b, 0x25, 0x3f, 0x78, 0x43, 0x44, 0x41, 0x53, 0x46, 0x49,
    0x42, 0x45, 0x6a, 0x50, 0x54, 0x7a, 0x52, 0x4e, 0x4d, 0x2b, 0x4c, 0x4f, 0x71, 0x48, 0x47};

// Byte → index for the state byte (0 = stored explicitly).
inline constexpr std::array<uint8_t, 256> kFrequentIndex = [] {
  std::array<uint8_t, 256> idx{};
  for (size_t i = 0; i < kFrequentInputs.size(); ++i) idx[kFrequentInputs[i]] = uint8_t(i + 1);
  return idx;
}();

inline constexpr uint8_t packed_width(uint64_t v) {
  uint8_t n = 1;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  return n;
}

}  // namespace skarnel::fst::format
