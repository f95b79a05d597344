/*
 * Keeps a tree of files and folders in memory for each place, answers queries about roots from
 * these trees and saves them to an optional index file. A root is a prefix inside a place, so
 * several roots can share one tree. sync_roots installs a new root list, drops and creates trees,
 * fills new ones from the saved file and then scans them. Queries take a snapshot of the list
 * first and then read the trees under trees_mu_; cache_mu_ and scopes_mu_ may be taken while
 * trees_mu_ is held. Changes set dirty_, which the IndexSaver thread turns into a write at its
 * next round.
 */
#include "index/file_index.h"

#include <algorithm>
#include <set>
#include <thread>

#include "fsops/atomic.h"
#include "fsops/paths.h"
#include "index/fold.h"
#include "index/index_file.h"
#include "index/scan.h"
#include "platform/fs/meta.h"
#include "platform/process/process.h"
#include "skarnel/common/signal_stack.h"

namespace tolvenar::index {

namespace fs = std::filesystem;

std::shared_ptr<FileIndex> FileIndex::create(std::optional<fs::path> path, IndexOptions options) {
  return std::shared_ptr<FileIndex>(new FileIndex(std::move(path), std::move(options)));
}

// roots_ starts as an empty list, not null, so a snapshot can be used before the first sync_roots.
FileIndex::FileIndex(std::optional<fs::path> path, IndexOptions options)
    : path_(std::move(path)),
      options_(std::move(options)),
      lister_(options_.lister ? options_.lister : folder_lister(options_.attribute_source)),
      roots_(std::make_shared<const fsops::RootList>()) {}

// Builds the name index before taking the lock, so readers do not wait for it. The cached orders
// go in the same exclusive section as the old tree, so none of them can be applied to the new one.
void FileIndex::put_tree(const std::string& key, RootTree tree) {
  tree.ready = true;
  if (!tree.names.on()) tree.index_names(processors());
  std::unique_lock lock(trees_mu_);
  forget_cached_orders(key);
  trees_.insert_or_assign(key, std::move(tree));
}

size_t FileIndex::cached_orders() const {
  std::lock_guard cache(cache_mu_);
  return cache_.size();
}

// The callers here hold trees_mu_ exclusively, so no reader can put an order of the old tree back
// before the tree changes.
void FileIndex::forget_cached_orders(const std::string& key) {
  std::lock_guard cache(cache_mu_);
  std::erase_if(cache_, [&](const auto& entry) { return std::get<0>(entry.first) == key; });
}

// A configured count wins; when the platform reports 0, 4 is used.
unsigned FileIndex::processors() const {
  if (options_.processors) return options_.processors;
  unsigned n = platform::process::available_processors();
  return n ? n : 4;
}

void FileIndex::set_on_change(ChangeListener listener) {
  std::lock_guard lock(listeners_mu_);
  on_change_ = std::make_shared<ChangeListener>(std::move(listener));
}

void FileIndex::set_on_added(AddedListener listener) {
  std::lock_guard lock(listeners_mu_);
  on_added_ = std::make_shared<AddedListener>(std::move(listener));
}

// Returns a copy, so the listener runs without listeners_mu_ held and may itself set a new one.
FileIndex::ChangeListener FileIndex::change_listener() const {
  std::lock_guard lock(listeners_mu_);
  return on_change_ ? *on_change_ : ChangeListener{};
}

void FileIndex::announce_changed(const std::vector<std::string>& root_ids) {
  // Set even without a listener, because the next save depends on it.
  dirty_.store(true);
  auto listener = change_listener();
  if (!listener) return;
  for (const auto& id : root_ids) listener(id);
}

// sync_roots replaces the pointer and not the list behind it, so a caller's snapshot stays
// unchanged for as long as it is held.
std::shared_ptr<const fsops::RootList> FileIndex::snapshot() const {
  std::shared_lock lock(roots_mu_);
  return roots_;
}

// f runs under the shared lock: it must not call anything that changes the trees, and must not
// keep references to them after it returns.
void FileIndex::with_trees(const std::function<void(const std::map<std::string, RootTree>&)>& f) const {
  std::shared_lock lock(trees_mu_);
  f(trees_);
}

// Merges the scopes of all roots of one place: each root's prefix is included, and its own include
// and exclude paths are joined to that prefix first, since the tree counts paths from the place.
// An unknown key gives a scope made from empty lists.
std::shared_ptr<const scope::PlaceScope> FileIndex::place_scope(const fsops::RootList& list,
                                                                std::string_view key) const {
  std::shared_lock lock(scopes_mu_);
  std::vector<std::string> inc, exc;
  for (const auto& place : list.places) {
    if (place.key != key) continue;
    for (const auto& id : place.root_ids) {
      auto loc = list.locations.find(id);
      if (loc == list.locations.end()) continue;
      const std::string& prefix = loc->second.prefix;
      inc.push_back(prefix);
      auto s = scopes_.find(id);
      if (s == scopes_.end()) continue;
      for (const auto& p : s->second.first) inc.push_back(scope::join_prefix(prefix, p));
      for (const auto& p : s->second.second) exc.push_back(scope::join_prefix(prefix, p));
    }
    break;
  }
  return std::make_shared<const scope::PlaceScope>(scope::make_scope(inc, exc, list.fold_case));
}

// The caller must hold trees_mu_ for as long as it uses the result, which points into trees_. None
// when the root is unknown, has no tree yet, or its prefix is not a folder in the tree.
std::optional<FileIndex::Located> FileIndex::locate_root(const fsops::RootList& list,
                                                         const std::string& root_id) const {
  auto loc = list.locations.find(root_id);
  if (loc == list.locations.end()) return std::nullopt;
  auto t = trees_.find(loc->second.place);
  if (t == trees_.end()) return std::nullopt;
  auto node = t->second.find(0, loc->second.prefix);
  if (!node || !t->second.nodes[*node].folder) return std::nullopt;
  return Located{t->first, &t->second, *node};
}

namespace {

bool same_folder(std::string_view a, std::string_view b) { return fsops::same_path(a, b, false); }

// The file's bytes in one read of its size (a stream would copy them twice); none when it cannot
// be read whole.
}  // namespace

// Installs the list before the trees follow, so in between a query for a new root may find no tree
// and answers with nothing.
void FileIndex::sync_roots(std::shared_ptr<const fsops::RootList> list) {
  std::shared_ptr<const fsops::RootList> previous;
  {
    std::unique_lock lock(roots_mu_);
    previous = roots_;
    roots_ = list;
  }
  std::vector<std::pair<std::string, std::string>> fresh;
  {
    std::unique_lock lock(trees_mu_);
    for (auto it = trees_.begin(); it != trees_.end();) {
      auto place = std::find_if(list->places.begin(), list->places.end(),
                                [&](const fsops::Place& p) { return p.key == it->first; });
      // A place that kept its key but now points to another folder is treated as gone: its tree is
      // erased here and made anew in the next loop.
      if (place == list->places.end() || !same_folder(place->path, it->second.path)) {
        forget_cached_orders(it->first);
        it = trees_.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& place : list->places) {
      if (trees_.contains(place.key)) continue;
      forget_cached_orders(place.key);
      auto& made = trees_.emplace(place.key, RootTree::make(place.path, place_scope(*list, place.key))).first->second;
      made.index_names(1);
      fresh.emplace_back(place.key, place.path);
    }
  }
  std::vector<std::string> changed;
  {
    std::shared_lock lock(trees_mu_);
    for (const auto& [id, loc] : list->locations) {
      auto old = previous->locations.find(id);
      // A root has moved when it is new or its place, prefix or path differs. It is announced only
      // if its tree is ready, as otherwise there is nothing to show yet.
      bool moved = old == previous->locations.end() || old->second.place != loc.place ||
                   old->second.prefix != loc.prefix || !same_folder(old->second.path, loc.path);
      auto t = trees_.find(loc.place);
      if (moved && t != trees_.end() && t->second.ready) changed.push_back(id);
    }
  }
  // Called with trees_mu_ released, because a listener may query the index.
  if (!changed.empty()) announce_changed(changed);
  if (fresh.empty()) return;
  // Before the scans, so that saved contents can answer queries while the disk is being read.
  adopt_saved();
  for (const auto& [key, path] : fresh) scan(key, path);
}

// Fills trees that are not ready from the saved file. A missing or unreadable file changes
// nothing, and the scans fill the trees alone. Reading and parsing happen before the lock is
// taken.
void FileIndex::adopt_saved() {
  if (!path_) return;
  auto bytes = read_index_bytes(*path_);
  if (!bytes) return;
  auto parsed = read_index_file(*bytes);
  if (!parsed) return;
  std::unique_lock lock(trees_mu_);
  for (auto& [key, saved] : *parsed) {
    for (auto& [k, tree] : trees_) {
      // Matched by path and not by key, so a place whose key has changed still finds its contents.
      // A ready tree is never overwritten with older data.
      if (tree.ready || !same_folder(tree.path, saved.path)) continue;
      // Scope and path come from the current root list and must survive the move below, which
      // would bring in the saved ones.
      auto scope = tree.scope;
      std::string path = tree.path;
      forget_cached_orders(k);
      tree = std::move(saved);
      tree.scope = std::move(scope);
      tree.path = std::move(path);
      tree.generation = 1;
      tree.ready = true;
      // Marks the contents as unconfirmed: entries_below refuses such a tree.
      tree.from_file = true;
      // The saved file keeps no time for the place folder; take the one it has now, which the
      // scan that follows refreshes anyway.
      if (auto meta = platform::fs::stat_path(tree.path, true))
        tree.place_modified_ms = platform::fs::ms_since_1970(meta->modified);
      // saved has been moved from, so it must not be matched with a second tree.
      break;
    }
  }
}

Res<void> FileIndex::save() {
  if (!path_) return {};
  // Cleared before the trees are read: a change that arrives during the write sets it again and is
  // picked up by the next save.
  if (!dirty_.exchange(false)) return {};
  // The trees are read under the lock; their name indexes, where they must be built for the
  // file's numbering, are built after it, so changes do not wait for that.
  std::vector<PlaceDraft> drafts;
  {
    std::shared_lock lock(trees_mu_);
    for (const auto& [key, tree] : trees_)
      if (tree.ready) drafts.push_back(draft_place(key, tree));
  }
  std::string bytes = finish_index(drafts);
  auto r = fsops::write_atomic(*path_, bytes);
  if (!r) dirty_.store(true);  // retried by the next save
  return r;
}

void FileIndex::wait_scans() {
  std::unique_lock lock(building_mu_);
  scans_done_.wait(lock, [&] { return scan_threads_ == 0; });
}

// The flag is set before the wait, so running scans can see it while this call blocks.
void FileIndex::stop_scans() {
  closing_.store(true);
  wait_scans();
}

// Reads the tree directly, so the caller must hold trees_mu_. rel is taken as given and must
// belong to root_id.
IndexEntry entry_for_node(const RootTree& tree, uint32_t node, const std::string& root_id, std::string rel) {
  const auto& d = tree.nodes[node];
  IndexEntry e;
  e.root_id = root_id;
  e.rel = std::move(rel);
  e.name = std::string(tree.name(node));
  e.folder = d.folder;
  e.size = d.size;
  e.mtime_ms = d.modified_ms;
  e.attributes = d.attributes;
  // Direct children only, capped at the largest 32-bit value.
  e.count = static_cast<uint32_t>(std::min<size_t>(tree.children[node].size(), 0xFFFFFFFFu));
  return e;
}

// Judges by the node's own name and the lowest excluded bit of its parent, so it is meant for
// nodes below the place folder.
bool skip_content(const RootTree& tree, uint32_t node) {
  return scope::skip_content_name(tree.name(node), tree.nodes[tree.nodes[node].parent].excluded & 1);
}

std::optional<IndexEntry> FileIndex::stat(const std::string& root_id, const std::string& rel) const {
  auto list = snapshot();
  std::shared_lock lock(trees_mu_);
  auto at = locate_root(*list, root_id);
  if (!at) return std::nullopt;
  auto node = at->tree->find(at->node, rel);
  if (!node) return std::nullopt;
  // rel is built from the tree, so the entry carries the stored spelling and not the caller's.
  return entry_for_node(*at->tree, *node, root_id, at->tree->rel_path(*node, at->node));
}

// The result has one slot for each path, in the same order, with none for unknown paths; an
// unknown root leaves all slots empty. A single lock covers the loop, so the entries describe the
// same state of the tree.
std::vector<std::optional<IndexEntry>> FileIndex::stats(const std::string& root_id,
                                                        const std::vector<std::string>& rels) const {
  auto list = snapshot();
  std::shared_lock lock(trees_mu_);
  std::vector<std::optional<IndexEntry>> out(rels.size());
  auto at = locate_root(*list, root_id);
  if (!at) return out;
  for (size_t i = 0; i < rels.size(); ++i)
    if (auto node = at->tree->find(at->node, rels[i]))
      out[i] = entry_for_node(*at->tree, *node, root_id, at->tree->rel_path(*node, at->node));
  return out;
}

// Copies the running builds and their progress first, each under its own lock, so that neither
// lock is held together with trees_mu_.
std::vector<RootStatus> FileIndex::status() const {
  std::set<std::string> building;
  {
    std::lock_guard lock(building_mu_);
    for (const auto& [k, v] : building_) building.insert(k);
  }
  std::map<std::string, uint64_t> progress;
  {
    std::lock_guard lock(progress_mu_);
    for (const auto& [k, v] : progress_) progress[k] = v->load();
  }
  auto list = snapshot();
  std::shared_lock lock(trees_mu_);
  std::vector<RootStatus> out;
  for (const auto& [id, loc] : list->locations) {
    auto t = trees_.find(loc.place);
    if (t == trees_.end()) continue;
    const RootTree& tree = t->second;
    RootStatus s;
    s.root_id = id;
    s.path = loc.path;
    s.ready = tree.ready;
    s.generation = tree.generation;
    if (auto top = tree.find(0, loc.prefix)) {
      // A root at the top of its place counts by running over the node array, where removed nodes
      // remain and must be skipped. Node 0 is the folder itself and is not counted.
      if (*top == 0) {
        for (uint32_t n = 1; n < tree.nodes.size(); ++n)
          if (tree.nodes[n].present) ++(tree.nodes[n].folder ? s.folders : s.files);
      } else {
        // A root further down walks only its own subtree.
        std::vector<uint32_t> stack(tree.children[*top].begin(), tree.children[*top].end());
        while (!stack.empty()) {
          uint32_t n = stack.back();
          stack.pop_back();
          ++(tree.nodes[n].folder ? s.folders : s.files);
          stack.insert(stack.end(), tree.children[n].begin(), tree.children[n].end());
        }
      }
    }
    s.building = building.contains(loc.place);
    // During a build the larger number is shown: 120 files in the tree and 300 found by the scan
    // give 300, so the count does not fall back when a scan starts over.
    if (s.building)
      if (auto p = progress.find(loc.place); p != progress.end()) s.files = std::max(s.files, p->second);
    out.push_back(std::move(s));
  }
  // locations is a std::map: already in byte order of the ids.
  return out;
}

// Lists what lies below a folder from memory. None means the index cannot answer for the disk,
// because the place is being built, unwatched, read from the saved file or being reread; an empty
// list means the folder is empty.
std::optional<std::vector<fsops::ScanEntry>> FileIndex::entries_below(
    const std::string& root_id, const std::string& rel, std::optional<uint32_t> max_depth,
    const std::function<bool(const std::string&)>& is_watched) const {
  auto list = snapshot();
  auto loc = list->locations.find(root_id);
  if (loc == list->locations.end()) return std::nullopt;
  {
    std::lock_guard lock(building_mu_);
    if (building_.contains(loc->second.place)) return std::nullopt;
  }
  if (!is_watched || !is_watched(loc->second.place)) return std::nullopt;
  std::shared_lock lock(trees_mu_);
  auto t = trees_.find(loc->second.place);
  if (t == trees_.end() || !t->second.ready || t->second.from_file || t->second.rereading > 0)
    return std::nullopt;
  const RootTree& tree = t->second;
  auto top = tree.find(0, loc->second.prefix);
  if (!top || !tree.nodes[*top].folder) return std::nullopt;
  auto folder = tree.find(*top, scope::trim_slashes(rel));
  if (!folder || !tree.nodes[*folder].folder) return std::nullopt;
  // 64 bits wide, so depth + 1 cannot wrap around when no limit is given.
  uint64_t limit = max_depth.value_or(0xFFFFFFFFu);
  std::vector<fsops::ScanEntry> out;
  std::vector<std::pair<uint32_t, uint64_t>> stack;
  auto push_children = [&](uint32_t n, uint64_t depth) {
    const auto& kids = tree.children[n];
    // Pushed in reverse, so the stack yields children in their stored order, each folder directly
    // before its contents.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, depth);
  };
  push_children(*folder, 0);
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    const auto& d = tree.nodes[n];
    fsops::ScanEntry e;
    // Relative to the root, not to the folder asked for.
    e.rel = tree.rel_path(n, *top);
    e.is_folder = d.folder;
    e.size = d.size;
    e.mtime_ms = d.modified_ms;
    e.birthtime_ms = d.created_ms;
    e.cloud = fsops::cloud_state_of(d.attributes);
    e.hidden = fsops::attrs_hidden(d.attributes);
    out.push_back(std::move(e));
    // Direct children have depth 0, so a limit of 1 lists only them and 2 adds one more level; 0
    // acts like 1. Folders that would be recalled on opening, or whose two lowest excluded bits
    // are exactly 01, are listed but not entered.
    if (d.folder && depth + 1 < limit && !(d.attributes & kAttrRecallOnOpen) && (d.excluded & 3) != 1)
      push_children(n, depth + 1);
  }
  return out;
}

// worth_reading is called under the shared lock for each remaining file, so it should be quick and
// must not change the index.
std::vector<ContentCandidate> FileIndex::content_candidates(
    const std::function<bool(std::string_view, uint64_t)>& worth_reading) const {
  std::shared_lock lock(trees_mu_);
  std::vector<ContentCandidate> out;
  for (const auto& [key, tree] : trees_) {
    // Starts at 1 because node 0 is the place folder, which has no parent for skip_content to look
    // at.
    for (uint32_t n = 1; n < tree.nodes.size(); ++n) {
      const auto& d = tree.nodes[n];
      if (!d.present || d.folder) continue;
      // The contents of these files may not be on the local disk, and reading them could trigger a
      // download.
      if (d.attributes & (kAttrOffline | kAttrRecallOnOpen | kAttrRecallOnDataAccess)) continue;
      if (skip_content(tree, n) || !worth_reading(tree.name(n), d.size)) continue;
      out.push_back({key, tree.path, tree.rel_path(n, 0), static_cast<int64_t>(d.size),
                     static_cast<int64_t>(d.modified_ms)});
    }
  }
  return out;
}

// Finds the root that a file of a place is reported under, with its path relative to that root.
// The longest prefix wins: for "docs/a.txt", a root at "docs" (length 4) beats one at "" (length
// 0). Equal prefixes go to the smaller id, so the answer does not depend on the order of root_ids.
std::optional<std::pair<std::string, std::string>> FileIndex::content_scope(
    const std::string& key, std::string_view rel, const std::vector<std::string>& filter) const {
  auto list = snapshot();
  auto place = std::find_if(list->places.begin(), list->places.end(),
                            [&](const fsops::Place& p) { return p.key == key; });
  if (place == list->places.end()) return std::nullopt;
  std::optional<std::pair<std::string, std::string>> best;
  size_t best_len = 0;
  for (const auto& id : place->root_ids) {
    // An empty filter admits all roots.
    if (!filter.empty() && std::find(filter.begin(), filter.end(), id) == filter.end()) continue;
    auto loc = list->locations.find(id);
    if (loc == list->locations.end()) continue;
    auto rest = scope::strip_root_prefix(loc->second.prefix, rel, list->fold_case);
    if (!rest) continue;
    size_t len = loc->second.prefix.size();
    if (!best || len > best_len || (len == best_len && id < best->first)) {
      best = std::make_pair(id, std::move(*rest));
      best_len = len;
    }
  }
  return best;
}

struct IndexSaver::State {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::thread thread;
};

IndexSaver::IndexSaver(std::shared_ptr<FileIndex> index, std::chrono::milliseconds interval)
    : state_(std::make_shared<State>()) {
  // Captures the state and the index instead of this, so both stay alive until the thread ends.
  state_->thread = std::thread([st = state_, index = std::move(index), interval] {
    skarnel::install_signal_stack();
    name_this_thread("tolvenar-index-save");
    std::unique_lock lock(st->mu);
    // True only once stop is set, which ends the loop; a timeout gives false and leads to a save.
    while (!st->cv.wait_for(lock, interval, [&] { return st->stop; })) {
      // Released during the write, so the destructor can set stop meanwhile; its join still waits
      // for that write to finish.
      lock.unlock();
      (void)index->save();  // a failure keeps the index dirty for the next round
      lock.lock();
    }
  });
}

// Ends the thread without a last save: changes since the last round reach the disk only if the
// owner calls save.
IndexSaver::~IndexSaver() {
  {
    std::lock_guard lock(state_->mu);
    // Set under the lock, so the thread cannot miss it between checking stop and going to sleep.
    state_->stop = true;
  }
  state_->cv.notify_all();
  if (state_->thread.joinable()) state_->thread.join();
}

// Returns null when no thread can be started; the index then works on without periodic saves.
std::unique_ptr<IndexSaver> spawn_index_save_thread(std::shared_ptr<FileIndex> index) {
  try {
    return std::make_unique<IndexSaver>(std::move(index));
  } catch (const std::system_error&) {
    return nullptr;
  }
}

}  // namespace tolvenar::index
