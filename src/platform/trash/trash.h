// The recycle bin of the desktop: trash folders as the freedesktop.org Trash specification 1.0
// lays them out. Items of the device that holds the user's data home go to
// "$XDG_DATA_HOME/Trash"; items of other (fixed) mounts to "$topdir/.Trash/$uid" when the mount's
// ".Trash" is a real folder with the sticky bit, else to "$topdir/.Trash-$uid". Each item is
// "files/<name>" with "info/<name>.trashinfo" beside it (the former path percent-encoded, relative
// to the mount in a topdir trash, and the local deletion time). Owns the trashinfo format, the
// choice of trash folder, the move into it, listing it and moving an item back; removing an item
// for good is the caller's (it removes "files/<name>", then the info file).
// Uses the mount table and the C library; knows nothing of the application.
// Thread-safe: `SystemTrash` holds only its configuration; concurrent moves of different items
// each take their own name (O_EXCL info files, RENAME_NOREPLACE).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mounts/mounts.h"

namespace tolvenar::platform::trash {

inline constexpr std::string_view kInfoSuffix = ".trashinfo";
// Largest info file read; real ones are a few hundred bytes.
inline constexpr size_t kMaxInfoBytes = 65536;

struct TrashInfo {
  std::string path;           // decoded value of Path= (absolute, or relative to the topdir)
  int64_t deletion_time = 0;  // DeletionDate= read as local time, seconds since 1970
};

// Parses a .trashinfo file: "[Trash Info]" first, then "Path=" and "DeletionDate="
// (YYYY-MM-DDThh:mm:ss) once each; blank and "#" lines and unknown keys are skipped. Refuses a
// missing or repeated key, a bad escape, a NUL, an empty path or one with a ".." component.
// The error names what was wrong.
std::expected<TrashInfo, std::string> parse_trashinfo(std::string_view text);

// "[Trash Info]\nPath=<encoded>\nDeletionDate=<local time>\n"
std::string format_trashinfo(std::string_view path, int64_t deletion_time);

// Percent-encodes every byte but ASCII letters, digits, "-._~" and "/".
std::string percent_encode_path(std::string_view path);
// "%XX" → byte; none for "%" without two hex digits.
std::optional<std::string> percent_decode_path(std::string_view text);

// Local time as "YYYY-MM-DDThh:mm:ss", and back with the zone rules of that date.
std::string format_local_time(int64_t unix_seconds);
std::optional<int64_t> parse_local_time(std::string_view text);

// How far a deletion time read from a DeletionDate lies from `t` (both seconds since 1970). The
// date names no zone and is read in the current one, which may not be the zone it was written in
// (the zone changed, or a wall time of the hour a clock turned back): a difference of whole
// quarter hours within the span of the world's zone offsets is a change of zone, not of time.
int64_t zone_free_distance(int64_t time_deleted, int64_t t);

enum class MoveResult { kMoved, kNoTrash, kFailed };

struct MoveOutcome {
  MoveResult result = MoveResult::kFailed;
  int error = 0;           // errno of kFailed (and of kNoTrash when a folder could not be made)
  std::string trashed_as;  // "files/<name>" path of kMoved
  std::string info_mark;   // of kMoved: `info_mark` of the info file written
};

// What tells an info file apart from a later one of the same name and content (written by
// another tool within the same second): its inode and modification time in nanoseconds. Empty
// when it cannot be read.
std::string info_mark(const std::string& info_path);

// One item found in a trash folder.
struct TrashItem {
  std::string original_path;  // absolute former path
  std::string name;           // last component of original_path
  std::string deleted_from;   // the folder part of original_path
  int64_t time_deleted = 0;   // seconds since 1970
  std::string files_path;     // ".../files/<name>"
  std::string info_path;      // ".../info/<name>.trashinfo"
};

// The info files of the trash folders as one batch of operations first listed them, kept up to
// date with the batch's own moves and removals, so that a batch lists each folder once however
// many items it looks up. Items others add to a folder after it was listed are not seen.
// Thread-compatible: one per batch.
class ListingCache {
 public:
  // The sorted info file names of `info_dir`, or none when not listed yet.
  const std::vector<std::string>* names(const std::string& info_dir) const;
  void put(const std::string& info_dir, std::vector<std::string> sorted_names);
  // An info file made or removed by the batch itself.
  void note_added(const std::string& info_path);
  void note_removed(const std::string& info_path);

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> dirs_;  // few folders: a short list
};

struct TrashConfig {
  std::string data_home;  // $XDG_DATA_HOME, else $HOME/.local/share
  uint32_t uid = 0;
  // The mount table to use for each operation.
  std::function<std::shared_ptr<const mounts::MountTable>()> mounts;
  std::function<int64_t()> now_seconds;  // the deletion time written
  std::function<void()> before_move;     // tests: runs once the info file has its name
};

class SystemTrash {
 public:
  explicit SystemTrash(TrashConfig config) : config_(std::move(config)) {}

  // Moves `path` (absolute; a final link is moved, not followed) into the trash of its mount. The
  // move itself goes by `path` as given, so a path through a held folder's descriptor
  // ("/proc/self/fd/N/name") moves the entry of that very folder.
  // kNoTrash: the mount is not fixed, or no trash folder can be used or made there (read-only,
  // access denied, a ".Trash-$uid" that is a link or not the user's). kFailed: any other error.
  MoveOutcome move_to_trash(const std::string& path, ListingCache* cache = nullptr) const;

  // Items of the trash folders of the mount that holds `former_path` (only existing folders),
  // read from the info files whose names begin with `name_prefix`. Unreadable or invalid info
  // files and items without their "files/" entry are left out. An error only when a trash
  // folder's "info" exists but cannot be listed.
  std::expected<std::vector<TrashItem>, int> list_items(const std::string& former_path,
                                                        std::string_view name_prefix,
                                                        ListingCache* cache = nullptr) const;

  // The info files of a move that never happened (a crash between the info file and the move):
  // those for `former_path` written within `window` seconds of `at_seconds` (`zone_free_distance`)
  // whose "files/" entry is missing are removed. Gives how many.
  size_t drop_unmoved(const std::string& former_path, int64_t at_seconds, int64_t window) const;

  // Renames the item back to `to` (missing parents made), never replacing what is there, then
  // removes its info file. The errno of the failed step.
  std::expected<void, int> restore(const TrashItem& item, const std::string& to,
                                   ListingCache* cache = nullptr) const;

  const TrashConfig& config() const { return config_; }

 private:
  // Every readable info file for `former_path` under the name prefix, with whether its "files/"
  // entry is there.
  std::expected<void, int> visit_items(const std::string& former_path, std::string_view name_prefix,
                                       ListingCache* cache,
                                       const std::function<void(TrashItem&&, bool in_files)>& fn) const;

  struct Folder {
    std::string dir;     // the trash folder (holds files/ and info/)
    std::string topdir;  // base of relative paths; empty for the home trash (absolute paths)
  };
  std::vector<Folder> folders_for(const std::string& real_parent, const mounts::MountTable& table) const;
  std::optional<Folder> home_folder(const std::string& real_parent, const mounts::MountTable& table) const;

  TrashConfig config_;
};

// The name under "files/" of the `n`-th try (from 1) to trash an item named `name`: the name, then
// "<name>.<n>"; a name too long to take ".trashinfo" is cut to fit and always numbered.
std::string name_in_trash(std::string_view name, unsigned n);

// The resolved form of `path`: its folder's real path with the last name appended ("/" stays).
std::string real_item_path(const std::string& path);

}  // namespace tolvenar::platform::trash
