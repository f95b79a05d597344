// `DocStoreFooter`: the last 28 bytes of a document store, in front of the directory's file footer.
//   offset 0   u32le  doc store version (written 2; 1 and 2 are read)
//   offset 4   u64le  skip index offset = length of the block area
//   offset 12  u8     compressor id (0 none, 1 lz4)
//   offset 13  15 reserved zero bytes (not checked on reading)
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "skarnel/common/file_slice.h"
#include "skarnel/common/io_error.h"
#include "skarnel/store/compressors.h"

namespace skarnel::store {

inline constexpr uint32_t kDocStoreVersion = 2;
inline constexpr size_t kDocStoreFooterSize = 28;

struct DocStoreFooter {
  uint32_t version = kDocStoreVersion;
  uint64_t offset = 0;
  Compressor compressor = Compressor::None;

  // Appends the 28 bytes.
  void serialize_into(std::vector<uint8_t>& out) const;
  // Splits the footer off the end of the store and decodes it; returns it with the bytes in front.
  // Fails: shorter than 28 bytes (unexpected end, "File corrupted. The file is smaller than
  // Footer::SIZE_IN_BYTES (len=<n>)."), a version other than 1 and 2 ("Invalid doc store version
  // <v>"), a compressor id other than 0 and 1 ("unknown compressor id <id>"), both invalid data;
  // or the file's read error.
  static IoResult<std::pair<DocStoreFooter, FileSlice>> deserialize(const FileSlice& file);

  friend bool operator==(const DocStoreFooter&, const DocStoreFooter&) = default;
};

}  // namespace skarnel::store
