/*
 * Implements reading through a shared handle and a window of absolute offsets into it. Slicing
 * checks a relative range, adds the window's start and makes a new window on the same handle, so
 * nested slices do not form a chain. Reads translate offsets in the same way and then pass to the
 * handle. Range checks come before any addition or subtraction, because unsigned offsets would
 * wrap silently.
 */
#include "skarnel/common/file_slice.h"

#include <fmt/format.h>

#include "skarnel/common/panic.h"

namespace skarnel {
namespace {

class SlabFileHandle final : public FileHandle {
 public:
  explicit SlabFileHandle(SlabRef bytes) : bytes_(std::move(bytes)) {}
  uint64_t len() const override { return bytes_.len(); }
  std::string debug_string() const override { return bytes_.debug_string(); }
  // Has no range check of its own; the range goes straight to the buffer's slice.
  IoResult<SlabRef> read_bytes(uint64_t start, uint64_t end) const override {
    return bytes_.slice(start, end);
  }

 private:
  SlabRef bytes_;
};

}  // namespace

// Captures the bare `this`, hence the lifetime rule on the declaration. With the deferred policy
// no thread starts; the read runs in the thread that first waits.
std::future<IoResult<SlabRef>> FileHandle::read_bytes_async(uint64_t start, uint64_t end) const {
  return std::async(std::launch::deferred, [this, start, end] { return read_bytes(start, end); });
}

std::shared_ptr<const FileHandle> slab_file_handle(SlabRef bytes) {
  return std::make_shared<const SlabFileHandle>(std::move(bytes));
}

// The handle must not be null, as its length is read here. That length is taken once and becomes
// the fixed end of the window.
FileSlice::FileSlice(std::shared_ptr<const FileHandle> handle) : handle_(std::move(handle)), start_(0) {
  end_ = handle_->len();
}

FileSlice::FileSlice(SlabRef bytes) : FileSlice(slab_file_handle(std::move(bytes))) {}

FileSlice FileSlice::empty() { return FileSlice(empty_shared_bytes()); }

// Needs no check, since start_ and end_ are already absolute.
IoResult<SlabRef> FileSlice::read_bytes() const { return handle_->read_bytes(start_, end_); }

IoResult<SlabRef> FileSlice::read_bytes_slice(uint64_t from, uint64_t to) const {
  if (to > len())
    panic(fmt::format("end of requested range exceeds the fileslice length ({} > {})", to, len()));
  // A reversed range would reach below the slice once the start is added.
  if (from > to) panic(fmt::format("start of requested range exceeds its end ({} > {})", from, to));
  // For a slice over 10..20, a request for 2..4 reads 12..14 of the handle.
  return handle_->read_bytes(start_ + from, start_ + to);
}

FileSlice FileSlice::slice_impl(uint64_t rel_start, bool has_end, uint64_t rel_end) const {
  // Relative offsets up to len() keep start_ + offset <= end_, so no sum below can wrap once the
  // corresponding check has passed.
  if (rel_start > len()) panic("assertion failed: start <= orig_range.end");
  uint64_t s = start_ + rel_start;
  // Without an end the window keeps its own, and rel_end is ignored.
  if (!has_end) return FileSlice(handle_, s, end_);
  if (rel_end < rel_start) panic("assertion failed: end >= start");
  if (rel_end > len()) panic("assertion failed: end <= orig_range.end");
  return FileSlice(handle_, s, start_ + rel_end);
}

FileSlice FileSlice::slice(uint64_t from, uint64_t to) const { return slice_impl(from, true, to); }
FileSlice FileSlice::slice_from(uint64_t from) const { return slice_impl(from, false, 0); }

// The check must precede len() - n, which would wrap for a larger n.
FileSlice FileSlice::slice_from_end(uint64_t n) const {
  if (n > len()) panic("assertion failed: start <= orig_range.end");
  return slice(len() - n, len());
}

// A too large n stops in slice_to, so the message speaks of the end, not the start.
std::pair<FileSlice, FileSlice> FileSlice::split(uint64_t n) const { return {slice_to(n), slice_from(n)}; }

std::pair<FileSlice, FileSlice> FileSlice::split_from_end(uint64_t n) const {
  if (n > len()) panic("assertion failed: start <= orig_range.end");
  return split(len() - n);
}

std::string FileSlice::debug_string() const {
  return fmt::format("FileSlice({}, {}..{})", handle_->debug_string(), start_, end_);
}

// The range is checked during the call, not when the future is waited on.
std::future<IoResult<SlabRef>> FileSlice::read_bytes_async(uint64_t from, uint64_t to) const {
  if (to > len()) panic("`to` exceeds the fileslice length");
  if (from > to) panic(fmt::format("start of requested range exceeds its end ({} > {})", from, to));
  // The future holds the handle, so it may outlive this slice.
  return std::async(std::launch::deferred, [handle = handle_, a = start_ + from, b = start_ + to] {
    // The inner future is waited on here, inside the outer deferred call.
    return handle->read_bytes_async(a, b).get();
  });
}

}  // namespace skarnel
