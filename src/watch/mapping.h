// Reduces a batch of watch messages to at most one index update per place, the "files-changed"
// entries per root and the places to compare with the disk as a whole. Thread-safe: stateless.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "watch/watch.h"

namespace tolvenar::watch {

inline constexpr size_t kReportsForRescan = 1000;
inline constexpr size_t kFoldersPerPlace = 5000;
inline constexpr size_t kFoldersPerRoot = 32;

struct BatchMapping {
  std::vector<ChangedPath> changed;
  std::vector<std::string> rescan;  // places with kReportsForRescan or more reports, unflagged
  bool tick = false;
  bool focus = false;
};

// The index update of a place: sorted place-relative folders to re-read, or none for a full scan.
using ApplyChanges =
    std::function<void(const std::string& key, const std::optional<std::vector<std::string>>& rels)>;

// The first place whose folder holds `path`, and the path relative to it ("" for the place
// folder); none for ignored names and paths outside every place.
std::optional<std::pair<const fsops::Place*, std::string>> root_for_changed_path(
    std::string_view path, const std::vector<fsops::Place>& places, bool fold_case);

BatchMapping map_changes_to_roots(const std::vector<WatchMessage>& batch, const fsops::RootList& roots,
                                  const ApplyChanges& apply);

}  // namespace tolvenar::watch
