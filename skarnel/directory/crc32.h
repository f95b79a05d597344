// CRC-32 of the footer (the zlib polynomial, reflected, pre- and post-inverted): every byte an index
// writes passes through it, so large spans are folded with carry-less multiplication where the
// processor has it.
#pragma once

#include <cstdint>
#include <span>

namespace skarnel::directory {

// zlib's crc32(crc, bytes): the CRC of everything before, continued over `bytes`. crc32_update(0, {})
// is 0, the start value.
uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes);

}  // namespace skarnel::directory
