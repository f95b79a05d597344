// The recycle bin as the batched file operations use it: moving a path into the system trash,
// finding the item that belongs to a trash index entry (by its info file's mark, else by former
// path and time), restoring and purging it, and the texts of each failure. Built on the
// platform's desktop trash.
// Thread-safe: holds only the shared, immutable trash configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/trash/trash.h"

namespace tolvenar::fsops {

struct RecycleOutcome {
  enum class Kind { kNoRecycleBin, kFailed, kMoved };
  Kind kind = Kind::kFailed;
  std::string text;       // the system's text of kFailed; of kMoved, the item's name under "files/"
  std::string mark = {};  // of kMoved: the info file's `platform::trash::info_mark`
};

// kNoRecycleBin: "Auf diesem Laufwerk gibt es keinen Papierkorb. Nichts gelöscht." /
// "This drive has no recycle bin. Nothing was deleted."; kFailed: its own text.
std::string trash_error_text(const RecycleOutcome& outcome);

// "Im Papierkorb des Systems nicht mehr vorhanden." / "No longer in the system trash."
std::string no_longer_in_system_trash();

// "Nicht im Papierkorb." / "Not in the trash."
std::string not_in_trash_text();

// The trash folder's own deletion time of an item this program trashed lies this close to the
// entry's time: the info file is written right before the move.
inline constexpr int64_t kOwnItemSeconds = 2;

// A purge takes an item only this close to the entry's time: an item emptied elsewhere must not
// be replaced by a later one of the same path.
inline constexpr int64_t kPurgeWindowSeconds = 120;

// Of `items`, the one named like the last component of `former_path` (byte for byte) from its
// folder (`paths_equal`, or from `real_former_path`'s folder) whose deletion time is closest to
// `at` / 1000 s; the first listed wins a tie. None beyond `max_distance` seconds. When no such
// item lies within half a quarter hour, the dates were written in another zone than the current one
// and are compared by `zone_free_distance`.
// "Kein Dateiname." / "No file name." when the path has no last component, "Kein Elternordner." /
// "No parent folder." without a folder part, "Im Papierkorb des Systems nicht mehr vorhanden." /
// "No longer in the system trash." when nothing matches.
Res<size_t> pick_trash_item(const std::vector<platform::trash::TrashItem>& items,
                            const std::string& former_path, const std::string& real_former_path, uint64_t at,
                            std::optional<int64_t> max_distance = std::nullopt);

class RecycleBin {
 public:
  using Listing = platform::trash::ListingCache;

  explicit RecycleBin(std::shared_ptr<const platform::trash::SystemTrash> trash) : trash_(std::move(trash)) {}

  // `cache`: the listings of the batch that calls (none: the trash folders are read each time).
  RecycleOutcome move_to_recycle_bin(const std::string& path, Listing* cache = nullptr) const;
  // With `trashed_as`, only the item of that name under "files/" whose former path is the same
  // ("Not in the trash." else), and of those the one whose info file still has `mark`, whatever
  // its date says. Where none has it, one whose deletion time lies within kOwnItemSeconds of `at`
  // in any zone (`zone_free_distance`) and whose info file is still the one written then: an
  // entry without a mark (older files), an info file with its time kept (a Trash folder put back
  // from a copy) or born no later than then (its time touched by a backup); another tool's item
  // under the same name, trashed later or within the same second, is not ours. Without
  // `trashed_as`, the closest item by name, folder and time (`pick_trash_item`).
  Res<platform::trash::TrashItem> find_in_system_trash(const std::string& former_path, uint64_t at,
                                                       std::optional<int64_t> max_distance = std::nullopt,
                                                       Listing* cache = nullptr,
                                                       const std::string& trashed_as = {},
                                                       const std::string& mark = {}) const;
  // Back to the former path (never replacing anything), missing parents made. `put_at`, when
  // given, is where the former path leads now (a path through a held folder's descriptor).
  Res<void> restore_from_system_trash(const std::string& former_path, uint64_t at, Listing* cache = nullptr,
                                      const std::string& trashed_as = {}, const std::string& put_at = {},
                                      const std::string& mark = {}) const;
  // Removes the info files that a move into the trash interrupted by a crash left for the item
  // still at `former_path` (noted at `at`).
  void forget_unmoved(const std::string& former_path, uint64_t at) const;
  // Removes the item for good, then its info file; only an item within kPurgeWindowSeconds.
  Res<void> purge_from_system_trash(const std::string& former_path, uint64_t at, Listing* cache = nullptr,
                                    const std::string& trashed_as = {}, const std::string& mark = {}) const;

 private:
  std::shared_ptr<const platform::trash::SystemTrash> trash_;
};

}  // namespace tolvenar::fsops
