// Test doubles of the storage: `RamDirectory`, an in-memory folder that remembers what was made
// durable (a file's bytes by `terminate` or an atomic write, the folder's entries by
// `sync_directory` or an atomic write) and drops the rest on a simulated crash; and
// `FaultyDirectory`, a decorator that fails the k-th write, sync or rename.
//
// Thread-safety: clones share one state behind a mutex; every operation may be called from any
// thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "skarnel/directory/directory.h"

namespace skarnel::directory {

class RamDirectory final : public Directory {
 public:
  RamDirectory();

  // Forgets everything that was not made durable, as a power loss would.
  void crash() const;
  // The current names, sorted.
  std::vector<std::string> list() const;

  std::unique_ptr<Directory> box_clone() const override;
  std::string debug_string() const override;
  std::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      std::string_view path) const override;
  std::expected<void, FileDeleteError> delete_file(std::string_view path) const override;
  std::expected<bool, OpenReadError> exists(std::string_view path) const override;
  std::expected<std::unique_ptr<BufferedFileSink>, OpenWriteError> open_write(
      std::string_view path) const override;
  std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(std::string_view path) const override;
  // The bytes are synced, renamed into place and the folder synced, as `MmapDirectory` does.
  IoResult<void> atomic_write(std::string_view path, std::span<const uint8_t> data) const override;
  IoResult<void> sync_directory() const override;
  std::expected<HeldLock, AcquireLockError> acquire_lock(const Lock& lock) const override;
  // Subscribes; nothing polls, `notify_watchers` broadcasts.
  std::expected<WatchSubscription, EngineError> watch(WatchCallback callback) const override;
  void notify_watchers() const;

  struct State;

 private:
  explicit RamDirectory(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

enum class Fault { Write, Sync, Rename };

// Counts the operations of each kind passing through and fails the chosen one with an I/O error.
// Sink writes and atomic writes count as writes; `terminate`, `sync_directory` and the two syncs of
// an atomic write (the file before the rename, the folder after it) as syncs; the replacement step
// of an atomic write as a rename. A failure before the inner atomic write leaves the old file; the
// folder-sync failure after it reports an error with the new file in place.
class FaultyDirectory final : public Directory {
 public:
  explicit FaultyDirectory(std::unique_ptr<Directory> inner);

  // The k-th (1-based, counted from now) operation of that kind fails, once.
  void fail_at(Fault kind, int k) const;
  // Operations of the kind seen so far.
  int count(Fault kind) const;

  std::unique_ptr<Directory> box_clone() const override;
  std::string debug_string() const override;
  std::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      std::string_view path) const override;
  std::expected<void, FileDeleteError> delete_file(std::string_view path) const override;
  std::expected<bool, OpenReadError> exists(std::string_view path) const override;
  std::expected<std::unique_ptr<BufferedFileSink>, OpenWriteError> open_write(
      std::string_view path) const override;
  std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(std::string_view path) const override;
  IoResult<void> atomic_write(std::string_view path, std::span<const uint8_t> data) const override;
  IoResult<void> sync_directory() const override;
  std::expected<HeldLock, AcquireLockError> acquire_lock(const Lock& lock) const override;
  std::expected<WatchSubscription, EngineError> watch(WatchCallback callback) const override;

  struct Faults;

 private:
  FaultyDirectory(std::unique_ptr<Directory> inner, std::shared_ptr<Faults> faults)
      : inner_(std::move(inner)), faults_(std::move(faults)) {}
  std::unique_ptr<Directory> inner_;
  std::shared_ptr<Faults> faults_;
};

}  // namespace skarnel::directory
