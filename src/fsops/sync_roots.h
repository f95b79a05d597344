// OneDrive and SharePoint sync folders: gathering them from the sync client's rows, the
// environment and well-known folder names into one list without duplicates (`files_sync_roots`),
// the once-per-process folder list of the batched operations, and pinning a file or folder tree
// inside one (`set_keep_offline`): only the pin bits of the stored cloud attributes change.
// Thread-safe: the functions keep no state; `SyncFolderList` gathers once under std::call_once.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/lang.h"
#include "base/text.h"
#include "fsops/batch_records.h"
#include "fsops/paths.h"
#include "platform/sync_source/sync_source.h"

namespace tolvenar::fsops {

// Found in the address of a business OneDrive library (the personal-site host ending with its
// path) and of a consumer OneDrive library (the documents host).
inline constexpr std::string_view kBusinessPersonalMarker = "-my.sharepoint.com/personal/";
inline constexpr std::string_view kConsumerMarker = "d.docs.live.net";

// The sync folders, from the source's libraries and accounts, then the variables
// "OneDriveCommercial", "OneDriveConsumer", "OneDrive", then the folders named "OneDrive…" in the
// home folder and in its "Library/CloudStorage"; merged by path (trailing separators dropped,
// lower case). Never fails.
std::vector<SyncRoot> files_sync_roots(const platform::sync_source::SyncSource& source, const EnvFn& env);

// The sub-folders of `folder` (links followed) whose names begin with "OneDrive", in listing order.
std::vector<SyncRoot> onedrive_folders_in(const std::string& folder);

// The folder paths of `files_sync_roots`, gathered at the first `get` and kept.
class SyncFolderList {
 public:
  explicit SyncFolderList(std::function<std::vector<SyncRoot>()> gather) : gather_(std::move(gather)) {}
  const std::vector<std::string>& get() const;

 private:
  std::function<std::vector<SyncRoot>()> gather_;
  mutable std::once_flag once_;
  mutable std::vector<std::string> folders_;  // written once under once_
};

// Pins (`keep`) or unpins `path` and everything below it, inside the first sync folder that holds
// it; answers how many entries it counted. "Geht nur in einem OneDrive-Ordner." / "Only possible
// inside a OneDrive folder." outside every sync folder. The work starts at the entry `name` of the
// open folder `dir` when given (the path held below its root), else at `path`.
Res<uint64_t> set_keep_offline(const std::string& path, bool keep, const std::vector<SyncRoot>& sync_roots,
                               PathRules rules, int dir = -1, const std::string& name = {});

// Depth-first, a folder before its contents, on descriptors: nothing below the start is followed.
// A symbolic link is counted but neither changed (Linux keeps no user attributes on links) nor
// entered. The first failure ends the walk; what was set stays set. Entries that cannot be read
// are skipped.
Res<void> set_offline_tree(const std::string& path, bool keep, uint64_t& counter);
Res<void> set_offline_at(int dir, const std::string& name, bool keep, uint64_t& counter);

}  // namespace tolvenar::fsops
