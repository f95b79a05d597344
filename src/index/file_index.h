// The file index: one in-memory tree per place (a folder on disk holding one or more roots),
// filled by background scans, saved to "file-index.bin" and adopted from it at start, kept current
// by folder updates, and serving folder listings, name search, entry lookups, root status and the
// content indexer's candidates. Uses fsops (root list, path rules, listing, atomic write), scope
// (exclusion rules) and base.
//
// Thread-safe. Locks, in the only order in which two are held together: `trees_mu_`, then
// `scopes_mu_` (place_scope under the trees write lock), then `cache_mu_` (listing). `roots_mu_`,
// `building_mu_`, `progress_mu_` and the listener mutex are held only briefly and alone.
// Listeners are called with no index lock held. Scans run on detached "tolvenar-index" threads
// that hold a reference to the index; create the index with `FileIndex::create`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "fsops/listing.h"
#include "fsops/records.h"
#include "fsops/roots.h"
#include "index/records.h"
#include "index/tree.h"
#include "scope/scope.h"

namespace tolvenar::index {

// Root id -> (search include, search exclude), root-relative folder texts.
using ScopeMap = std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>>;

struct ContentCandidate {
  std::string place;
  std::filesystem::path place_path;
  std::string rel;
  int64_t size = 0;
  int64_t modified_ms = 0;
};

struct IndexOptions {
  fsops::AttributeSource attribute_source = fsops::listing_attributes;
  // Replaces the folder listing (tests inject failures and pauses); none: `list_folder` with
  // `attribute_source`.
  std::function<Res<std::vector<fsops::FolderEntry>>(const std::string& place, const std::string& rel)>
      lister;
  // Logical processors to plan for; 0 asks the system (4 when it cannot tell).
  unsigned processors = 0;
};

class FileIndex : public std::enable_shared_from_this<FileIndex> {
 public:
  using ChangeListener = std::function<void(const std::string& root_id)>;
  using AddedListener = std::function<void(const std::string& root_id, const std::vector<std::string>& rels)>;
  using Folders = std::vector<std::pair<std::string, uint64_t>>;

  // `path`: the index file; none: neither loads nor saves. Reads and writes nothing here.
  static std::shared_ptr<FileIndex> create(std::optional<std::filesystem::path> path,
                                           IndexOptions options = {});

  void set_on_change(ChangeListener listener);
  void set_on_added(AddedListener listener);
  // Sets dirty, then calls the change listener once per id.
  void announce_changed(const std::vector<std::string>& root_ids);

  std::shared_ptr<const fsops::RootList> snapshot() const;
  // Follows a new root list: drops trees of vanished places, creates empty ones for new places,
  // adopts their saved trees and scans every new place.
  void sync_roots(std::shared_ptr<const fsops::RootList> list);
  std::shared_ptr<const scope::PlaceScope> place_scope(const fsops::RootList& list,
                                                       std::string_view key) const;
  // New per-root search lists; rescans the ready places whose scope changed.
  void set_scopes(const ScopeMap& scopes);

  // Writes the file when dirty. A failed write marks the index dirty again, so it is retried.
  Res<void> save();
  bool dirty() const { return dirty_.load(); }
  void mark_dirty() { dirty_.store(true); }

  // Starts a background scan of the place (returns at once; a scan of the same place and folder
  // already running covers the request).
  void scan(const std::string& key, const std::string& folder);
  // Waits until no scan thread runs (tests and benchmarks).
  void wait_scans();
  // Before the process ends: running scans stop at their next folder and leave the trees as they
  // were, no new one starts, and this returns once no scan thread runs (the statics they use
  // are destroyed after it).
  void stop_scans();

  // After the program's own file operations: re-reads the parent folders of the paths.
  void refresh_paths(const std::vector<std::filesystem::path>& paths);
  // Re-reads the listed place-relative folders from disk; without a list scans the place.
  void apply_changes(const std::string& key, const std::optional<std::vector<std::string>>& rels);
  // The place folder and its indexed folders with their times; none while scanning or not ready.
  // The place folder's own entry carries the time recorded at the last scan or adoption.
  std::optional<std::pair<std::string, Folders>> root_folders(const std::string& key) const;
  void set_folder_times(const std::string& key, const Folders& times);

  // Reads an excluded folder's contents on demand; true when something was read.
  bool load_folder(const std::string& root_id, const std::string& rel);

  std::optional<IndexPage> list_page(const std::string& root_id, const std::string& rel, SortKey sort,
                                     bool desc, uint64_t offset, uint64_t limit);
  // Name search from the trees' name indexes.
  IndexSearchResult search(std::string_view query, const SearchScope& scope, uint64_t limit) const;
  // The same answer from reading every name: the reference the indexed search is tested against.
  IndexSearchResult search_by_scan(std::string_view query, const SearchScope& scope, uint64_t limit) const;
  std::optional<IndexEntry> stat(const std::string& root_id, const std::string& rel) const;
  std::vector<std::optional<IndexEntry>> stats(const std::string& root_id,
                                               const std::vector<std::string>& rels) const;
  std::vector<RootStatus> status() const;

