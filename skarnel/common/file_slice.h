// File handles and file slices: how every segment file is read.
//
// `FileHandle` is a readable file (an in-memory `SlabRef`, a memory map, a window of another
// handle). `FileSlice` is a shared handle plus a byte range [start, end); slicing only narrows the
// range (no bytes are read or copied), reading yields a `SlabRef`.
//
// Slice ranges come from callers: a range outside the slice is a broken invariant that stops the
// program. Readers that take offsets or lengths from stored data compare them with `len()` first
// and report damage as an `IoError` of kind invalid data.
//
// Thread-safety: handles and slices are immutable and may be shared and used concurrently.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "skarnel/common/io_error.h"
#include "skarnel/slabref/slabref.h"

namespace skarnel {

class FileHandle {
 public:
  virtual ~FileHandle() = default;
  virtual uint64_t len() const = 0;
  bool is_empty() const { return len() == 0; }
  virtual std::string debug_string() const = 0;
  // Bytes [start, end) of the file. REQUIRES: start <= end <= len().
  virtual IoResult<SlabRef> read_bytes(uint64_t start, uint64_t end) const = 0;
  // A deferred `read_bytes`: the result is produced when the future is waited on.
  // REQUIRES: this handle outlives the future (a `FileSlice`'s future holds its handle itself).
  virtual std::future<IoResult<SlabRef>> read_bytes_async(uint64_t start, uint64_t end) const;
};

// A `SlabRef` as an in-memory file; never fails.
std::shared_ptr<const FileHandle> slab_file_handle(SlabRef bytes);

class FileSlice final : public FileHandle {
 public:
  // The whole handle: [0, handle->len()).
  explicit FileSlice(std::shared_ptr<const FileHandle> handle);
  // The whole buffer, as an in-memory file.
  explicit FileSlice(SlabRef bytes);
  // [0, 0) over a new empty `SlabRef`.
  static FileSlice empty();

  // end - start, or 0 when end < start.
  uint64_t len() const override { return end_ > start_ ? end_ - start_ : 0; }
  uint64_t start() const { return start_; }
  uint64_t end() const { return end_; }

  // The handle's bytes [start, end), or its I/O error.
  IoResult<SlabRef> read_bytes() const;
  // Bytes [from, to) relative to the slice. REQUIRES: to <= len() (else stops with "end of
  // requested range exceeds the fileslice length (<to> > <len>)") and from <= to (else stops with
  // "start of requested range exceeds its end (<from> > <to>)").
  IoResult<SlabRef> read_bytes_slice(uint64_t from, uint64_t to) const;

  // Sub-slices relative to this slice, sharing the handle. REQUIRES: from <= to <= len(); else
  // stops with "assertion failed: start <= orig_range.end", "…: end >= start" or
  // "…: end <= orig_range.end".
  FileSlice slice(uint64_t from, uint64_t to) const;
  FileSlice slice_from(uint64_t from) const;
  FileSlice slice_to(uint64_t to) const { return slice(0, to); }
  // The last n bytes.
  FileSlice slice_from_end(uint64_t n) const;
  // [0, n) and [n, len).
  std::pair<FileSlice, FileSlice> split(uint64_t n) const;
  // `split(len - n)`: the second part holds the last n bytes.
  std::pair<FileSlice, FileSlice> split_from_end(uint64_t n) const;

  // "FileSlice(<handle debug>, <start>..<end>)"
  std::string debug_string() const override;
  // As a handle: `read_bytes_slice`.
  IoResult<SlabRef> read_bytes(uint64_t from, uint64_t to) const override {
    return read_bytes_slice(from, to);
  }
  std::future<IoResult<SlabRef>> read_bytes_async(uint64_t from, uint64_t to) const override;

  long handle_use_count() const { return handle_.use_count(); }

 private:
  FileSlice(std::shared_ptr<const FileHandle> handle, uint64_t start, uint64_t end)
      : handle_(std::move(handle)), start_(start), end_(end) {}
  // Applies the three slicing checks to a relative range with an optional end.
  FileSlice slice_impl(uint64_t rel_start, bool has_end, uint64_t rel_end) const;

  // Set at construction.
  std::shared_ptr<const FileHandle> handle_;
  uint64_t start_;
  uint64_t end_;
};

}  // namespace skarnel
