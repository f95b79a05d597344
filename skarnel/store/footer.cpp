/*
 * Encodes and decodes the fixed-size record that closes a document store. Decoding takes the
 * record off the tail before anything else is looked at, because its offset field is what later
 * divides the remaining bytes into block area and skip index.
 */
#include "skarnel/store/footer.h"

#include <cstring>

#include <fmt/format.h>

namespace skarnel::store {

void DocStoreFooter::serialize_into(std::vector<uint8_t>& out) const {
  // The zero fill supplies the reserved tail, since only the first 13 bytes are assigned below.
  uint8_t bytes[kDocStoreFooterSize] = {};
  std::memcpy(bytes, &version, 4);
  std::memcpy(bytes + 4, &offset, 8);
  bytes[12] = compressor_id(compressor);
  out.insert(out.end(), bytes, bytes + kDocStoreFooterSize);
}

IoResult<std::pair<DocStoreFooter, FileSlice>> DocStoreFooter::deserialize(const FileSlice& file) {
  if (file.len() < kDocStoreFooterSize) {
    return std::unexpected(IoError::unexpected_eof(
        fmt::format("File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len={}).", file.len())));
  }
  auto [body, tail] = file.split_from_end(kDocStoreFooterSize);
  auto bytes = tail.read_bytes();
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The copies below use fixed positions, so a short read has to stop here.
  if (bytes->len() != kDocStoreFooterSize) {
    return std::unexpected(IoError::unexpected_eof("failed to fill whole buffer"));
  }
  DocStoreFooter footer;
  std::memcpy(&footer.version, bytes->data(), 4);
  std::memcpy(&footer.offset, bytes->data() + 4, 8);
  // The version is judged before the compressor id, so a footer wrong in both reports its version.
  if (footer.version != 1 && footer.version != 2) {
    return std::unexpected(
        IoError::invalid_data(fmt::format("Invalid doc store version {}", footer.version)));
  }
  auto compressor = compressor_from_id((*bytes)[12]);
  if (!compressor) {
    return std::unexpected(IoError::invalid_data(fmt::format("unknown compressor id {}", (*bytes)[12])));
  }
  footer.compressor = *compressor;
  return std::pair{footer, body};
}

}  // namespace skarnel::store