  // files_scan from memory: the entries below a root's folder in stored pre-order, or none when
  // the index cannot vouch for them (scanning, reading again what changed during a scan, not
  // watched, not ready, missing).
  std::optional<std::vector<fsops::ScanEntry>> entries_below(
      const std::string& root_id, const std::string& rel, std::optional<uint32_t> max_depth,
      const std::function<bool(const std::string& place_key)>& is_watched) const;

  // Files the content indexer may read; `worth_reading` judges name and size.
  std::vector<ContentCandidate> content_candidates(
      const std::function<bool(std::string_view name, uint64_t size)>& worth_reading) const;
  std::optional<std::pair<std::string, std::string>> content_scope(
      const std::string& key, std::string_view rel, const std::vector<std::string>& filter) const;

  // Tests and benchmarks: installs a ready tree under `key` as a scan would (generation kept).
  void put_tree(const std::string& key, RootTree tree);
  // Tests: the number of folder orders in the listing cache.
  size_t cached_orders() const;
  // Test and benchmark access: runs `f` with the trees read-locked.
  void with_trees(const std::function<void(const std::map<std::string, RootTree>&)>& f) const;

  const IndexOptions& options() const { return options_; }
  unsigned processors() const;

 private:
  FileIndex(std::optional<std::filesystem::path> path, IndexOptions options);

  struct Located {
    std::string key;
    const RootTree* tree = nullptr;
    uint32_t node = 0;
  };
  // REQUIRES: trees_mu_ held (shared or exclusive).
  std::optional<Located> locate_root(const fsops::RootList& list, const std::string& root_id) const;
  IndexSearchResult search_with(std::string_view query, const SearchScope& scope, uint64_t limit,
                                bool by_scan) const;
  void adopt_saved();
  void run_scan(std::string key, std::string folder, std::shared_ptr<const scope::PlaceScope> scope,
                std::shared_ptr<std::atomic<uint64_t>> progress);
  void announce_added(const std::string& key, const std::vector<std::string>& rels);
  ChangeListener change_listener() const;
  // Drops the cached orders of a place whose tree is created, dropped or replaced: a new tree
  // starts its generations afresh, so an old entry could otherwise pass for current.
  // REQUIRES: trees_mu_ held exclusively.
  void forget_cached_orders(const std::string& key);

  const std::optional<std::filesystem::path> path_;
  const IndexOptions options_;
  const std::function<Res<std::vector<fsops::FolderEntry>>(const std::string& place, const std::string& rel)>
      lister_;

  mutable std::shared_mutex trees_mu_;
  std::map<std::string, RootTree> trees_;  // guarded by trees_mu_

  mutable std::shared_mutex roots_mu_;
  std::shared_ptr<const fsops::RootList> roots_;  // guarded by roots_mu_

  mutable std::mutex building_mu_;
  std::map<std::string, std::string> building_;  // guarded by building_mu_
  int scan_threads_ = 0;                         // guarded by building_mu_
  std::atomic<bool> closing_{false};
  std::condition_variable scans_done_;

  mutable std::mutex progress_mu_;
  std::map<std::string, std::shared_ptr<std::atomic<uint64_t>>> progress_;  // guarded by progress_mu_

  mutable std::shared_mutex scopes_mu_;
  ScopeMap scopes_;  // guarded by scopes_mu_

  struct CacheEntry {
    uint64_t generation = 0;
    std::shared_ptr<const std::vector<uint32_t>> order;
  };
  using CacheKey = std::tuple<std::string, uint32_t, int, bool>;
  mutable std::mutex cache_mu_;
  std::map<CacheKey, CacheEntry> cache_;  // guarded by cache_mu_

  mutable std::mutex listeners_mu_;
  std::shared_ptr<ChangeListener> on_change_;  // guarded by listeners_mu_
  std::shared_ptr<AddedListener> on_added_;    // guarded by listeners_mu_

  std::atomic<bool> dirty_{false};
};

// Whether a folder time stored by the index differs from the disk's; a stored 0 (never recorded)
// is not taken for a change.
bool folder_time_changed(uint64_t stored_ms, uint64_t disk_ms);

// The record of one node as reached through `root_id`, `rel` relative to the root's folder.
IndexEntry entry_for_node(const RootTree& tree, uint32_t node, const std::string& root_id, std::string rel);

// The file whose content is not read (its folder is excluded, or it is a program).
bool skip_content(const RootTree& tree, uint32_t node);

// The save thread: every `interval` saves the index when dirty; stops and joins on destruction.
class IndexSaver {
 public:
  IndexSaver(std::shared_ptr<FileIndex> index, std::chrono::milliseconds interval = std::chrono::seconds(15));
  ~IndexSaver();
  IndexSaver(const IndexSaver&) = delete;
  IndexSaver& operator=(const IndexSaver&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Starts "tolvenar-index-save"; a thread that cannot start leaves the index unsaved.
std::unique_ptr<IndexSaver> spawn_index_save_thread(std::shared_ptr<FileIndex> index);

}  // namespace tolvenar::index
