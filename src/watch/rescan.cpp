/*
 * Finds the folders of a place whose modification time on disk differs from the one in the index,
 * has the index read them again and announces them. rescan_place drives this: worker threads
 * compare the times, then the calling thread updates the index and translates each place-relative
 * folder for every root that contains it. The place's in-flight mark is released by end_rescan
 * whether or not anything changed. Changes that are too old to be still on their way from the
 * notifier also mark the place through missed_changes.
 */
#include "watch/rescan.h"

#include <algorithm>
#include <thread>

#include "fsops/paths.h"
#include "index/file_index.h"
#include "platform/fs/meta.h"
#include "watch/mapping.h"

namespace tolvenar::watch {

// The chunk size is rounded up first and the worker count then follows from it, so no worker is
// left without folders. With 9 folders and 8 threads the chunk is 2 and 5 workers are enough. An
// unknown thread count of 0 is taken as 4.
WorkerPlan plan_workers(size_t folders, unsigned hardware_threads) {
  size_t workers = std::clamp(hardware_threads ? hardware_threads : 4u, kFewestWorkers, kMostWorkers);
  size_t chunk = std::max<size_t>(1, (folders + workers - 1) / workers);
  return {(folders + chunk - 1) / chunk, chunk};
}

std::optional<FolderChange> folder_changed_on_disk(const std::string& place_folder,
                                                   const std::pair<std::string, uint64_t>& folder) {
  const auto& [rel, stored] = folder;
  std::string path = rel.empty() ? place_folder : place_folder + "/" + rel;
  auto meta = platform::fs::stat_path(path, /*follow=*/true);
  // A time before 1970 does not fit the unsigned milliseconds and is treated like an unreadable
  // folder.
  if (!meta || meta->modified.sec < 0) return std::nullopt;
  uint64_t ms = platform::fs::ms_since_1970(meta->modified);
  // Any difference counts, also a time older than the stored one.
  if (ms == stored) return std::nullopt;
  return FolderChange{rel, ms, stored};
}

std::optional<std::string> to_root_relative(std::string_view folder, std::string_view prefix,
                                            bool fold_case) {
  if (prefix.empty()) return std::string(folder);
  if (folder.size() == prefix.size()) {
    if (fsops::names_equal(fold_case, folder, prefix)) return std::string();
    return std::nullopt;
  }
  // The slash must follow the prefix directly, otherwise "BC/x" would pass as a folder inside "B".
  if (folder.size() > prefix.size() && folder[prefix.size()] == '/' &&
      fsops::names_equal(fold_case, folder.substr(0, prefix.size()), prefix))
    return std::string(folder.substr(prefix.size() + 1));
  return std::nullopt;
}

namespace {

std::vector<FolderChange> compare_with_disk(const std::string& place_folder,
                                            const index::FileIndex::Folders& folders,
                                            unsigned hardware_threads) {
  const WorkerPlan plan = plan_workers(folders.size(), hardware_threads);
  // Each worker appends to its own slot, so no lock is needed, and joining the slots in order
  // keeps the folders in index order.
  std::vector<std::vector<FolderChange>> found(plan.workers);
  auto work = [&](size_t i) {
    size_t end = std::min(folders.size(), (i + 1) * plan.chunk);
    for (size_t k = i * plan.chunk; k < end; ++k)
      if (auto c = folder_changed_on_disk(place_folder, folders[k])) found[i].push_back(std::move(*c));
  };
  {
    // The jthreads join when this block ends; the slots must not be read before that.
    std::vector<std::jthread> workers;
    for (size_t i = 0; i < plan.workers; ++i) {
      try {
        workers.emplace_back(work, i);
      } catch (const std::system_error&) {
        work(i);  // no thread to be had: this chunk runs here
      }
    }
  }
  std::vector<FolderChange> out;
  for (auto& part : found) std::move(part.begin(), part.end(), std::back_inserter(out));
  return out;
}

}  // namespace

std::vector<ChangedPath> rescan_place(const std::string& key, Watchers& watchers, index::FileIndex& index,
                                      Emitter& emitter) {
  std::vector<FolderChange> changes;
  size_t stale = 0;
  if (auto listed = index.root_folders(key)) {
    // Read before the comparison starts, so that the time the workers take does not make a change
    // look older.
    const uint64_t reference =
        static_cast<uint64_t>(std::max<int64_t>(0, watchers.options().clock->now_unix_ms()));
    changes = compare_with_disk(listed->first, listed->second, watchers.rescan_threads());
    // A folder whose time the index never recorded is read again, but says nothing about the
    // notifier.
    stale = std::count_if(changes.begin(), changes.end(), [&](const FolderChange& c) {
      // A disk time ahead of the reference counts as age 0, because the unsigned subtraction would
      // wrap. A change 11,000 ms old is stale, one of exactly 10,000 ms is not.
      return c.stored_ms != 0 && (c.disk_ms > reference ? 0 : reference - c.disk_ms) > kStaleMs;
    });
    if (!changes.empty()) {
      std::vector<std::string> rels;
      index::FileIndex::Folders times;
      for (const auto& c : changes) {
        rels.push_back(c.rel);
        times.emplace_back(c.rel, c.disk_ms);
      }
      index.apply_changes(key, rels);
      // Records the times seen by the comparison, not newer ones: a folder modified again since
      // then still differs at the next rescan.
      index.set_folder_times(key, times);
    }
  }
  // Must come before the early return, or begin_rescan would go on refusing this place.
  watchers.end_rescan(key);
  if (changes.empty()) return {};
  if (stale) watchers.missed_changes(key);

  std::vector<ChangedPath> out;
  auto list = watchers.roots();
  for (const auto& place : list->places) {
    if (place.key != key) continue;
    for (const auto& id : place.root_ids) {
      auto loc = list->locations.find(id);
      if (loc == list->locations.end()) continue;
      std::vector<std::string> rels;
      // Roots can nest within a place. A change in "B/C" becomes "B/C" for the root with an empty
      // prefix and "C" for the root at "B".
      for (const auto& c : changes)
        if (auto r = to_root_relative(c.rel, loc->second.prefix, list->fold_case))
          rels.push_back(std::move(*r));
      std::sort(rels.begin(), rels.end());
      rels.erase(std::unique(rels.begin(), rels.end()), rels.end());
      // Above the limit a single entry without a folder stands for the whole root.
      if (rels.size() > kFoldersPerRoot) {
        out.push_back({id, std::nullopt});
        continue;
      }
      for (auto& r : rels) out.push_back({id, std::move(r)});
    }
    break;
  }
  (void)emit_changed(emitter, out);
  return out;
}

void run_rescans(std::stop_token stop, std::shared_ptr<RescanChannel> rescans,
                 std::shared_ptr<Watchers> watchers, std::shared_ptr<index::FileIndex> index,
                 std::shared_ptr<Emitter> emitter) {
  while (auto key = rescans->recv(stop)) rescan_place(*key, *watchers, *index, *emitter);
}

}  // namespace tolvenar::watch
