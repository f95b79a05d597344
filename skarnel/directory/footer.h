// The footer every component file ends in: the engine version that wrote it and a CRC-32 of the
// body, so that a reader can tell a finished file from a truncated or foreign one.
//
// Layout (n = body length, L = footer JSON length):
//   [0, n)            body
//   [n, n+L)          {"version":{"major":0,"minor":27,"patch":0,"index_format_version":7},"crc":C}
//   [n+L, n+L+4)      L, u32 little-endian
//   [n+L+4, n+L+8)    magic 1337, u32 little-endian (39 05 00 00)
// The CRC (IEEE 802.3, as zlib computes it) covers the body only. It is recorded, never verified.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "skarnel/common/engine_error.h"
#include "skarnel/common/file_slice.h"
#include "skarnel/directory/directory.h"

namespace skarnel::directory {

inline constexpr uint32_t kFooterMagic = 1337;
inline constexpr uint32_t kMaxFooterJsonLen = 50'000;
inline constexpr uint32_t kOldestReadableFormat = 4;

// The engine's own version, written into every footer: 0.27.0, index format 7.
const Version& engine_version();

uint32_t crc32_of(std::span<const uint8_t> bytes);

struct Footer {
  Version version;
  uint32_t crc = 0;

  // The compact JSON form, keys in layout order.
  std::string to_json() const;
  // Readable when the index format is 4 to 7; nothing else is compared.
  std::expected<void, Incompatibility> is_compatible() const;

  // Validates the trailer and returns it with the body slice (no body byte is read).
  static IoResult<std::pair<Footer, FileSlice>> extract(const FileSlice& file);
};

// A sink that keeps a CRC of the body and appends the footer when terminated.
class FooterWriter final : public FileSink {
 public:
  explicit FooterWriter(std::unique_ptr<FileSink> inner);

  IoResult<size_t> write(std::span<const uint8_t> bytes) override;
  IoResult<void> write_all(std::span<const uint8_t> bytes) override;
  IoResult<void> flush() override;
  // Writes the footer and terminates the inner sink. On failure the inner sink is dropped
  // unterminated. Any use after `terminate` stops the program.
  IoResult<void> terminate() override;

 private:
  FileSink& inner();

  std::optional<uint32_t> crc_;  // present until terminate
  std::unique_ptr<FileSink> inner_;
};

}  // namespace skarnel::directory
