// `ManagedDirectory`: the directory the index works on. It wraps the folder's directory and adds
// the managed-file list ".managed.json" (every file the engine creates, so that files no living
// segment uses can be found and deleted), the footer under every file opened for writing (checked
// and cut off again on reading), and garbage collection. Everything else passes through.
//
// ".managed.json": the managed paths as one compact JSON array of strings, in the set's order,
// then a line feed; written by the inner directory's atomic write, so without footer. A path is
// managed unless it is UTF-8 and begins with "." (lock files, the list itself, temporary files).
//
// Thread-safety: clones share the list behind one read-write lock. Registration holds it in write
// mode across the rewrite of the list; collection holds it in read mode while it takes the meta lock
// and chooses candidates (lock order: the list's lock, then the meta lock), and deletes unlocked.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "skarnel/directory/directory.h"

namespace skarnel::directory {

inline constexpr std::string_view kManagedFilepath = ".managed.json";
inline constexpr std::string_view kMetaFilepath = "meta.json";

struct GcReport {
  std::vector<std::string> deleted_paths;      // deleted, or found already gone
  std::vector<std::string> undeletable_paths;  // their deletion failed; tried again next time
};

class ManagedDirectory final : public Directory {
 public:
  // Reads ".managed.json" (absent: an empty list, nothing written yet).
  static std::expected<ManagedDirectory, EngineError> wrap(std::unique_ptr<Directory> directory);

  // A clone sharing the list; the inner directory is cloned by its own `box_clone`.
  ManagedDirectory clone() const;

  // Deletes every managed file that is not in the set `living_files` returns; the set is asked with
  // the list's read lock and the meta lock held. "meta.json" always counts as living.
  std::expected<GcReport, EngineError> garbage_collect(
      const std::function<std::unordered_set<std::string>()>& living_files) const;

  // Adds the path to the list and rewrites ".managed.json" when it is new.
  IoResult<void> register_file_as_managed(std::string_view path) const;
  // The same for several paths with at most one rewrite: a writer that names a segment's files
  // before it opens them keeps the list's syncs out of its commit.
  IoResult<void> register_files_as_managed(std::span<const std::string> paths) const;

  // The managed paths now in the list, sorted; for tests and diagnostics.
  std::vector<std::string> managed_paths() const;

  std::unique_ptr<Directory> box_clone() const override;
  // "ManagedDirectory { directory: …, meta_informations: … }"
  std::string debug_string() const override;

  std::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      std::string_view path) const override;
  // The body without its footer, after the footer's checks.
  std::expected<FileSlice, OpenReadError> open_read(std::string_view path) const override;
  std::expected<void, FileDeleteError> delete_file(std::string_view path) const override;
  std::expected<bool, OpenReadError> exists(std::string_view path) const override;
  // Registers the path, then a sink that appends the footer when terminated.
  std::expected<std::unique_ptr<BufferedFileSink>, OpenWriteError> open_write(
      std::string_view path) const override;
  std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(std::string_view path) const override;
  // Registers the path first, so it is listed even if the write then fails.
  IoResult<void> atomic_write(std::string_view path, std::span<const uint8_t> data) const override;
  IoResult<void> sync_directory() const override;
  std::expected<HeldLock, AcquireLockError> acquire_lock(const Lock& lock) const override;
  std::expected<WatchSubscription, EngineError> watch(WatchCallback callback) const override;
  IoResult<std::vector<std::string>> remove_atomic_write_leftovers() const override;

  const Directory& inner() const { return *directory_; }

 private:
  struct MetaInformation;
  ManagedDirectory(std::unique_ptr<Directory> directory, std::shared_ptr<MetaInformation> meta)
      : directory_(std::move(directory)), meta_(std::move(meta)) {}

  std::unique_ptr<Directory> directory_;
  std::shared_ptr<MetaInformation> meta_;
};

// The bytes of ".managed.json" for these paths; fails when a path is not UTF-8.
IoResult<std::string> managed_list_text(const std::unordered_set<std::string>& paths);

}  // namespace skarnel::directory
