/*
 * Supplies the shared parts of the directory layer: the write loop, the buffer in front of a sink,
 * the two lock descriptions and the default way to open a file. Bytes gather in `BufferedFileSink`
 * and reach the inner sink when the next piece does not fit, or on flush or terminate.
 */
#include "skarnel/directory/directory.h"

#include <cstring>

#include "skarnel/common/panic.h"
#include "skarnel/common/utf8.h"

namespace skarnel::directory {

IoResult<void> FileSink::write_all(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    auto n = write(bytes);
    if (!n) {
      if (n.error().kind == IoErrorKind::Interrupted) continue;
      return std::unexpected(n.error());
    }
    // A sink that takes nothing without reporting an error would keep this loop running forever.
    if (*n == 0)
      return std::unexpected(IoError{IoErrorKind::WriteZero, std::nullopt, "failed to write whole buffer"});
    bytes = bytes.subspan(*n);
  }
  return {};
}

BufferedFileSink::BufferedFileSink(std::unique_ptr<FileSink> inner) : inner_(std::move(inner)) {
  buf_.reserve(kCapacity);
}

IoResult<void> BufferedFileSink::flush_buffer() {
  if (buf_.empty()) return {};
  auto r = inner_->write_all(buf_);
  if (!r) return r;
  buf_.clear();
  return {};
}

IoResult<size_t> BufferedFileSink::write(std::span<const uint8_t> bytes) {
  // With 5,000 bytes buffered, 4,000 more exceed 8,192, so the old bytes go out first. This also
  // keeps the order when a large piece bypasses the buffer below.
  if (buf_.size() + bytes.size() > kCapacity) {
    if (auto r = flush_buffer(); !r) return std::unexpected(r.error());
  }
  // May take only part of `bytes`, as the contract of `write` allows; `write_all` below hands the
  // whole piece on.
  if (bytes.size() >= kCapacity) return inner_->write(bytes);
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  return bytes.size();
}

IoResult<void> BufferedFileSink::write_all(std::span<const uint8_t> bytes) {
  if (buf_.size() + bytes.size() > kCapacity) {
    if (auto r = flush_buffer(); !r) return r;
  }
  if (bytes.size() >= kCapacity) return inner_->write_all(bytes);
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  return {};
}

IoResult<void> BufferedFileSink::flush() {
  if (auto r = flush_buffer(); !r) return r;
  return inner_->flush();
}

IoResult<void> BufferedFileSink::terminate() {
  if (auto r = flush(); !r) return r;
  return inner_->terminate();
}

std::unique_ptr<FileSink> BufferedFileSink::into_inner() && {
  if (!buf_.empty()) panic("buffer should be empty");
  return std::move(inner_);
}

const Lock& writer_lock_file() {
  // Built once on first use, even with several threads calling, and valid until the program ends.
  static const Lock kLock{".skarnel-writer.lock", false};
  return kLock;
}

const Lock& meta_lock_file() {
  static const Lock kLock{".skarnel-meta.lock", true};
  return kLock;
}

std::expected<FileSlice, OpenReadError> Directory::open_read(std::string_view path) const {
  auto handle = get_file_handle(path);
  if (!handle) return std::unexpected(handle.error());
  return FileSlice(std::move(*handle));
}

std::string debug_path(std::string_view path) { return utf8::debug_quote(path); }

}  // namespace skarnel::directory
