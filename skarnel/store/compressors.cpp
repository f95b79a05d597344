/*
 * Turns a block into its stored form and back, either as a plain copy or with LZ4. An LZ4 block
 * begins with its uncompressed length, which is checked against the stored size before memory is
 * allocated and against the decoder's result afterwards. The stored bytes do not name their
 * compressor, so the caller must pass the one used for writing. Bad input comes back as an
 * `IoError`.
 */
#include "skarnel/store/compressors.h"

#include <lz4.h>

#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace skarnel::store {

namespace {

constexpr size_t kLenPrefix = 4;
// One LZ4 input byte expands to at most 255 output bytes (a run-length byte of a match).
constexpr uint64_t kLz4MaxExpansion = 255;

}  // namespace

std::optional<Compressor> compressor_from_id(uint8_t id) {
  switch (id) {
    case 0:
      return Compressor::None;
    case 1:
      return Compressor::Lz4;
    default:
      return std::nullopt;
  }
}

// Whatever is not `None` is called lz4, so a further compressor needs a case of its own here.
std::string_view compressor_name(Compressor c) { return c == Compressor::None ? "none" : "lz4"; }

IoResult<void> compress_block(Compressor c, std::span<const uint8_t> block, std::vector<uint8_t>& out) {
  if (c == Compressor::None) {
    out.assign(block.begin(), block.end());
    return {};
  }
  // The size is compared before the cast to int, which could not hold a larger one; 0 sends an
  // oversized block to the error below.
  const int bound =
      block.size() <= LZ4_MAX_INPUT_SIZE ? LZ4_compressBound(static_cast<int>(block.size())) : 0;
  if (bound <= 0) {
    return std::unexpected(
        IoError::invalid_data(fmt::format("lz4 cannot compress a block of {} bytes", block.size())));
  }
  // Left uninitialised: of a large block's bound only the compressed bytes are ever touched.
  std::unique_ptr<char[]> buf(new char[static_cast<size_t>(bound)]);
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(block.data()), buf.get(),
                                     static_cast<int>(block.size()), bound);
  if (n <= 0) return std::unexpected(IoError::invalid_data("lz4 compression failed"));
  const uint32_t len = static_cast<uint32_t>(block.size());
  out.resize(kLenPrefix + static_cast<size_t>(n));
  // Stored in host byte order, which `decompress_block` relies on when it copies the length back.
  std::memcpy(out.data(), &len, kLenPrefix);
  std::memcpy(out.data() + kLenPrefix, buf.get(), static_cast<size_t>(n));
  return {};
}

IoResult<SlabRef> decompress_block(Compressor c, std::span<const uint8_t> stored) {
  if (c == Compressor::None) return SlabRef::from_vector(std::vector<uint8_t>(stored.begin(), stored.end()));
  if (stored.size() < kLenPrefix) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("lz4 doc store block of {} bytes has no uncompressed length", stored.size())));
  }
  uint32_t len;
  std::memcpy(&len, stored.data(), kLenPrefix);
  // With 14 stored bytes the body is 10, and the largest length accepted is 255 * 10 + 255 = 2805.
  const auto body = stored.subspan(kLenPrefix);
  // A damaged length must not make us allocate more than the stored bytes can ever produce.
  if (len > kLz4MaxExpansion * body.size() + kLz4MaxExpansion || len > INT32_MAX ||
      body.size() > LZ4_MAX_INPUT_SIZE) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("lz4 doc store block of {} bytes announces {} uncompressed bytes", stored.size(), len)));
  }
  std::vector<uint8_t> out(len);
  const int n =
      LZ4_decompress_safe(reinterpret_cast<const char*>(body.data()), reinterpret_cast<char*>(out.data()),
                          static_cast<int>(body.size()), static_cast<int>(len));
  if (n < 0) {
    // Widened before the sign is turned, since the smallest int has no positive counterpart.
    return std::unexpected(IoError::invalid_data(
        fmt::format("lz4 decompression failed near input byte {}", -static_cast<int64_t>(n))));
  }
  // A body can decode without error yet yield fewer bytes than announced; the zeros left in `out`
  // would then pass for data.
  if (static_cast<uint32_t>(n) != len) {
    return std::unexpected(
        IoError::invalid_data("doc store block not completely decompressed, data corruption"));
  }
  return SlabRef::from_vector(std::move(out));
}

}  // namespace skarnel::store
