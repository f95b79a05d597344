// Composite files: several independent byte sections (one per field, told apart by an index) in
// one segment file, found through a table of contents at the end of the body.
//
// Body grammar (integers little-endian, VInt of common/vint.h):
//   body    := section* toc toc_len
//   toc     := vint(N) (vint(start - previous start) u32(field) vint(index))^N
//   toc_len := u32: bytes of toc
// Section k runs from its start to the next start; the last one ends where the toc begins. The
// file footer follows the body on disk (added by the sink's terminate, removed by open_read).
//
// `CompositeWrite` belongs to one writer thread; `CompositeFile` is immutable and shareable.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "skarnel/common/engine_error.h"
#include "skarnel/common/file_slice.h"
#include "skarnel/common/io_error.h"
#include "skarnel/common/write.h"
#include "skarnel/directory/directory.h"

namespace skarnel::directory {

struct FileAddr {
  uint32_t field = 0;
  uint64_t idx = 0;
  friend bool operator==(const FileAddr&, const FileAddr&) = default;
};

class CompositeWrite {
 public:
  // REQUIRES: a freshly opened sink (nothing written yet).
  static CompositeWrite wrap(std::unique_ptr<FileSink> sink);
  CompositeWrite(CompositeWrite&&) noexcept;
  CompositeWrite& operator=(CompositeWrite&&) noexcept;
  ~CompositeWrite();

  // Starts section (field, idx) at the current byte count and returns the writer of the file;
  // what is written through it until the next registration belongs to the section. Registering an
  // address twice stops the program. The reference is valid as long as this object.
  Write& for_field_with_idx(uint32_t field, uint64_t idx);
  Write& for_field(uint32_t field) { return for_field_with_idx(field, 0); }
  IoResult<void> write_field(uint32_t field, std::span<const uint8_t> bytes);
  uint64_t written_bytes() const;

  // Writes the table of contents and its length, flushes and terminates the sink. The first
  // error is returned and the rest skipped (the file is then incomplete).
  IoResult<void> close() &&;

 private:
  struct Out;
  explicit CompositeWrite(std::unique_ptr<Out> out);
  std::unique_ptr<Out> out_;
  std::vector<std::pair<FileAddr, uint64_t>> offsets_;
};

class CompositeFile {
 public:
  // Reads the table of contents of `body`. Damaged tables (too short, a length beyond the body,
  // cut VInts or field numbers, offsets that decrease or pass the table) are I/O errors.
  static IoResult<CompositeFile> open(const FileSlice& body);
  static std::expected<std::shared_ptr<const CompositeFile>, EngineError> open_component(FileSlice body);
  static CompositeFile empty();

  std::optional<FileSlice> open_read_with_idx(uint32_t field, uint64_t idx) const;
  std::optional<FileSlice> open_read(uint32_t field) const { return open_read_with_idx(field, 0); }
  // Section (field, 0) read whole; none when absent.
  static std::expected<std::optional<SlabRef>, EngineError> read_field_bytes(const CompositeFile& file,
                                                                             uint32_t field);
  size_t num_sections() const { return ranges_.size(); }
  // Every section with its byte range [start, end), in no particular order.
  std::vector<std::pair<FileAddr, std::pair<uint64_t, uint64_t>>> sections() const {
    return {ranges_.begin(), ranges_.end()};
  }

 private:
  struct AddrHash {
    size_t operator()(const FileAddr& a) const {
      return std::hash<uint64_t>()(a.idx * 0x9E3779B97F4A7C15ull ^ a.field);
    }
  };
  CompositeFile(FileSlice data, std::unordered_map<FileAddr, std::pair<uint64_t, uint64_t>, AddrHash> ranges)
      : data_(std::move(data)), ranges_(std::move(ranges)) {}
  FileSlice data_;
  std::unordered_map<FileAddr, std::pair<uint64_t, uint64_t>, AddrHash> ranges_;
};

}  // namespace skarnel::directory
