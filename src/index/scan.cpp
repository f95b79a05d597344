/*
 * Reads a place's folders into a RootTree: the whole place in parallel, or one subtree in
 * sequence. scan_tree lists the top levels itself, hands the folders below to workers that fill
 * separate blocks, then sorts those blocks and appends them, so workers never write to the tree.
 * load_subtree adds nodes directly and can take listings that prelist_subtree gathered earlier,
 * through listing_from. These paths must apply the same scope and recall-on-open rules, or the
 * read-ahead listings would not match the folders the load asks for.
 */
#include "index/scan.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "index/fold.h"
#include "platform/fs/meta.h"
#include "scope/scope.h"
#include "skarnel/common/signal_stack.h"

namespace tolvenar::index {

namespace fs = std::filesystem;

namespace {

// Bit 0 means excluded, bit 1 that an excluded folder is read all the same: 0 is in scope, 1
// excluded and not entered, 3 excluded but entered.
constexpr uint8_t scope_byte(const scope::FolderDecision& d) { return !d.excluded ? 0 : (d.descend ? 3 : 1); }

struct ScanItem {
  std::string rel;
  uint32_t node = 0;
  bool excluded = false;
};

fs::path join(const std::string& folder, const std::string& rel) {
  return rel.empty() ? fs::path(folder) : fs::path(folder) / rel;
}

// The values are positional and must follow the field order of NodeData. A folder's scope byte is
// set afterwards by the caller.
NodeData entry_data(const fsops::FolderEntry& e, uint32_t parent) {
  return {e.size, e.modified_ms, e.created_ms, parent, e.attributes, 0, e.is_folder, e.device, e.inode};
}

uint64_t count_files(const std::vector<fsops::FolderEntry>& entries) {
  uint64_t n = 0;
  for (const auto& e : entries) n += e.is_folder ? 0 : 1;
  return n;
}

// Reads everything below `item` depth first into a block of its own. Parents are positions within
// the block, where 0 stands for the item's folder, already a node of the tree.
NodeBlock scan_subtree(const std::string& folder, const ScanItem& item, const scope::PlaceScope& scope,
                       const Lister& list, std::atomic<uint64_t>& progress) {
  struct Pending {
    std::string rel;
    uint32_t pos;
    bool excluded;
  };
  NodeBlock out;
  std::string folded;
  std::vector<Pending> stack{{item.rel, 0, item.excluded}};
  while (!stack.empty()) {
    Pending cur = std::move(stack.back());
    stack.pop_back();
    auto listed = list(folder, cur.rel);
    // A folder that cannot be listed keeps its node and simply has no children.
    if (!listed) continue;
    progress.fetch_add(count_files(*listed), std::memory_order_relaxed);
    for (auto& e : *listed) {
      NodeData data = entry_data(e, cur.pos);
      folded.clear();
      append_folded(folded, e.name);
      bool push = false;
      std::string rel;
      if (e.is_folder) {
        rel = cur.rel.empty() ? e.name : cur.rel + "/" + e.name;
        auto d = scope::folder_excluded(scope, rel, e.name, e.attributes, cur.excluded);
        data.excluded = scope_byte(d);
        // A folder with the recall-on-open attribute gets a node but is not read, even where the
        // scope would enter it.
        push = d.descend && !(e.attributes & kAttrRecallOnOpen);
      }
      uint32_t pos = out.add(data, e.name, folded);
      if (push) stack.push_back({std::move(rel), pos, data.excluded != 0});
    }
  }
  return out;
}

}  // namespace

// Half the processors, within 1 to 4: 1 gives 1, 6 give 3, 16 give 4.
unsigned scan_workers(unsigned processors) { return std::clamp(processors / 2, 1u, 4u); }

void name_this_thread(std::string_view name) {
  // The copy supplies the terminating null a string_view may lack; a name over 15 bytes would be
  // refused, not shortened.
  std::string cut(name.substr(0, 15));
  (void)::pthread_setname_np(::pthread_self(), cut.c_str());
}

// `parent` must already be in the tree, since its path and excluded bit decide the entry's scope.
// Node 0 is the place itself, so its children's paths have no prefix.
NewNode node_from_entry(const RootTree& tree, const fsops::FolderEntry& entry, uint32_t parent) {
  NewNode out;
  out.data = entry_data(entry, parent);
  out.folded = fold_for_search(entry.name);
  if (!entry.is_folder) return out;
  std::string rel = parent == 0 ? entry.name : tree.rel_path(parent, 0) + "/" + entry.name;
  auto d =
      scope::folder_excluded(*tree.scope, rel, entry.name, entry.attributes, tree.nodes[parent].excluded & 1);
  out.data.excluded = scope_byte(d);
  out.descend = d.descend && !(entry.attributes & kAttrRecallOnOpen);
  return out;
}

void in_chunks(size_t n, unsigned threads, const std::function<void(size_t, size_t)>& work) {
  threads = std::max(1u, threads);
  // Rounded up so that the ranges cover n: 10 items on 4 threads give chunks of 3, 3, 3 and 1.
  // With n of 0, `work` still runs once, on an empty range.
  size_t chunk = std::max<size_t>(1, (n + threads - 1) / threads);
  if (threads == 1 || n < 2 * chunk) {
    work(0, n);
    return;
  }
  std::vector<std::thread> pool;
  for (size_t from = 0; from < n; from += chunk) {
    size_t to = std::min(n, from + chunk);
    try {
      pool.emplace_back([&work, from, to] {
        skarnel::install_signal_stack();
        work(from, to);
      });
    } catch (const std::system_error&) {
      // No thread could be started, so this range runs here; otherwise its items would be left
      // out.
      work(from, to);
    }
  }
  // The threads hold a reference to `work`, and callers rely on all ranges being done on return.
  for (auto& t : pool) t.join();
}

namespace {

// Lists at least this long are sorted on all threads: alone on one they would keep it at work
// long after the others are done.
constexpr size_t kLongList = 8192;

// Sorts the child list of `n` in parts on up to `threads` threads, then merges neighbouring parts
// in rounds; stable parts merged stably leave the order one stable sort gives.
void sort_long_list(RootTree& tree, uint32_t n, unsigned threads) {
  auto& list = tree.children[n];
  uint32_t* data = list.begin();
  const size_t size = list.size();
  // One part per 2048 entries, at most one per thread: 8192 entries on 8 threads make 4 parts.
  const size_t parts = std::clamp<size_t>(size / (kLongList / 4), 1, threads);
  std::vector<size_t> cut(parts + 1);
  for (size_t p = 0; p <= parts; ++p) cut[p] = size * p / parts;
  auto less = [&tree](uint32_t a, uint32_t b) { return tree.compare_children(a, b) < 0; };
  in_chunks(parts, threads, [&](size_t from, size_t to) {
    for (size_t p = from; p < to; ++p) std::stable_sort(data + cut[p], data + cut[p + 1], less);
  });
  // Each round merges pairs of runs `width` parts long and must end before the next starts, which
  // in_chunks ensures by joining. With 3 parts, the first round merges parts 0 and 1 and leaves
  // part 2 alone (mid equals hi); the second merges it in.
  for (size_t width = 1; width < parts; width *= 2) {
    const size_t pairs = (parts + 2 * width - 1) / (2 * width);
    in_chunks(pairs, threads, [&](size_t from, size_t to) {
      for (size_t q = from; q < to; ++q) {
        const size_t lo = q * 2 * width, mid = std::min(parts, lo + width),
                     hi = std::min(parts, lo + 2 * width);
        if (mid < hi) std::inplace_merge(data + cut[lo], data + cut[mid], data + cut[hi], less);
      }
    });
  }
}

}  // namespace

// Short lists are shared out among the threads first; the long ones follow one at a time, each
// using all threads. With one thread the first pass sorts everything.
void sort_child_lists(RootTree& tree, unsigned threads) {
  threads = std::max(1u, threads);
  std::vector<uint32_t> long_lists;
  if (threads > 1)
    for (size_t i = 0; i < tree.children.size(); ++i)
      if (tree.children[i].size() >= kLongList) long_lists.push_back(static_cast<uint32_t>(i));
  in_chunks(tree.children.size(), threads, [&tree, threads](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (threads == 1 || tree.children[i].size() < kLongList) tree.sort_children(static_cast<uint32_t>(i));
  });
  for (uint32_t n : long_lists) sort_long_list(tree, n, threads);
}

Lister folder_lister(fsops::AttributeSource attributes) {
  return [attributes = std::move(attributes)](const std::string& place, const std::string& rel) {
    return fsops::list_folder_beneath(place, rel, attributes);
  };
}

Res<RootTree> scan_tree(const std::string& folder, const Lister& list,
                        std::shared_ptr<const scope::PlaceScope> scope, std::atomic<uint64_t>& progress,
                        unsigned processors) {
  RootTree tree = RootTree::make(folder, std::move(scope));
  if (auto meta = platform::fs::stat_path(folder, true))
    tree.place_modified_ms = platform::fs::ms_since_1970(meta->modified);
  unsigned workers = scan_workers(processors);

  // Breadth-first start: at most three levels, until there are four folders per worker.
  std::vector<uint32_t> level{0};
  std::vector<uint32_t> next;
  for (int depth = 0;; ++depth) {
    next.clear();
    for (uint32_t f : level) {
      auto listed = list(folder, tree.rel_path(f, 0));
      if (!listed) {
        // Only the place folder's failure ends the scan; any other unreadable folder stays in the
        // tree without children.
        if (f == 0) return fail(listed.error());
        continue;
      }
      progress.fetch_add(count_files(*listed), std::memory_order_relaxed);
      for (const auto& e : *listed) {
        auto nn = node_from_entry(tree, e, f);
        uint32_t id = tree.add_node(nn.data, e.name, nn.folded);
        if (nn.descend) next.push_back(id);
      }
    }
    // `next` now holds folders that have nodes but are still unread; they become the workers'
    // items. With 4 workers, 16 such folders are enough to stop early.
    if (depth == 2 || next.size() >= 4 * workers || next.empty()) break;
    level.swap(next);
  }

  std::vector<ScanItem> items;
  items.reserve(next.size());
  for (uint32_t f : next) items.push_back({tree.rel_path(f, 0), f, (tree.nodes[f].excluded & 1) != 0});

  // The workers' results come to this thread, which has nothing else to do meanwhile, as they are
  // delivered; it puts each folder's entries in the child order before the block goes into the
  // tree, in delivery order.
  std::vector<std::pair<uint32_t, NodeBlock>> delivered, results;
  std::mutex results_mu;
  std::condition_variable results_cv;
  // Workers started and not yet finished; guarded by results_mu, as is `delivered`.
  size_t running = 0;
  // Each increment claims one item, so no folder is scanned twice and a fast worker takes more of
  // them.
  std::atomic<size_t> cursor{0};
  const scope::PlaceScope& sc = *tree.scope;
  auto work = [&] {
    enter_background_mode();
    for (size_t i; (i = cursor.fetch_add(1)) < items.size();) {
      // Scanned before the lock is taken, so that workers wait for each other only while handing
      // over a block.
      auto block = scan_subtree(folder, items[i], sc, list, progress);
      std::lock_guard lock(results_mu);
      delivered.emplace_back(items[i].node, std::move(block));
      results_cv.notify_one();
    }
  };
  auto one_less = [&] {
    std::lock_guard lock(results_mu);
    --running;
    results_cv.notify_one();
  };
  // Declared after the state the workers refer to, so it is destroyed, and thereby joined, before
  // that state.
  std::vector<std::jthread> pool;  // joined also when sorting a block throws
  for (size_t w = 0; w < std::min<size_t>(workers, items.size()); ++w) {
    {
      std::lock_guard lock(results_mu);
      // Counted before the thread starts: a quick worker could otherwise decrement first and wrap
      // the unsigned count below zero.
      ++running;
    }
    try {
      pool.emplace_back([&] {
        skarnel::install_signal_stack();
        work();
        one_less();
      });
    } catch (const std::system_error&) {
      // Takes back the count of the thread that did not start. The workers already running share
      // the cursor and take over its items.
      one_less();
      break;
    }
  }
  // The folders read so far hold all their entries (the workers' folders none yet: theirs come
  // sorted in blocks). With nothing left to read they are all there is: on every sort thread.
  if (items.empty())
    sort_child_lists(tree, std::min(processors, 8u));
  else
    for (uint32_t n = 0; n < tree.nodes.size(); ++n) tree.sort_children(n);
  // Without any worker this thread scans all items itself; `running` is 0, so the loop below takes
  // the blocks without waiting.
  if (pool.empty() && !items.empty()) work();
  for (std::vector<std::pair<uint32_t, NodeBlock>> taken;;) {
    {
      std::unique_lock lock(results_mu);
      results_cv.wait(lock, [&] { return !delivered.empty() || running == 0; });
      // Empty here means that no worker is left. A worker delivers its last block before it lowers
      // `running`, so none is missed.
      if (delivered.empty()) break;
      // Taking the whole batch by swap lets the sorting run outside the lock.
      taken.swap(delivered);
    }
    for (auto& r : taken) {
      r.second.sort_children();
      results.push_back(std::move(r));
    }
    taken.clear();
  }
  pool.clear();

  // The blocks go in before the names are indexed, so that the index is built over the whole tree.
  tree.append_blocks(results, workers);
  tree.shrink_to_fit();
  tree.index_names(processors);
  return tree;
}

// Walks by path, carrying each folder's excluded bit along, because the new folders have no nodes
// to ask yet.
void prelist_subtree(const RootTree& tree, uint32_t parent, const fsops::FolderEntry& entry,
                     const Lister& list, Listings& out) {
  auto first = node_from_entry(tree, entry, parent);
  if (!first.descend) return;
  struct Item {
    std::string rel;
    bool excluded;
  };
  const std::string rel0 = parent == 0 ? entry.name : tree.rel_path(parent, 0) + "/" + entry.name;
  std::vector<Item> stack{{rel0, (first.data.excluded & 1) != 0}};
  while (!stack.empty()) {
    Item it = std::move(stack.back());
    stack.pop_back();
    auto listed = list(tree.path, it.rel);
    if (listed)
      for (const auto& e : *listed) {
        if (!e.is_folder) continue;
        const std::string rel = it.rel + "/" + e.name;
        auto d = scope::folder_excluded(*tree.scope, rel, e.name, e.attributes, it.excluded);
        if (d.descend && !(e.attributes & kAttrRecallOnOpen))
          stack.push_back({rel, (scope_byte(d) & 1) != 0});
      }
    // Failed listings are stored too, so the later load gets the same error instead of going to
    // the disk. The key must be formed as in listing_from.
    out.insert_or_assign(join(tree.path, it.rel).native(), std::move(listed));
  }
}

// `ahead` is held by reference and must outlive the returned lister; `list` is copied.
Lister listing_from(Listings& ahead, const Lister& list) {
  return [&ahead, list](const std::string& place,
                        const std::string& rel) -> Res<std::vector<fsops::FolderEntry>> {
    auto it = ahead.find(join(place, rel).native());
    if (it == ahead.end()) return list(place, rel);
    auto out = std::move(it->second);
    // Each listing answers once; asking for the same folder again reads the disk.
    ahead.erase(it);
    return out;
  };
}

void load_subtree(RootTree& tree, uint32_t folder, const Lister& list) {
  std::vector<uint32_t> stack{folder};
  std::vector<uint32_t> visited;
  while (!stack.empty()) {
    uint32_t f = stack.back();
    stack.pop_back();
    visited.push_back(f);
    auto listed = list(tree.path, tree.rel_path(f, 0));
    if (!listed) continue;
    // Names already below the folder stay as they are: no twin nodes when a folder is read again.
    std::unordered_set<std::string> present;
    for (uint32_t c : tree.children[f]) present.emplace(tree.name(c));
    for (const auto& e : *listed) {
      // An existing folder is not entered from here either; only newly added ones are read
      // further.
      if (!present.empty() && present.contains(e.name)) continue;
      auto nn = node_from_entry(tree, e, f);
      uint32_t id = tree.add_node(nn.data, e.name, nn.folded);
      if (nn.descend) stack.push_back(id);
    }
  }
  // Sorted once at the end, when each visited folder has all its new children.
  for (uint32_t f : visited) tree.sort_children(f);
}

namespace {

// Folded place-relative path; folding works per code point, so the folded names joined with "/"
// are the folded path.
std::string folded_path(const RootTree& t, uint32_t n) {
  // Collected from the node up to the place, hence joined in reverse: "c", "b", "a" become
  // "a/b/c".
  std::vector<std::string_view> parts;
  for (uint32_t cur = n; cur != 0; cur = t.nodes[cur].parent) parts.push_back(t.folded(cur));
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!out.empty()) out.push_back('/');
    out.append(*it);
  }
  return out;
}

bool skipped(const RootTree& t, uint32_t n) {
  return scope::skip_content_name(t.name(n), t.nodes[t.nodes[n].parent].excluded & 1);
}

}  // namespace

// Compares folded paths, so a file whose name changed only in case is not reported. The result
// follows node order and gives the paths unfolded; a limit of 0 gives an empty list.
std::vector<std::string> added_files(const RootTree& old, const RootTree& fresh, size_t limit) {
  std::unordered_set<std::string> known;
  known.reserve(old.nodes.size());
  // Starts at 1 because node 0 is the place itself.
  for (uint32_t n = 1; n < old.nodes.size(); ++n) {
    const auto& d = old.nodes[n];
    if (d.present && !d.folder && !skipped(old, n)) known.insert(folded_path(old, n));
  }
  std::vector<std::string> out;
  for (uint32_t n = 1; n < fresh.nodes.size() && out.size() < limit; ++n) {
    const auto& d = fresh.nodes[n];
    if (!d.present || d.folder || skipped(fresh, n)) continue;
    if (!known.contains(folded_path(fresh, n))) out.push_back(fresh.rel_path(n, 0));
  }
  return out;
}

}  // namespace tolvenar::index
