// Copying, moving and removing files and folder trees, and the `FileStamp` of a file. None of
// these checks the storage roots; callers do. Copies add the bytes they write to the process-wide
// counter `copied_bytes`, which the front end polls through `files_copy_progress`.
// Uses the platform file layer and the base layer.
// Thread-safe: the routines hold no locks; the counter is atomic. Concurrent operations on the
// same paths are not coordinated, but no routine replaces an existing target: creations use
// O_EXCL and renames RENAME_NOREPLACE.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/meta.h"
#include "skarnel/common/json.h"

namespace tolvenar::transfers {

inline constexpr uint64_t kLargeFile = 33'554'432;  // at least this size: copied in chunks
inline constexpr uint64_t kChunk = 4'194'304;       // chunk buffer, and the most one step counts

// A failure: the errno value (EEXIST for "{} already exists.") and the text to show.
struct FsError {
  int code = 0;
  std::string text;
};
template <class T>
using FsRes = std::expected<T, FsError>;

struct FileStamp {
  uint64_t size = 0;  // 0 for a folder
  uint64_t mtime_ms = 0;
};

// {"size":…,"mtimeMs":…}
void write_json(skarnel::json::Writer& w, const FileStamp& s);

// An entry named `name` in the open folder `dir` (AT_FDCWD: `name` is a path); `shown` is its
// path in messages.
struct At {
  int dir;
  std::string name;
  std::filesystem::path shown;
};

// Copies a file or a folder tree. Refuses an existing target ("{} already exists.") and a target
// inside the source folder. Symbolic links are copied as links, never followed; special files
// (FIFOs, devices, sockets) are refused. Files keep their permission bits and modification time.
// The target takes its name only when it is complete: a file is written without a name (or,
// where the file system cannot, under `temp_name_for` beside it), synced and then linked to the
// name; a folder is filled under `temp_name_for`, synced and then renamed. A process stopped on
// the way leaves nothing under the name. What was copied before a failure stays, under the
// target's name, except a partly written file, which is deleted.
FsRes<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames; never replaces an existing target ("{} already exists.") unless it is the source
// itself. Across file systems: copy_tree, then remove_path of the source.
FsRes<void> move_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file, a link (not what it points to) or a folder with everything in it.
FsRes<void> remove_path(const std::filesystem::path& path);

// The folders that copies gave new names, each synced once when the work ends (`sync`, or the
// end of the object) rather than once per copy: a paste of thousands of files into one folder
// syncs that folder once. Every file's own data is synced before it takes its name either way,
// so a stop on the way still leaves no name on a file cut short. At most `kHeld` folders are
// held open; one more syncs those first.
class FolderSyncs {
 public:
  static constexpr size_t kHeld = 64;
  FolderSyncs() = default;
  FolderSyncs(const FolderSyncs&) = delete;
  FolderSyncs& operator=(const FolderSyncs&) = delete;
  ~FolderSyncs() { sync(); }
  // The folder that holds the entry `name` of the open folder `dir`.
  void add(int dir, const std::string& name);
  void sync();

 private:
  struct Held {
    dev_t dev;
    ino_t ino;
    int fd;
  };
  std::vector<Held> held_;
};

// How many times a folder was synced for the names copies gave in it; only grows (for tests).
uint64_t folder_syncs();

// `copy_tree`, `move_path` and `remove_path` on entries of open folders, without the checks of
// the target's place: the folders are the caller's, opened where they must be, and nothing below
// them is followed, so a link swapped in cannot lead the work elsewhere. With `later`, the
// folder of the copy's new name is synced by it, else at once.
FsRes<void> copy_tree_at(const At& from, const At& to, FolderSyncs* later = nullptr);
// The refusal of a copy of a folder into itself (paths resolved), else nothing.
FsRes<void> refuse_copy_into_itself(const std::filesystem::path& from, const std::filesystem::path& to);
// A move across file systems syncs the copy's folder before the source goes.
FsRes<void> move_at(const At& from, const At& to);
FsRes<void> remove_at(const At& at);

// Size (0 for folders) and modification time of `path`, links followed.
FsRes<FileStamp> file_stamp(const std::filesystem::path& path);

// Milliseconds since 1970 of a time read from the file system; 0 when unread or before 1970.
uint64_t modified_ms(std::optional<platform::fs::Timestamp> t);

// The process-wide counter of copied bytes; only grows.
uint64_t copied_bytes();
// The command: the counter's value.
inline uint64_t files_copy_progress() { return copied_bytes(); }

inline constexpr std::string_view kPartSuffix = ".tolvenar-part";

// ".<name>.<16 hex digits>.tolvenar-part", the name cut so the whole stays within 255 bytes.
std::string temp_name_for(std::string_view name);
// Whether `name` is a temporary's: it ends in ".tolvenar-part" (never listed or watched).
bool is_temp_name(std::string_view name);

// Where the temporaries that copies (and downloads) name beside their targets are noted before
// they are made, one path a line: a process stopped mid-way leaves their names there. Removes
// what the file names that is still there (only entries named as temporaries, `is_temp_name`;
// links not followed), then empties it; from then on every such temporary is noted in it. Without a call
// nothing is noted. Meant for the start, before any copy runs.
void use_unfinished_record(const std::filesystem::path& record);
// Notes the temporary `path` (absolute) in the record.
void note_unfinished(const std::string& path);
// Gives the entry `from` of the folder `dir` (AT_FDCWD: paths) the name `to`, never replacing
// what is there (EEXIST then); errno or 0.
int rename_new(int dir, const std::string& from, const std::string& to);
// Tests: copies use named temporaries as on a file system that cannot make a file without a name.
void use_named_temporaries(bool on);

// "{} already exists." / "{} existiert bereits."
FsError already_exists(const std::filesystem::path& path);
FsError os_failure(int err);

}  // namespace tolvenar::transfers
