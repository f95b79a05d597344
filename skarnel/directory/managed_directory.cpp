/*
 * Keeps a list of created files in step with a wrapped directory, puts a footer under files
 * written through sinks, and deletes listed files that are no longer needed. Writes register their
 * path first and then go to the inner directory; reads of sink-written files go through the footer
 * checks and return the body only. Clones share one set of paths, and the list file is rewritten
 * whole from that set under its write lock. Collection picks candidates under locks, deletes them
 * without, then takes the write lock to shorten the list.
 */
#include "skarnel/directory/managed_directory.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "skarnel/common/json.h"
#include "skarnel/common/log.h"
#include "skarnel/common/panic.h"
#include "skarnel/common/utf8.h"
#include "skarnel/directory/footer.h"

namespace skarnel::directory {

namespace {

constexpr std::string_view kTarget = "skarnel::directory::managed_directory";

// The dot rule needs valid UTF-8 as well: ".x" is left out, while the empty path and a path with
// broken bytes count as managed.
bool is_managed(std::string_view path) { return !(utf8::is_valid(path) && !path.empty() && path[0] == '.'); }

// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t start = i;
    uint32_t cp;
    if (utf8::next_scalar(bytes.data(), bytes.size(), i, cp)) {
      out.append(reinterpret_cast<const char*>(bytes.data() + start), i - start);
    } else {
      out += "\xEF\xBF\xBD";
      // Restarting one byte after the bad one keeps a good character right behind it: 'a', 0xFF,
      // 'b' gives 'a', U+FFFD, 'b'.
      i = start + 1;
    }
  }
  return out;
}

}  // namespace

struct ManagedDirectory::MetaInformation {
  mutable std::shared_mutex mu;
  std::unordered_set<std::string> managed_paths;  // guarded by mu
};

// The writer's error is looked at once, after the last path, so no partial text is returned. The
// set {"a"} gives the six bytes ["a"] and line feed; an empty set gives [] and line feed.
IoResult<std::string> managed_list_text(const std::unordered_set<std::string>& paths) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& p : paths) w.value(p);
  w.end_array();
  if (!w.ok()) return std::unexpected(IoError::invalid_data(w.error()));
  out.push_back('\n');
  return out;
}

std::expected<ManagedDirectory, EngineError> ManagedDirectory::wrap(std::unique_ptr<Directory> directory) {
  auto meta = std::make_shared<MetaInformation>();
  auto bytes = directory->atomic_read(kManagedFilepath);
  if (bytes) {
    const std::string text = utf8_lossy(*bytes);
    auto fail = [](std::string_view error) {
      return EngineError::data_corruption(
          std::string(kManagedFilepath),
          fmt::format("Managed file cannot be deserialized: Error({}). ", utf8::debug_quote(error)));
    };
    auto value = json::parse_strict(text);
    if (!value) return std::unexpected(fail(value.error()));
    auto list = json::read_string_list(*value);
    if (!list) return std::unexpected(fail(list.error()));
    // No lock is needed here, as no other object holds `meta` yet. Duplicates in the file collapse
    // in the set.
    meta->managed_paths.insert(list->begin(), list->end());
  } else if (bytes.error().kind != OpenReadError::Kind::FileDoesNotExist) {
    // Other read errors must stop the wrap: going on with an empty set would let the next
    // registration replace the real list with a shorter one.
    return std::unexpected(EngineError::from_open_read(bytes.error()));
  }
  return ManagedDirectory(std::move(directory), std::move(meta));
}

ManagedDirectory ManagedDirectory::clone() const { return ManagedDirectory(directory_->box_clone(), meta_); }

IoResult<void> ManagedDirectory::register_file_as_managed(std::string_view path) const {
  const std::string one(path);
  return register_files_as_managed(std::span<const std::string>(&one, 1));
}

