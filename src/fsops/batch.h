// Batched file operations (`files_apply`): mkdir, copy, move, trash, restore and purge, each held
// to the storage rules (paths inside the roots, storage and sync folders neither deleted nor
// moved away, confirmations for large batches and folders with content, the switch that turns
// deleting off), the trash index kept beside the system trash, the summary log lines, and the
// file index and watchers brought up to date after every batch.
// Thread-safe: a batch keeps no state beyond its call; two batches may run at once.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/emitter.h"
#include "base/lang.h"
#include "fsops/batch_records.h"
#include "fsops/commands.h"
#include "fsops/recycle.h"
#include "fsops/roots.h"
#include "fsops/sync_roots.h"
#include "fsops/trash_index.h"

namespace tolvenar::transfers {
class FolderSyncs;
}

namespace tolvenar::fsops {

// More unconfirmed deletions than this in one batch are refused.
inline constexpr size_t kLargeBatchLimit = 20;

// What a batch needs besides the roots, the trash index and the index hooks.
struct BatchServices {
  EnvFn env = process_env;  // read anew for every "trash" and "purge"
  LogFn log;
  std::shared_ptr<const RecycleBin> recycle;
  std::shared_ptr<const SyncFolderList> sync_folders;
  const Clock* clock = &Clock::system();
  // Where files_sync_roots and files_set_offline read the sync client's rows.
  platform::sync_source::SyncSource sync_source = platform::sync_source::system_sync_source();
};

struct BatchTally {
  std::vector<std::string> refusals;
  uint64_t trashed = 0;
  uint64_t trashed_folders = 0;
  uint64_t purged = 0;
  uint64_t moved = 0;
  std::set<std::string> areas;
};

// The paths the file index must look at again after `op`, appended to `out`.
void touched_paths(const Op& op, std::vector<std::filesystem::path>& out);

// More than kLargeBatchLimit "trash" or "purge" operations without "confirmed".
bool large_batch(const std::vector<Op>& ops);

// "Löschen auf der Platte ist abgeschaltet (TOLVENAR_NO_DISK_DELETE)." / "Deleting on disk is
// switched off (TOLVENAR_NO_DISK_DELETE)." when the variable is set, UTF-8 and, trimmed, neither
// empty nor "0".
std::optional<std::string> disk_delete_disabled(const EnvFn& env);

// One operation. `purged` is set when a "trash" deleted its item for good. `listing`: the trash
// folder listings of the batch (none: read anew). `copied`: the batch's folders that copies
// wrote into, synced by it (none: at once); any other operation than a copy syncs them first.
Res<std::optional<FileStamp>> apply_op(const Op& op, const Roots& roots, TrashIndex& trash, bool large,
                                       const BatchServices& services, bool& purged,
                                       platform::trash::ListingCache* listing = nullptr,
                                       transfers::FolderSyncs* copied = nullptr);

// The whole batch: one result per operation, in order; never fails as a whole.
std::vector<OpResult> files_apply(const std::vector<Op>& ops, const Roots& roots, TrashIndex& trash,
                                  const IndexHooks& hooks, const BatchServices& services);

// The "[ablage] …" info line of a tally.
std::string batch_log_line(const BatchTally& tally);

}  // namespace tolvenar::fsops
