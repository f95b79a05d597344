// directory: the storage of an index folder. Every byte the engine keeps on disk goes through the
// `Directory` interface: read-only views of whole files, new files written through a
// `BufferedFileSink` and finished by `terminate`, atomic reads and replacements of small files,
// deletes, lock files and the watch of "meta.json".
//
// Owns `Directory` and its write handles (this header), `MmapDirectory` (a folder on disk through
// shared memory maps), the file footer (footer.h), `ManagedDirectory` with the managed-file list
// and garbage collection (managed_directory.h), the meta-file watcher (watch.h), and two test
// doubles that later modules use as well: `RamDirectory` (drops unsynced data on a simulated crash)
// and `FaultyDirectory` (fails the k-th write, sync or rename).
// May use: skarnel/common, skarnel/slabref, zlib and the operating system.
//
// Paths are relative to the directory: bare file names such as "meta.json". Implementations are
// shared by many threads at once; every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skarnel/common/engine_error.h"
#include "skarnel/common/file_slice.h"
#include "skarnel/common/io_error.h"
#include "skarnel/common/write.h"
#include "skarnel/directory/watch.h"

namespace skarnel::directory {

// The write end of a new file. `terminate` finishes the file (makes it durable); the sink must not
// be used afterwards. Thread-compatible: one writer per file.
class FileSink : public Write {
 public:
  // Writes some bytes and says how many were taken (at least one unless `bytes` is empty).
  virtual IoResult<size_t> write(std::span<const uint8_t> bytes) = 0;
  // Loops over `write`, retrying interrupted writes.
  IoResult<void> write_all(std::span<const uint8_t> bytes) override;
  IoResult<void> flush() override = 0;
  virtual IoResult<void> terminate() = 0;
};

// An 8,192-byte buffer over an owned sink; what `Directory::open_write` returns. Terminating writes
// out the buffer, flushes the inner sink, then terminates it.
class BufferedFileSink final : public FileSink {
 public:
  static constexpr size_t kCapacity = 8192;

  explicit BufferedFileSink(std::unique_ptr<FileSink> inner);

  IoResult<size_t> write(std::span<const uint8_t> bytes) override;
  IoResult<void> write_all(std::span<const uint8_t> bytes) override;
  IoResult<void> flush() override;
  IoResult<void> terminate() override;

  // Takes the inner sink out. REQUIRES: nothing is buffered (stops with "buffer should be empty").
  std::unique_ptr<FileSink> into_inner() &&;

 private:
  IoResult<void> flush_buffer();

  std::unique_ptr<FileSink> inner_;
  std::vector<uint8_t> buf_;
};

// A lock file: its relative path and whether acquiring it waits for the holder.
struct Lock {
  std::string filepath;
  bool is_blocking = false;
};

// Held by an index writer for its whole life; never waits.
const Lock& writer_lock_file();
// Held by garbage collection while it decides and by a reader while it opens segments; waits.
const Lock& meta_lock_file();

// Releases its lock when destroyed.
class HeldLock {
 public:
  HeldLock() = default;
  explicit HeldLock(std::shared_ptr<void> release) : release_(std::move(release)) {}
  HeldLock(HeldLock&&) noexcept = default;
  HeldLock& operator=(HeldLock&&) noexcept = default;

 private:
  std::shared_ptr<void> release_;  // type-erased; its destructor releases the lock
};

class Directory {
 public:
  virtual ~Directory() = default;

  // A new, separately owned directory sharing this one's state.
  virtual std::unique_ptr<Directory> box_clone() const = 0;
  virtual std::string debug_string() const = 0;

  virtual std::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      std::string_view path) const = 0;
  // Default: the whole handle of `get_file_handle`.
  virtual std::expected<FileSlice, OpenReadError> open_read(std::string_view path) const;
  // ("delete" in the engine's own words.)
  virtual std::expected<void, FileDeleteError> delete_file(std::string_view path) const = 0;
  virtual std::expected<bool, OpenReadError> exists(std::string_view path) const = 0;
  // A new file; it must not exist. Durable once the sink is terminated.
  virtual std::expected<std::unique_ptr<BufferedFileSink>, OpenWriteError> open_write(
      std::string_view path) const = 0;
  virtual std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(std::string_view path) const = 0;
  // Replaces the file as a whole: a reader sees the old or the new bytes, never a mix.
  virtual IoResult<void> atomic_write(std::string_view path, std::span<const uint8_t> data) const = 0;
  // Makes the folder's entries (creates, renames, deletes) durable.
  virtual IoResult<void> sync_directory() const = 0;
  virtual std::expected<HeldLock, AcquireLockError> acquire_lock(const Lock& lock) const = 0;
  // Calls the callback whenever "meta.json" changes, as long as the subscription is kept.
  virtual std::expected<WatchSubscription, EngineError> watch(WatchCallback callback) const = 0;
  // Deletes the temporary files of atomic writes that a killed process cut short; the names
  // deleted. Only while holding the writer lock, so that no atomic write is running. Default: none.
  virtual IoResult<std::vector<std::string>> remove_atomic_write_leftovers() const {
    return std::vector<std::string>{};
  }
};

// The debug form of a path, as log lines and errors print it: "\"meta.json\"".
std::string debug_path(std::string_view path);

}  // namespace skarnel::directory