IoResult<void> ManagedDirectory::register_files_as_managed(std::span<const std::string> paths) const {
  // Held across both the insert and the rewrite, so that two callers' texts reach the disk in the
  // order of their inserts; otherwise an older text could replace a newer one and drop a path.
  std::unique_lock lock(meta_->mu);
  const bool was_empty = meta_->managed_paths.empty();
  bool added = false;
  // `insert` reports false for a path already in the set, so a call that brings only known or dot
  // names leaves without touching the disk.
  for (const auto& p : paths)
    if (is_managed(p) && meta_->managed_paths.insert(p).second) added = true;
  if (!added) return {};
  auto text = managed_list_text(meta_->managed_paths);
  if (!text) return std::unexpected(text.error());
  auto w = directory_->atomic_write(kManagedFilepath,
                                    {reinterpret_cast<const uint8_t*>(text->data()), text->size()});
  if (!w) return w;
  if (!was_empty) return {};
  // The list file has just been created.
  return directory_->sync_directory();
}

// Anything listed and not named by `living_files` is deleted, so the callback must also name files
// still being written. It must not write or register through this directory or a clone: that needs
// the list's write lock while this thread holds the read lock.
std::expected<GcReport, EngineError> ManagedDirectory::garbage_collect(
    const std::function<std::unordered_set<std::string>()>& living_files) const {
  log(LogLevel::Debug, kTarget, "Garbage collect");
  std::vector<std::string> candidates;
  {
    std::shared_lock read(meta_->mu);
    auto held = directory_->acquire_lock(meta_lock_file());
    if (!held) {
      log(LogLevel::Error, kTarget, "Failed to acquire lock for GC");
      return std::unexpected(EngineError::lock_failure(held.error(), std::nullopt));
    }
    HeldLock guard = std::move(*held);
    std::unordered_set<std::string> living = living_files();
    living.insert(std::string(kMetaFilepath));
    for (const auto& p : meta_->managed_paths)
      if (!living.contains(p)) candidates.push_back(p);
  }  // the meta lock goes first, then the list's read lock
  GcReport report;
  // Unlocked, so slow deletions do not hold up registrations.
  for (const auto& path : candidates) {
    auto d = directory_->delete_file(path);
    if (d) {
      if (log_enabled(LogLevel::Debug))
        log(LogLevel::Debug, kTarget, fmt::format("Deleted {}", debug_path(path)));
      report.deleted_paths.push_back(path);
    } else if (d.error().kind == FileDeleteError::Kind::FileDoesNotExist) {
      // A missing file counts as deleted so that its entry leaves the list; otherwise it would
      // come up as a candidate again at each collection.
      report.deleted_paths.push_back(path);
    } else {
      report.undeletable_paths.push_back(path);
    }
  }
  // The list is unchanged, so neither the sync nor the rewrite is needed.
  if (report.deleted_paths.empty()) return report;
  std::unique_lock write(meta_->mu);
  // Only the deleted paths are taken out, so those registered during the unlocked deletions stay.
  for (const auto& p : report.deleted_paths) meta_->managed_paths.erase(p);
  // The deletions are made durable before the list forgets them. A crash in between leaves entries
  // for files already gone, which the next collection clears; the other order could leave a file
  // that no list names.
  if (auto s = directory_->sync_directory(); !s) return std::unexpected(EngineError::from_io(s.error()));
  auto text = managed_list_text(meta_->managed_paths);
  if (!text) return std::unexpected(EngineError::from_io(text.error()));
  if (auto w = directory_->atomic_write(kManagedFilepath,
                                        {reinterpret_cast<const uint8_t*>(text->data()), text->size()});
      !w)
    return std::unexpected(EngineError::from_io(w.error()));
  return report;
}

std::vector<std::string> ManagedDirectory::managed_paths() const {
  std::shared_lock lock(meta_->mu);
  std::vector<std::string> out(meta_->managed_paths.begin(), meta_->managed_paths.end());
  std::sort(out.begin(), out.end());
  return out;
}

