// `SegmentId`: the 128-bit identity of a segment, a random version-4 UUID. Its 36-character form
// is stored in "meta.json"; its 32-digit form names the segment's files.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace skarnel::index {

class SegmentId {
 public:
  SegmentId() = default;
  explicit SegmentId(std::array<uint8_t, 16> bytes) : bytes_(bytes) {}

  // 16 bytes from the system's secure random source with the version-4 and variant bits set.
  // Stops the program when the source fails.
  static SegmentId generate_random();
  // The hyphenated form, the 32-digit form, the hyphenated form in braces or after "urn:uuid:";
  // digits in either case. The error is the reason ("invalid length …", "invalid character …").
  static std::expected<SegmentId, std::string> from_uuid_string(std::string_view text);

  const std::array<uint8_t, 16>& bytes() const { return bytes_; }
  // "c4a7e0b2-9f3d-4e1a-b6c8-d5f2a9e7b3c1"
  std::string to_uuid_string() const;
  // "c4a7e0b29f3d4e1ab6c8d5f2a9e7b3c1"
  std::string uuid_string() const;
  // The first 8 digits of `uuid_string`.
  std::string short_uuid_string() const;
  // "Seg(c4a7e0b2)"
  std::string debug_string() const;

  friend auto operator<=>(const SegmentId&, const SegmentId&) = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

struct SegmentIdHash {
  size_t operator()(const SegmentId& id) const;
};

}  // namespace skarnel::index
