// Place rescans: compare the modification time of every folder the index lists for a place with
// the disk, on 2 to 8 short-lived workers, re-read the folders that differ and announce them.
// Thread-safe: stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "watch/watch.h"

namespace tolvenar::watch {

inline constexpr unsigned kFewestWorkers = 2;
inline constexpr unsigned kMostWorkers = 8;
// A change whose disk time is older than this at the start of the comparison was missed by the
// place's notifier.
inline constexpr uint64_t kStaleMs = 10'000;

struct FolderChange {
  std::string rel;  // place-relative, "" for the place folder
  uint64_t disk_ms = 0;
  uint64_t stored_ms = 0;  // 0: the index never recorded a time for it
};

struct WorkerPlan {
  size_t workers = 0;  // threads started
  size_t chunk = 1;    // folders per thread (the last may have fewer)
};

// REQUIRES: folders > 0.
WorkerPlan plan_workers(size_t folders, unsigned hardware_threads);

// The folder's change on disk, or none when its time equals the stored one or it cannot be read.
std::optional<FolderChange> folder_changed_on_disk(const std::string& place_folder,
                                                   const std::pair<std::string, uint64_t>& folder);

// `folder` relative to the root with `prefix`; none when it is not inside the root.
std::optional<std::string> to_root_relative(std::string_view folder, std::string_view prefix, bool fold_case);

// One rescan of the place (what the rescan thread does per place key); answers what it emitted.
std::vector<ChangedPath> rescan_place(const std::string& key, Watchers& watchers, index::FileIndex& index,
                                      Emitter& emitter);

// The rescan thread: places from `rescans` one at a time until the channel closes or `stop`.
void run_rescans(std::stop_token stop, std::shared_ptr<RescanChannel> rescans,
                 std::shared_ptr<Watchers> watchers, std::shared_ptr<index::FileIndex> index,
                 std::shared_ptr<Emitter> emitter);

// Emits "files-changed" with `changed` unless it is empty; the emitter's answer.
bool emit_changed(Emitter& emitter, const std::vector<ChangedPath>& changed);

}  // namespace tolvenar::watch