std::unique_ptr<Directory> ManagedDirectory::box_clone() const {
  return std::make_unique<ManagedDirectory>(clone());
}

std::string ManagedDirectory::debug_string() const {
  std::string paths;
  {
    std::shared_lock lock(meta_->mu);
    for (const auto& p : meta_->managed_paths) {
      if (!paths.empty()) paths += ", ";
      paths += debug_path(p);
    }
  }
  return fmt::format(
      "ManagedDirectory {{ directory: {}, meta_informations: RwLock {{ data: MetaInformation {{ "
      "managed_paths: {{{}}} }} }} }}",
      directory_->debug_string(), paths);
}

std::expected<std::shared_ptr<const FileHandle>, OpenReadError> ManagedDirectory::get_file_handle(
    std::string_view path) const {
  // Goes through `open_read`, so the handle's length and offsets cover the body only.
  auto slice = open_read(path);
  if (!slice) return std::unexpected(slice.error());
  return std::make_shared<const FileSlice>(std::move(*slice));
}

std::expected<FileSlice, OpenReadError> ManagedDirectory::open_read(std::string_view path) const {
  auto file = directory_->open_read(path);
  if (!file) return std::unexpected(file.error());
  auto extracted = Footer::extract(*file);
  // A footer that cannot be extracted becomes an I/O error carrying the path, while a readable
  // footer of an unsuitable version is reported as incompatible.
  if (!extracted) return std::unexpected(OpenReadError::io_error(extracted.error(), std::string(path)));
  if (auto c = extracted->first.is_compatible(); !c)
    return std::unexpected(OpenReadError::incompatible(c.error()));
  return std::move(extracted->second);
}

std::expected<void, FileDeleteError> ManagedDirectory::delete_file(std::string_view path) const {
  // The entry stays in the list; a later collection that does not find it living meets the missing
  // file and drops it.
  return directory_->delete_file(path);
}

std::expected<bool, OpenReadError> ManagedDirectory::exists(std::string_view path) const {
  return directory_->exists(path);
}

std::expected<std::unique_ptr<BufferedFileSink>, OpenWriteError> ManagedDirectory::open_write(
    std::string_view path) const {
  // Registered before the file exists, so a crash right after its creation still leaves it where
  // collection can find it.
  if (auto r = register_file_as_managed(path); !r)
    return std::unexpected(OpenWriteError::io_error(r.error(), std::string(path)));
  auto sink = directory_->open_write(path);
  if (!sink) return std::unexpected(sink.error());
  // The inner sink's buffer is taken off and a new one put on top, so bytes pass through one
  // buffer, then the footer writer, then the plain file.
  std::unique_ptr<FileSink> plain = std::move(**sink).into_inner();
  return std::make_unique<BufferedFileSink>(std::make_unique<FooterWriter>(std::move(plain)));
}

std::expected<std::vector<uint8_t>, OpenReadError> ManagedDirectory::atomic_read(
    std::string_view path) const {
  // Returns the raw bytes: `atomic_write` adds no footer, so there is none to cut off.
  return directory_->atomic_read(path);
}

IoResult<void> ManagedDirectory::atomic_write(std::string_view path, std::span<const uint8_t> data) const {
  if (auto r = register_file_as_managed(path); !r) return r;
  return directory_->atomic_write(path, data);
}

IoResult<void> ManagedDirectory::sync_directory() const { return directory_->sync_directory(); }

std::expected<HeldLock, AcquireLockError> ManagedDirectory::acquire_lock(const Lock& lock) const {
  return directory_->acquire_lock(lock);
}

std::expected<WatchSubscription, EngineError> ManagedDirectory::watch(WatchCallback callback) const {
  return directory_->watch(std::move(callback));
}

IoResult<std::vector<std::string>> ManagedDirectory::remove_atomic_write_leftovers() const {
  return directory_->remove_atomic_write_leftovers();
}

}  // namespace skarnel::directory
