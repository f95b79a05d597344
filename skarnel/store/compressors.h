// The block compressors of the document store. A block's stored form, by compressor:
//   None (id 0, "none"): the uncompressed block itself
//   Lz4  (id 1, "lz4"):  u32le uncompressed length, then the block in the raw LZ4 block format
//                        (no frame, no checksum)
// Stateless free functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "skarnel/common/io_error.h"
#include "skarnel/slabref/slabref.h"

namespace skarnel::store {

enum class Compressor : uint8_t { None = 0, Lz4 = 1 };

// The id byte of the footer.
constexpr uint8_t compressor_id(Compressor c) { return static_cast<uint8_t>(c); }
// None for an id other than 0 and 1.
std::optional<Compressor> compressor_from_id(uint8_t id);
// "none", "lz4".
std::string_view compressor_name(Compressor c);

// Replaces `out` with the stored form of `block` (capacity reused). Fails (invalid data) only when
// LZ4 cannot compress the block (larger than the LZ4 input limit).
IoResult<void> compress_block(Compressor c, std::span<const uint8_t> block, std::vector<uint8_t>& out);

// The uncompressed block of a stored form, in a new buffer. Damage is invalid data: an LZ4 form
// shorter than 4 bytes, a length more than the stored bytes can expand to, bytes LZ4 cannot decode,
// or fewer bytes than announced ("doc store block not completely decompressed, data corruption").
IoResult<SlabRef> decompress_block(Compressor c, std::span<const uint8_t> stored);

}  // namespace skarnel::store
