// The front end's state store in the data folder: "state.json" (the whole state), the append-only
// "state.journal" (JSON lines with "seq"), hourly snapshots "backups/state-<secs>.json" (24 kept),
// kept backups "backups/vorher-<secs>-<reason>" (5 kept), the restore marker
// "wiederherstellen.txt", and what a load or compaction keeps aside when they do not read:
// "state.json.unlesbar-<secs>" and "state.journal.unlesbar-<secs>". Owns those files and the state
// commands. Uses the base layer, the JSON layer, the application log, the atomic write of fsops
// and zlib.
//
// Thread-safe: every command except `state_kept` runs its file work under the journal lock; the
// backup lock and the state lock are taken inside it, one at a time. Every whole-file write goes
// through `fsops::write_atomic`; only the journal is appended to in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/emitter.h"
#include "base/text.h"
#include "statefile/body.h"

namespace tolvenar::statefile {

inline constexpr size_t kSnapshotsKept = 24;
inline constexpr size_t kBackupsKept = 5;
inline constexpr int64_t kSnapshotEverySeconds = 3600;
inline constexpr std::string_view kMarkerName = "wiederherstellen.txt";
// Where an unreadable marker is moved, so that it no longer blocks saves.
inline constexpr std::string_view kUnreadableMarkerName = "wiederherstellen.unlesbar.txt";

// What the store last saw of "state.journal": an append reads the whole journal again only when
// it changed behind the store's back.
struct JournalStamp {
  bool exists = false;
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t ctime_ns = 0;
  bool operator==(const JournalStamp&) const = default;
};

struct StateStore {
  // REQUIRES: `clock` outlives the store.
  explicit StateStore(std::filesystem::path data_dir, const Clock& wall = Clock::system())
      : dir(std::move(data_dir)), clock(wall) {}

  // Set once at construction.
  const std::filesystem::path dir;
  const Clock& clock;

  std::mutex journal_mu;                     // held for the file work of every command but state_kept
  std::optional<JournalStamp> journal_seen;  // guarded by journal_mu; none: unknown
  std::mutex backup_mu;
  std::optional<int64_t> last_snapshot_ms;  // guarded by backup_mu
  std::mutex state_mu;
  bool from_snapshot = false;  // guarded by state_mu: the last load answered a snapshot
  // guarded by state_mu: the line `state_journal` ends with after the last load replaced a
  // damaged or missing base ({"zustandErsetzt": ...}); empty when it did not
  std::string load_note;
};

// The format a newer version wrote at the start of a snapshot's text ({"format":N…, N above 1).
std::optional<int64_t> newer_format(std::string_view head);
// Whether the page reads the snapshot's envelope: format 1 with a state of version 2 or 3, or
// such a state alone.
bool page_readable(std::string_view text);

// Commands. Errors are the message texts the front end sees. `state_save` and `state_append`
// refuse while "state.json" is of a newer format.
Res<void> state_save(StateStore& store, const RawBody& body, const Headers& headers);
Res<void> state_append(StateStore& store, const RawBody& body);
// What the page says of a state it could not use, loading again.
struct Refusal {
  std::string why;    // for the log
  bool keep = false;  // leave "state.json" and its journal where they are (a newer version's)
};
// The state's bytes (gzip member when `gzip` is true and there are bytes); empty when none.
// `refused`: the page could not use the last answer, which is then handled as a "state.json"
// this side cannot read (moved aside unless kept); the answer is the newest kept copy the page
// can read, or of someone's work, with the note of `state_journal`.
std::string state_load(StateStore& store, std::optional<bool> gzip, const std::optional<Refusal>& refused = {});
std::string state_journal(StateStore& store);

Res<std::optional<std::string>> state_keep(StateStore& store, std::string_view reason,
                                           const std::optional<std::string>& account);
std::optional<uint64_t> state_kept(StateStore& store, std::string_view account);
Res<bool> state_restore_kept(StateStore& store, std::string_view account);
uint64_t state_forget(StateStore& store, std::string_view account);

// Helpers shared by the store's parts, exposed for tests.
std::vector<std::filesystem::path> list_snapshots(const std::filesystem::path& dir);
std::vector<std::filesystem::path> list_backups(const std::filesystem::path& dir);
struct KeptBackup {
  std::string name;
  uint64_t seconds = 0;
};
std::optional<KeptBackup> newest_kept(const std::filesystem::path& dir, std::string_view account);
// The reason as it appears in a backup folder's name: ASCII letters, digits and "-", at most 40.
std::string reduce_reason(std::string_view reason);
// A marker's text names a backup only as one component starting "vorher-".
bool is_backup_name(std::string_view name);
// The journal without a last line that lacks its line feed (a write that never finished).
std::string_view complete_lines(std::string_view journal);
// The length of the longest prefix of whole lines that is valid UTF-8.
size_t whole_lines_before_damage(std::string_view journal);
// The line `state_journal` ends its answer with after it set a damaged journal aside: a JSON
// object without "seq", so the front end's replay stops there and counts the journal damaged.
std::string damage_note(std::string_view aside_name);
// False only for the front end's sample state before anyone's first choice (or after a
// sign-out): mode "demo" and not signed in. Such a state is no copy of anyone's work.
bool holds_work(std::string_view text);
// One gzip member (deflate level 1, no name, MTIME 0, OS 255).
std::string gzip_fast(std::string_view bytes);

}  // namespace tolvenar::statefile
