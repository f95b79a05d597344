// `MmapDirectory`: an index folder on disk. Reads are read-only memory maps of whole files, shared
// through a cache of weak references (the cache never keeps a map alive; a map lives as long as a
// handle, slice or `SlabRef` made from it); empty files are never mapped. New files are created
// exclusively; `terminate` starts their writeback and the next `sync_directory` fsyncs them all,
// then the folder (at most 64 wait at a time); atomic writes go to a ".tmp" file beside the
// target, which is fsynced, renamed over the target, and the folder fsynced. Locks are `flock`s on a
// descriptor opened per acquisition, so a second acquisition is refused (or waits) inside one
// process as well as between processes. Every descriptor is opened close-on-exec.
//
// Thread-safety: clones share one state; every operation may be called from any thread. The map
// cache's lock is held for the whole of `get_file_handle` (innermost lock of the engine).
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "skarnel/directory/directory.h"

namespace skarnel::directory {

class MmapDirectory final : public Directory {
 public:
  // The folder must exist and be a folder. `poll_interval` is the meta-file watcher's period.
  static std::expected<MmapDirectory, OpenDirectoryError> open(
      const std::string& path, std::chrono::milliseconds poll_interval = FileWatcher::kDefaultPollInterval);

  std::unique_ptr<Directory> box_clone() const override;
  // "MmapDirectory(\"/canonical/path\")"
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
  IoResult<std::vector<std::string>> remove_atomic_write_leftovers() const override;

  const std::string& root_path() const;
  // Live entries of the map cache; for tests of sharing.
  size_t cached_maps_for_test() const;

 private:
  struct Inner;
  explicit MmapDirectory(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::string full_path(std::string_view path) const;

  std::shared_ptr<Inner> inner_;
};

}  // namespace skarnel::directory
