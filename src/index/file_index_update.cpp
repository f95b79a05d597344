// Scans, folder updates, scope changes and on-demand loads of the file index.
#include <algorithm>
#include <cerrno>
#include <functional>
#include <thread>
#include <unordered_map>

#include "fsops/paths.h"
#include "index/file_index.h"
#include "index/fold.h"
#include "index/scan.h"
#include "platform/fs/meta.h"
#include "skarnel/common/signal_stack.h"

namespace tolvenar::index {

namespace fs = std::filesystem;

namespace {

// Tells whether a tree or a running build still belongs to the folder a scan was started for.
// Callers hold a key whose folder may have changed meanwhile, so the key alone is not enough.
bool same_folder(std::string_view a, std::string_view b) { return fsops::same_path(a, b, false); }

// "a/b/c" gives "a/b", and "a" gives the empty text, which stands for the place itself. Walking
// upward with it therefore ends at the place.
std::string parent_text(std::string_view p) {
  auto cut = p.rfind('/');
  return cut == std::string_view::npos ? std::string() : std::string(p.substr(0, cut));
}

// A failed stat counts as no folder, so a path that cannot be examined sends a change request up
// to its parent.
bool is_real_folder(const fs::path& p) {
  auto meta = platform::fs::stat_path(p, false);
  return meta && meta->is_folder();
}

// An empty `rel` is handled apart because appending an empty path would add a trailing slash, and
// the text of the result is used as a lookup key.
fs::path place_join(const std::string& folder, const std::string& rel) {
  return rel.empty() ? fs::path(folder) : fs::path(folder) / rel;
}

// The same folder as node `n`: a folder of the same name whose birth time, device or inode
// differs is another one (moved in over it), whose content must be read anew.
bool same_identity(const RootTree& tree, uint32_t n, const fsops::FolderEntry& e) {
  // Files need no identity check: a file replaced under the same name just gets its new size,
  // times and attributes, as nothing hangs below it.
  if (!e.is_folder) return true;
  const auto& d = tree.nodes[n];
  // A birth time of 0 on either side means unknown and proves nothing; only two known, different
  // times settle it here.
  if (d.created_ms != 0 && e.created_ms != 0 && d.created_ms != e.created_ms) return false;
  auto id = tree.folder_ids.find(n);
  // Without an inode in the entry, or without an id stored for the node, the folder is taken as
  // the same. Otherwise device and inode must both match.
  return e.inode == 0 || id == tree.folder_ids.end() || id->second == FolderId{e.device, e.inode};
}

// The folder node a change request lands on: its nearest ancestor that is a folder on disk and
// in the tree (0, the place, at the least).
uint32_t request_folder(const RootTree& tree, std::string path,
                        const std::function<bool(const fs::path&)>& real) {
  // Each turn returns or shortens the path, so the loop ends at the place at the latest. Example:
  // for "a/b/c" with c gone from disk and b not yet in the tree, it tries "a/b", then lands on
  // "a", whose listing brings in b as a new folder.
  for (;;) {
    while (!path.empty() && !real(place_join(tree.path, path))) path = parent_text(path);
    auto n = tree.find(0, path);
    if (n && tree.nodes[*n].folder) return *n;
    if (path.empty()) return 0;
    path = parent_text(path);
  }
}

}  // namespace

// Folders changed during one scan that are read again one by one; past it the place is scanned again.
constexpr size_t kChangedInScanLimit = 4096;

// Books the build, tells the change listener and leaves the reading to `run_scan` on a detached
// thread, so it returns before the tree is renewed. It takes `trees_mu_` itself and must not be
// called with that lock held.
void FileIndex::scan(const std::string& key, const std::string& folder) {
  {
    std::lock_guard lock(building_mu_);
    if (closing_.load()) return;
    auto it = building_.find(key);
    // A second request for the same folder is dropped while the first is being read. A different
    // folder under the same key takes over the entry, and the older run then leaves that entry
    // alone.
    if (it != building_.end() && same_folder(it->second, folder)) return;
    building_[key] = folder;
  }
  auto list = snapshot();
  // The scope is fixed here for the whole scan. `run_scan` compares it with the one in force at
  // the end and scans again if they differ.
  auto sc = [&] {
    std::shared_lock lock(trees_mu_);  // keeps the lock order trees -> scopes
    return place_scope(*list, key);
  }();
  auto progress = std::make_shared<std::atomic<uint64_t>>(0);
  {
    std::lock_guard lock(progress_mu_);
    progress_[key] = progress;
  }
  for (const auto& place : list->places) {
    if (place.key != key) continue;
    // Picks one root to announce: the one with the shortest prefix, and the smaller id on a tie.
    // With prefixes "docs/a" and "docs", the root at "docs" is told.
    const std::string* best = nullptr;
    size_t best_len = 0;
    for (const auto& id : place.root_ids) {
      auto loc = list->locations.find(id);
      if (loc == list->locations.end()) continue;
      size_t len = loc->second.prefix.size();
      if (!best || len < best_len || (len == best_len && id < *best)) {
        best = &loc->first;
        best_len = len;
      }
    }
    if (best)
      if (auto listener = change_listener()) listener(*best);
    break;
  }
  {
    std::lock_guard lock(building_mu_);
    // Counted before the thread exists, so a scan that has been booked but has not yet run is
    // already seen by whoever waits for the count.
    ++scan_threads_;
  }
  // The detached thread holds its own reference, which keeps the index alive until `run_scan` has
  // returned.
  auto self = shared_from_this();
  try {
    std::thread([self, key, folder, sc, progress] {
      skarnel::install_signal_stack();
      name_this_thread("tolvenar-index");
      enter_background_mode();
      self->run_scan(key, folder, sc, progress);
    }).detach();
  } catch (const std::system_error&) {
    // No thread was started, so the booking is undone. A leftover `building_` entry would make
    // every later scan of this folder return at once.
    std::lock_guard lock(building_mu_);
    building_.erase(key);
    --scan_threads_;
    scans_done_.notify_all();
  }
}

void FileIndex::run_scan(std::string key, std::string folder, std::shared_ptr<const scope::PlaceScope> sc,
                         std::shared_ptr<std::atomic<uint64_t>> progress) {
  {
    std::unique_lock lock(trees_mu_);
    // While `scans` is above 0, `apply_changes` also notes the folders it changed, because this
    // scan may have read them before the change.
    if (auto t = trees_.find(key); t != trees_.end() && same_folder(t->second.path, folder)) ++t->second.scans;
  }
  // Stopped at exit: the folders not yet read fail, and the cut tree is dropped below.
  const Lister lister = [this](const std::string& place, const std::string& rel) {
    if (closing_.load(std::memory_order_relaxed)) return Res<std::vector<fsops::FolderEntry>>(fail("closing"));
    return lister_(place, rel);
  };
  // Runs without `trees_mu_`, so searches and updates go on against the old tree while the disk is
  // read.
  auto result = scan_tree(folder, lister, sc, *progress, processors());
  // Only "not found" empties a place; any other failure keeps what the index holds.
  bool missing = false;
  if (!result) {
    auto meta = platform::fs::stat_path(folder, true);
    // ENOENT, ENOTDIR or something other than a folder at the path means the place is gone. A
    // permission error, or a failed scan of a folder that still exists, leaves `missing` false.
    missing = !meta ? (meta.error() == ENOENT || meta.error() == ENOTDIR) : !meta->is_folder();
  }
  {
    // Released before the result is put in place: the follow-up `scan` further down would
    // otherwise find its own folder listed as being built and do nothing.
    std::lock_guard lock(building_mu_);
    auto it = building_.find(key);
    if (it != building_.end() && same_folder(it->second, folder)) building_.erase(it);
  }
  {
    std::lock_guard lock(progress_mu_);
    auto it = progress_.find(key);
    // Compared by pointer, since a newer scan of the same key may have put its own counter there.
    if (it != progress_.end() && it->second == progress) progress_.erase(it);
  }
  // Each way out of this function must run this once, or `scan_threads_` never comes back to 0.
  auto finish = [&] {
    std::lock_guard lock(building_mu_);
    --scan_threads_;
    scans_done_.notify_all();
  };
  std::vector<std::string> added;
  std::optional<uint64_t> added_against;  // the generation `added` was found against
  if (result) {
    // The comparison with the old tree is long for a large place: under the read lock only.
    std::shared_lock lock(trees_mu_);
    auto t = trees_.find(key);
    if (t != trees_.end() && same_folder(t->second.path, folder) && t->second.ready) {
      added = added_files(t->second, *result, 5000);
      // Remembered because the lock is let go after this block. If the tree has moved on by the
      // time the write lock is held, the comparison is made again.
      added_against = t->second.generation;
    }
  }
  RootTree replaced;  // freed after the write lock
  bool announce = true;
  // Folders changed while the disk was read, which the result may not show: read again.
  std::vector<std::string> redo;
  bool redo_all = false;
  bool reread = false;
  // A scan cut short by closing ends here, before its partial result can replace a good tree.
  if (closing_.load()) return finish();
  {
    std::unique_lock lock(trees_mu_);
    auto t = trees_.find(key);
    // The place was dropped or now points to another folder while the disk was read, so the result
    // belongs to nothing and is thrown away.
    if (t == trees_.end() || !same_folder(t->second.path, folder)) {
      lock.unlock();
      finish();
      return;
    }
    RootTree& old = t->second;
    // The tree may have been put in place after the count was raised at the start, with `scans`
    // still 0. The lower bound keeps it from becoming -1.
    const int scans_left = std::max(old.scans - 1, 0);
    if (result) {  // a place found gone leaves nothing to read again
      redo = old.changed_in_scan;
      redo_all = old.changed_in_scan_overflow;
      reread = redo_all || !redo.empty();
    }
    // Hands the bookkeeping to whichever tree stays. Another scan still under way may have missed
    // the same changes, so the list is kept for it; the last scan to finish clears it. `rereading`
    // goes up here and comes down once the follow-up has been made or started.
    auto carry_scans = [&](RootTree& tree) {
      tree.scans = scans_left;
      tree.rereading = old.rereading + (reread ? 1 : 0);
      if (scans_left > 0) {
        tree.changed_in_scan = old.changed_in_scan;
        tree.changed_in_scan_overflow = old.changed_in_scan_overflow;
      } else {
        tree.changed_in_scan.clear();
        tree.changed_in_scan_overflow = false;
      }
    };
    if (!result && !missing) {
      carry_scans(old);  // the old tree stays, with the changes made meanwhile
      // A failed scan changes no content, so it is announced only when it makes the place ready
      // for the first time.
      announce = !old.ready;
      old.ready = true;
    } else if (!result) {
      forget_cached_orders(key);
      RootTree empty = RootTree::make(folder, sc);
      empty.index_names(1);
      // The generation continues from the old tree instead of starting over, so that
      // `apply_changes` can tell the tree was replaced between its read and its write.
      empty.generation = old.generation + 1;
      empty.ready = true;
      carry_scans(empty);
      old = std::move(empty);
    } else {
      forget_cached_orders(key);
      result->generation = old.generation + 1;
      // In a first load every file would count as new, so nothing is reported as added. Otherwise
      // a list found against generation 7 is built again if the tree is now at 8.
      if (!old.ready)
        added.clear();
      else if (added_against != old.generation)
        added = added_files(old, *result, 5000);
      result->ready = true;
      carry_scans(*result);
      replaced = std::move(old);
      old = std::move(*result);
    }
  }
  auto list = snapshot();
  auto now_scope = [&] {
    std::shared_lock lock(trees_mu_);
    return place_scope(*list, key);
  }();
  // A changed scope or an overflowed change list calls for the whole place again; a short list
  // needs only those folders. Both calls take `trees_mu_` themselves, so they come after the write
  // lock is gone.
  if (!(*now_scope == *sc) || redo_all)
    scan(key, folder);
  else if (!redo.empty())
    apply_changes(key, std::optional(std::move(redo)));
  if (reread) {
    // Read again, or a new scan under way (which answers from disk meanwhile).
    std::unique_lock lock(trees_mu_);
    if (auto t = trees_.find(key); t != trees_.end() && t->second.rereading > 0) --t->second.rereading;
  }
  if (!added.empty()) announce_added(key, added);
  if (announce) {
    auto fresh = snapshot();
    std::vector<std::string> ids;
    for (const auto& place : fresh->places) {
      if (place.key != key) continue;
      for (const auto& id : place.root_ids)
        if (fresh->locations.contains(id)) ids.push_back(id);
      break;
    }
    announce_changed(ids);
  }
  finish();
}

// Gives each added path to one root, the deepest that holds it, and calls the listener once per
// root with paths relative to that root.
void FileIndex::announce_added(const std::string& key, const std::vector<std::string>& rels) {
  std::shared_ptr<AddedListener> listener;
  {
    std::lock_guard lock(listeners_mu_);
    // Copied under the lock and called after it, so a listener that takes a while does not hold up
    // others needing this lock.
    listener = on_added_;
  }
  if (!listener || !*listener) return;
  auto list = snapshot();
  std::vector<std::pair<std::string, std::string>> pairs;  // (id, prefix)
  for (const auto& place : list->places) {
    if (place.key != key) continue;
    for (const auto& id : place.root_ids)
      if (auto loc = list->locations.find(id); loc != list->locations.end())
        pairs.emplace_back(id, loc->second.prefix);
    break;
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> per_root;
  for (const auto& p : rels) {
    // Example: with prefixes "" and "docs", the path "docs/a/x.txt" matches both. "docs" is longer
    // and wins, and `rest` becomes "a/x.txt".
    int winner = -1;
    size_t best = 0;
    std::string rest;
    for (size_t i = 0; i < pairs.size(); ++i) {
      const std::string& prefix = pairs[i].second;
      std::optional<std::string> remainder;
      if (prefix.empty()) {
        remainder = p;
      } else if (fsops::names_equal(list->fold_case, prefix, p)) {
        // The root is the added path itself, so nothing remains of it and the root gets an empty
        // text.
        remainder = std::string();
      } else if (p.size() > prefix.size() && p[prefix.size()] == '/' &&
                 fsops::names_equal(list->fold_case, prefix, std::string_view(p).substr(0, prefix.size()))) {
        // The slash after the prefix is required, so that "docs" does not claim "docs2/x.txt".
        remainder = p.substr(prefix.size() + 1);
      }
      // On equal length the later root wins, because the test is `>=`.
      if (remainder && (winner < 0 || prefix.size() >= best)) {
        winner = static_cast<int>(i);
        best = prefix.size();
        rest = std::move(*remainder);
      }
    }
    if (winner < 0) continue;
    const std::string& id = pairs[winner].first;
    auto it = std::find_if(per_root.begin(), per_root.end(), [&](const auto& e) { return e.first == id; });
    if (it == per_root.end()) {
      per_root.emplace_back(id, std::vector<std::string>{});
      it = per_root.end() - 1;
    }
    it->second.push_back(std::move(rest));
  }
  for (const auto& [id, paths] : per_root) (*listener)(id, paths);
}

// Turns full paths into their parent folders relative to the place, grouped by place, and passes
// them to `apply_changes`. Paths outside all places are skipped.
void FileIndex::refresh_paths(const std::vector<fs::path>& paths) {
  auto list = snapshot();
  std::vector<std::pair<std::string, std::vector<std::string>>> per_place;
  for (const auto& path : paths) {
    const fsops::Place* place = nullptr;
    for (const auto& p : list->places)
      if (fsops::path_is_within(path.native(), p.path, {false, list->fold_case})) {
        place = &p;
        break;
      }
    if (!place) continue;
    auto comps = fsops::path_components(path.native(), false);
    auto base = fsops::path_components(place->path, false);
    // The place's own path has no parent folder inside the place, so it is left out.
    if (comps.size() <= base.size()) continue;
    std::string folder;
    // Stops before the last component, which leaves the parent. In the place "/srv/x", the path
    // "/srv/x/a/b.txt" gives "a" and "/srv/x/b.txt" gives the empty text, the place itself.
    for (size_t i = base.size(); i + 1 < comps.size(); ++i) {
      if (!folder.empty()) folder.push_back('/');
      folder += comps[i];
    }
    auto it = std::find_if(per_place.begin(), per_place.end(),
                           [&](const auto& e) { return e.first == place->key; });
    if (it == per_place.end()) {
      per_place.emplace_back(place->key, std::vector<std::string>{});
      it = per_place.end() - 1;
    }
    // Many changed files in one folder lead to a single listing of it.
    if (std::find(it->second.begin(), it->second.end(), folder) == it->second.end())
      it->second.push_back(folder);
  }
  for (const auto& [key, rels] : per_place) apply_changes(key, rels);
}

// Without a list the whole place is scanned in the background. With one, each named folder is
// listed and compared with its children in the tree; only new, replaced or newly readable
// subfolders are read deeper.
void FileIndex::apply_changes(const std::string& key, const std::optional<std::vector<std::string>>& rels) {
  if (!rels) {
    // Copied out so that the lock is released before `scan`, which takes it again.
    std::string folder;
    {
      std::shared_lock lock(trees_mu_);
      auto t = trees_.find(key);
      if (t == trees_.end()) return;
      folder = t->second.path;
    }
    scan(key, folder);
    return;
  }
  auto list = snapshot();
  const bool fold = list->fold_case;
  std::vector<std::pair<std::string, std::string>> roots;  // (id, prefix)
  for (const auto& place : list->places) {
    if (place.key != key) continue;
    for (const auto& id : place.root_ids)
      if (auto loc = list->locations.find(id); loc != list->locations.end())
        roots.emplace_back(id, loc->second.prefix);
    break;
  }
  // True only when the request lies above the root: "a" is above "a/b", while "a/b" is not above
  // itself. The empty request is above each root that has a prefix.
  auto strict_ancestor = [&](std::string_view req, std::string_view prefix) {
    req = scope::trim_slashes(req);
    if (req.empty()) return !prefix.empty();
    return prefix.size() > req.size() && prefix[req.size()] == '/' &&
           fsops::names_equal(fold, req, prefix.substr(0, req.size()));
  };
  // The disk is read first under the read lock, so name searches go on meanwhile; the write lock
  // only applies what was read (anything the tree no longer matches is listed again).
  Listings ahead;
  uint64_t read_at = 0;  // the tree's generation when the disk was read
  // Each path is examined once, and the answer is reused in the write phase so that a request
  // lands on the same folder there.
  std::unordered_map<std::string, bool> real_folders;
  auto real_ahead = [&](const fs::path& p) {
    auto [it, fresh] = real_folders.try_emplace(p.native(), false);
    if (fresh) it->second = is_real_folder(p);
    return it->second;
  };
  {
    std::shared_lock lock(trees_mu_);
    auto t = trees_.find(key);
    if (t == trees_.end()) return;
    const RootTree& tree = t->second;
    read_at = tree.generation;
    for (const auto& raw : *rels) {
      uint32_t folder = request_folder(tree, std::string(scope::trim_slashes(raw)), real_ahead);
      // Bit 1 marks an excluded folder and bit 2 one that `load_folder` has read anyway. The value
      // 1 thus means excluded and not loaded, whose content is not followed.
      if ((tree.nodes[folder].excluded & 3) == 1) continue;
      const std::string rel = tree.rel_path(folder, 0);
      const std::string abs = place_join(tree.path, rel);
      if (ahead.contains(abs)) continue;
      auto listed = lister_(tree.path, rel);
      if (listed)
        for (const auto& e : *listed) {
          if (!e.is_folder) continue;
          auto c = tree.child_named(folder, e.name);
          // A subfolder the tree already knows keeps its content, so only new or replaced ones
          // have their subtree read ahead.
          if (c && tree.nodes[*c].folder && same_identity(tree, *c, e)) continue;
          prelist_subtree(tree, folder, e, lister_, ahead);
        }
      ahead.insert_or_assign(abs, std::move(listed));
    }
  }
  const Lister read = listing_from(ahead, lister_);
  auto real = [&](const fs::path& p) {
    auto it = real_folders.find(p.native());
    return it != real_folders.end() ? it->second : is_real_folder(p);
  };
  std::vector<std::string> report;
  {
    std::unique_lock lock(trees_mu_);
    auto t = trees_.find(key);
    if (t == trees_.end()) return;
    RootTree& tree = t->second;
    // Another update came in between: what was read may be older than the tree, so read again.
    if (tree.generation != read_at) {
      ahead.clear();
      real_folders.clear();
    }
    // The outer optional is empty when no request lies above the root. The inner one holds the
    // root's node before the update, or nothing if it had no folder then. It is filled before any
    // node changes, for the comparison at the end.
    std::vector<std::optional<std::optional<uint32_t>>> before(roots.size());
    for (size_t i = 0; i < roots.size(); ++i)
      for (const auto& r : *rels)
        if (strict_ancestor(r, roots[i].second)) {
          auto n = tree.find(0, roots[i].second);
          before[i] = (n && tree.nodes[*n].folder) ? n : std::nullopt;
          break;
        }
    std::vector<std::string> changed_requests;
    for (const auto& raw : *rels) {
      uint32_t folder = request_folder(tree, std::string(scope::trim_slashes(raw)), real);
      if ((tree.nodes[folder].excluded & 3) == 1) continue;
      auto listed = read(tree.path, tree.rel_path(folder, 0));
      // A listing that failed says nothing about what is gone, so the children stay as they are.
      if (!listed) continue;
      bool changed = false;
      std::unordered_map<std::string, uint32_t> current;
      for (uint32_t c : tree.children[folder]) current.emplace(tree.name(c), c);
      std::unordered_map<uint32_t, bool> matched;
      for (const auto& e : *listed) {
        auto hit = current.find(e.name);
        // Same name, kind and identity: the node is updated in place and keeps its number and its
        // subtree.
        if (hit != current.end() && tree.nodes[hit->second].folder == e.is_folder &&
            same_identity(tree, hit->second, e)) {
          uint32_t c = hit->second;
          matched[c] = true;
          auto& d = tree.nodes[c];
          // Read before the attributes are overwritten, as the test below needs the old state.
          bool had_recall = d.attributes & kAttrRecallOnOpen;
          if (d.size != e.size || d.modified_ms != e.modified_ms || d.attributes != e.attributes ||
              d.created_ms != e.created_ms) {
            d.size = e.size;
            d.modified_ms = e.modified_ms;
            d.attributes = e.attributes;
            d.created_ms = e.created_ms;
            changed = true;
          }
          // Learnt where unknown (a tree read back from the index file keeps none).
          if (e.is_folder && e.inode) tree.folder_ids.insert_or_assign(c, FolderId{e.device, e.inode});
          // The folder no longer carries the recall flag, so its content can be read without a
          // recall and is loaded now. An excluded folder that was not loaded stays closed.
          if (e.is_folder && had_recall && !(e.attributes & kAttrRecallOnOpen) && (d.excluded & 3) != 1) {
            size_t before_count = tree.nodes.size() - tree.free.size();
            load_subtree(tree, c, read);
            changed |= tree.nodes.size() - tree.free.size() != before_count;
          }
          continue;
        }
        // The name is taken by something of another kind or another folder. The old node goes with
        // its name entry, and the new one is added below as if it had never been there.
        if (hit != current.end()) {
          tree.remove_node(hit->second);
          current.erase(hit);
        }
        auto nn = node_from_entry(tree, e, folder);
        uint32_t id = tree.add_node(nn.data, e.name, nn.folded);
        tree.place_sorted(id);
        // The new node is now among the folder's children and would be removed as gone below
        // without this mark.
        matched[id] = true;
        if (nn.descend) load_subtree(tree, id, read);
        changed = true;
      }
      // Collected first, so that the list of children is not altered while it is being walked.
      std::vector<uint32_t> gone;
      for (uint32_t c : tree.children[folder])
        if (!matched.contains(c)) gone.push_back(c);
      for (uint32_t c : gone) tree.remove_node(c);
      changed |= !gone.empty();
      if (changed) {
        ++tree.generation;
        // The request is kept as it was given, even when it landed on an ancestor, because the
        // roots are matched against it below.
        changed_requests.push_back(raw);
      }
    }
    if (changed_requests.empty()) return;
    if (tree.scans > 0) {
      // With 4090 folders noted and 10 more to add, 4100 exceeds the limit of 4096. Nothing is
      // added then, and the flag makes `run_scan` read the whole place again.
      if (tree.changed_in_scan.size() + changed_requests.size() > kChangedInScanLimit)
        tree.changed_in_scan_overflow = true;
      else
        tree.changed_in_scan.insert(tree.changed_in_scan.end(), changed_requests.begin(), changed_requests.end());
    }
    // A root is reported when its prefix is empty or a changed request is at or below it. For the
    // root "a/b", a change in "a/b/c" counts at once.
    for (size_t i = 0; i < roots.size(); ++i) {
      const std::string& prefix = roots[i].second;
      bool hit = prefix.empty();
      for (const auto& r : changed_requests) {
        if (hit) break;
        hit = fsops::names_equal(fold, r, prefix) ||
              (r.size() > prefix.size() && r[prefix.size()] == '/' &&
               fsops::names_equal(fold, std::string_view(r).substr(0, prefix.size()), prefix));
      }
      // A request above the root counts only if the root's own folder appeared, vanished or became
      // another node. A change in "a" that leaves "a/b" alone does not report the root "a/b".
      if (!hit && before[i]) {
        auto n = tree.find(0, prefix);
        std::optional<uint32_t> now = (n && tree.nodes[*n].folder) ? n : std::nullopt;
        hit = now != *before[i];
      }
      if (hit) report.push_back(roots[i].first);
    }
  }
  dirty_.store(true);
  if (!report.empty()) announce_changed(report);
}

// Lists the folders whose content the tree holds, with their stored times and the place itself
// first as "". Gives nothing while the place is being built or is not ready, as its tree is then
// not a sound base for comparison.
std::optional<std::pair<std::string, FileIndex::Folders>> FileIndex::root_folders(
    const std::string& key) const {
  {
    std::lock_guard lock(building_mu_);
    if (building_.contains(key)) return std::nullopt;
  }
  std::shared_lock lock(trees_mu_);
  auto t = trees_.find(key);
  if (t == trees_.end() || !t->second.ready) return std::nullopt;
  const RootTree& tree = t->second;
  Folders out{{"", tree.place_modified_ms}};
  std::vector<uint32_t> stack(tree.children[0].begin(), tree.children[0].end());
  while (!stack.empty()) {
    uint32_t n = stack.back();
    stack.pop_back();
    const auto& d = tree.nodes[n];
    // A skipped folder is not walked either, so its subfolders are missing from the result too.
    if (!d.present || !d.folder || (d.attributes & kAttrRecallOnOpen) || (d.excluded & 3) == 1) continue;
    out.emplace_back(tree.rel_path(n, 0), d.modified_ms);
    stack.insert(stack.end(), tree.children[n].begin(), tree.children[n].end());
  }
  return std::make_pair(tree.path, std::move(out));
}

// Takes the form that `root_folders` gives, where the empty path is the place. Paths that are no
// longer a folder in the tree are ignored.
void FileIndex::set_folder_times(const std::string& key, const Folders& times) {
  std::unique_lock lock(trees_mu_);
  auto t = trees_.find(key);
  if (t == trees_.end()) return;
  for (const auto& [path, ms] : times) {
    if (scope::trim_slashes(path).empty()) {
      t->second.place_modified_ms = ms;
      continue;
    }
    if (auto n = t->second.find(0, path); n && t->second.nodes[*n].folder)
      t->second.nodes[*n].modified_ms = ms;
  }
}

// A stored time of 0 is unknown and never counts as a change. Any other difference does, even an
// older time on disk: 500 stored and 400 found gives true.
bool folder_time_changed(uint64_t stored_ms, uint64_t disk_ms) {
  return stored_ms != 0 && stored_ms != disk_ms;
}

void FileIndex::set_scopes(const ScopeMap& scopes) {
  {
    std::shared_lock lock(scopes_mu_);
    if (scopes_ == scopes) return;
  }
  {
    std::unique_lock lock(scopes_mu_);
    scopes_ = scopes;
  }
  auto list = snapshot();
  // Collected under the lock and scanned after it, because `scan` needs `trees_mu_` itself.
  std::vector<std::pair<std::string, std::string>> rescan;
  {
    std::unique_lock lock(trees_mu_);
    for (auto& [key, tree] : trees_) {
      auto fresh = place_scope(*list, key);
      if (*fresh == *tree.scope) continue;
      // Set at once, even for a tree that is not ready. A scan already under way sees the
      // difference when it ends and starts again.
      tree.scope = fresh;
      if (tree.ready) rescan.emplace_back(key, tree.path);
    }
  }
  for (const auto& [key, path] : rescan) scan(key, path);
}

// Reads an excluded folder into the tree on demand. False means the root is unknown, the place is
// not ready, the folder is not an excluded and unloaded one, or the disk could not be read.
bool FileIndex::load_folder(const std::string& root_id, const std::string& rel) {
  auto list = snapshot();
  auto loc = list->locations.find(root_id);
  if (loc == list->locations.end()) return false;
  const std::string& key = loc->second.place;
  std::string place_rel = scope::join_prefix(loc->second.prefix, rel);
  auto loadable = [&](const RootTree& tree) -> std::optional<uint32_t> {
    if (!tree.ready) return std::nullopt;
    auto n = tree.find(0, place_rel);
    if (!n || !tree.nodes[*n].folder || (tree.nodes[*n].excluded & 3) != 1) return std::nullopt;
    return n;
  };
  {
    std::shared_lock lock(trees_mu_);
    auto t = trees_.find(key);
    // A first look under the read lock spares searches the write lock when there is nothing to
    // load. The test is repeated under the write lock because the tree may change in between.
    if (t == trees_.end() || !loadable(t->second)) return false;
  }
  {
    std::unique_lock lock(trees_mu_);
    auto t = trees_.find(key);
    if (t == trees_.end()) return false;
    RootTree& tree = t->second;
    auto n = loadable(tree);
    if (!n) return false;
    auto listed = lister_(tree.path, tree.rel_path(*n, 0));
    // Leaves before the folder is marked as loaded, so a later call can try again.
    if (!listed) return false;
    // From here on the folder counts as loaded: a second call returns false, and `apply_changes`
    // keeps its content up to date.
    tree.nodes[*n].excluded |= 2;
    for (const auto& e : *listed) {
      if (tree.child_named(*n, e.name)) continue;
      auto nn = node_from_entry(tree, e, *n);
      uint32_t id = tree.add_node(nn.data, e.name, nn.folded);
      if (nn.descend) load_subtree(tree, id, lister_);
    }
    // The children were added without regard to order, so they are sorted once at the end instead
    // of being placed one by one.
    tree.sort_children(*n);
    // An `apply_changes` that read the disk before this load sees the new generation and reads
    // again.
    ++tree.generation;
  }
  dirty_.store(true);
  return true;
}

}  // namespace tolvenar::index
