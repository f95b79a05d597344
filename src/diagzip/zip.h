// A ZIP archive written in memory: raw deflate at level 6, fixed date, UTF-8 names.
//
//   archive  = { local_header data } central_entry* end_record
//   local    = 0x04034B50 v20 flags0x0800 method8 time0 date0x5C21 crc csize usize nlen xlen0 name
//   central  = 0x02014B50 made20 v20 flags method time date crc csize usize nlen 0 0 0 0 attr0 offset name
//   end      = 0x06054B50 disk0 cd_disk0 count count cd_size cd_offset comment0
// All numbers little-endian; no data descriptors, extra fields, ZIP64 or comments, so every
// member and the archive stay below 4 GiB. Thread-compatible.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::diagzip {

inline constexpr uint32_t kLocalSignature = 0x04034B50;
inline constexpr uint32_t kCentralSignature = 0x02014B50;
inline constexpr uint32_t kEndSignature = 0x06054B50;
inline constexpr uint16_t kVersion = 20;
inline constexpr uint16_t kUtf8Names = 0x0800;
inline constexpr uint16_t kDeflate = 8;
inline constexpr uint16_t kFixedDate = 0x5C21;  // 2026-01-01
inline constexpr uint16_t kFixedTime = 0;
inline constexpr int kLevel = 6;

class ZipWriter {
 public:
  void add(std::string_view name, std::string_view data);
  // The central directory and end record appended; the writer is spent afterwards.
  std::string finish();

 private:
  struct Entry {
    std::string name;
    uint32_t crc, csize, usize, offset;
  };
  std::string out_;
  std::vector<Entry> entries_;
};

// Raw deflate (no zlib header) at level 6.
std::string deflate_raw(std::string_view data);

}  // namespace tolvenar::diagzip
