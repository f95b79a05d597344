// The program's own trash index: the front end's item id -> the trashed item's former path, its
// members and the moment of the move, kept in "trash-index.json" in the data folder so that
// batches can restore or purge an item later and the front end can list what it trashed.
// File grammar: one compact JSON object {id: {"path": text, "members": [text…], "at": u64}…};
// every entry needs all three keys once, other keys are skipped, a repeated id or key makes the
// file invalid.
// Inside a batch each change is first appended to "trash-index.journal" beside the file (one
// JSON line {"put": id, "entry": {…}} or {"del": id}, synced before the change returns) and the
// whole file is written at most once per interval, which empties the journal; loading replays
// the journal over the file (a torn last line is dropped, a damaged one skipped and the journal
// kept aside) and folds it in.
// Thread-safe: one mutex over the map; insert and remove hold it through their save, so saves
// never overlap and the file always shows a state the map has had.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/emitter.h"
#include "fsops/batch_records.h"

namespace tolvenar::fsops {

using TrashMap = std::map<std::string, TrashEntry>;

// Reads the index file's text; the error names what was wrong.
skarnel::json::Result<TrashMap> parse_trash_index(std::string_view text);
// The entries still readable in a damaged index text: each member of the outer object that is
// whole on its own; a repeated id keeps its first entry.
TrashMap salvage_trash_index(std::string_view text);
// The compact JSON object; fails only for a text that is not UTF-8.
skarnel::json::Result<std::string> serialize_trash_index(const TrashMap& map);
void write_json(skarnel::json::Writer& w, const TrashMap& map);

// Receives one log line (level, message).
using LogFn = std::function<void(std::string_view level, std::string_view message)>;

class TrashIndex {
 public:
  // Inside a batch the file is written at most once per this interval, and when the batch ends;
  // between two writes every change is in the journal.
  static constexpr std::chrono::milliseconds kBatchSaveInterval{1000};

  // Reads `file` once. A missing file gives an empty index silently; a file that exists but
  // cannot be read or parsed is renamed "<name>.defekt-<ms>" (warn line "[ablage] Papierkorb-Index
  // unlesbar, beiseitegelegt: <new name>") and the index starts with the entries still readable
  // in it (`salvage_trash_index`).
  // REQUIRES: `clock` outlives the index.
  static std::shared_ptr<TrashIndex> load(std::filesystem::path file, const LogFn& log = {},
                                          const Clock& clock = Clock::system());

  // Puts the entry under `id` (replacing an older one) and saves.
  void insert(const std::string& id, TrashEntry entry);
  // Puts the entry back only when `id` has none now; saves when it did.
  bool insert_if_absent(const std::string& id, TrashEntry entry);
  // Takes the entry out; saves only when there was one.
  std::optional<TrashEntry> remove(const std::string& id);
  std::optional<TrashEntry> lookup(const std::string& id) const;
  // A copy of the whole map.
  TrashMap entries() const;

  // Inside a batch: notes in the journal, without changing the map, that `id` is about to name
  // `entry`, so that a crash between the move into the trash and `insert` still leaves the item
  // its entry. `settle` writes the id's actual state again (after a move that failed).
  void expect(const std::string& id, const TrashEntry& entry);
  void settle(const std::string& id);

  // While a batch is open, changes are saved at most every kBatchSaveInterval; the last batch to
  // end saves what is left. Batches may overlap.
  void begin_batch();
  void end_batch();

  // The entries noted before a move that the crash of the last process kept from happening (the
  // item still in place), dropped at load: the trash may hold their info files.
  const std::vector<TrashEntry>& unmoved() const { return unmoved_; }

  const std::filesystem::path& file() const { return file_; }
  const std::filesystem::path& journal() const { return journal_; }

  ~TrashIndex();

 private:
  TrashIndex(std::filesystem::path file, TrashMap map, const Clock& clock);
  // REQUIRES: mu_ held. `line`: the change as a journal line.
  void changed(std::unique_lock<std::mutex>& held, const std::string& line);
  void save(std::unique_lock<std::mutex>& held);
  // Appends to the journal, synced when `sync`; false when it could not.
  bool append(std::unique_lock<std::mutex>& held, const std::string& line, bool sync);

  const std::filesystem::path file_;     // set once
  const std::filesystem::path journal_;  // set once
  const Clock& clock_;
  std::vector<TrashEntry> unmoved_;  // set once at load
  int journal_fd_ = -1;              // guarded by mu_; opened at the first append
  bool journal_empty_ = true;        // guarded by mu_
  bool journal_torn_ = false;        // guarded by mu_; its last line lacks the line feed
  bool journal_held_ = false;        // set at load: damaged lines could not be kept aside

  mutable std::mutex mu_;
  TrashMap map_;                                     // guarded by mu_
  int open_batches_ = 0;                             // guarded by mu_
  bool dirty_ = false;                               // guarded by mu_
  std::chrono::steady_clock::time_point last_save_;  // guarded by mu_
};

// Opens a batch on construction and ends it on destruction.
class TrashBatch {
 public:
  explicit TrashBatch(TrashIndex& index) : index_(index) { index_.begin_batch(); }
  ~TrashBatch() { index_.end_batch(); }
  TrashBatch(const TrashBatch&) = delete;
  TrashBatch& operator=(const TrashBatch&) = delete;

 private:
  TrashIndex& index_;
};

}  // namespace tolvenar::fsops
