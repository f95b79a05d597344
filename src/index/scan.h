// Building trees from disk: the parallel scan of a place, the conversion of one listed entry into
// a node, the sequential subtree load, and the new-file report between two trees.
// Thread-compatible: the functions work on trees the caller owns or holds the write lock of.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "fsops/listing.h"
#include "index/tree.h"
#include "platform/process/process.h"

namespace tolvenar::index {

// Lists one folder: `rel` ("/"-separated, "" for the place) below the place folder; the index's
// own listing unless a test injects another.
using Lister =
    std::function<Res<std::vector<fsops::FolderEntry>>(const std::string& place, const std::string& rel)>;

// The lister of `list_folder_beneath` with an attribute source: a folder that another process
// swapped for a link is not read through, so nothing outside the place enters the index.
Lister folder_lister(fsops::AttributeSource attributes);

struct NewNode {
  NodeData data;
  std::string folded;
  bool descend = false;
};

// The node for a listed entry below `parent`, with its scope state and whether to read it.
NewNode node_from_entry(const RootTree& tree, const fsops::FolderEntry& entry, uint32_t parent);

// Reads the place folder into a new tree (not ready, generation 1). Fails only when the place
// folder itself cannot be listed. `processors` plans the workers (n/2, 1..4) and the threads of
// the name index; the calling thread sorts the workers' folders as their results come.
Res<RootTree> scan_tree(const std::string& folder, const Lister& list,
                        std::shared_ptr<const scope::PlaceScope> scope, std::atomic<uint64_t>& progress,
                        unsigned processors);

// Reads the folders below `folder` depth first and adds what is not there yet (by exact name), then
// sorts the child lists it touched. Leaves generation and dirty to the caller.
void load_subtree(RootTree& tree, uint32_t folder, const Lister& list);

// Listings read ahead, by absolute folder path, so the write lock is held for applying them only.
using Listings = std::unordered_map<std::string, Res<std::vector<fsops::FolderEntry>>>;

// Lists, into `out`, the folders below the new folder `entry` of `parent` that `load_subtree`
// would read (the same scope rules), without changing the tree. REQUIRES: a read lock at least.
void prelist_subtree(const RootTree& tree, uint32_t parent, const fsops::FolderEntry& entry,
                     const Lister& list, Listings& out);

// A lister that answers from `ahead` first (taking the entry) and lists the disk otherwise.
Lister listing_from(Listings& ahead, const Lister& list);

// Place-relative paths of the files in `fresh` whose folded path `old` lacks (at most `limit`).
std::vector<std::string> added_files(const RootTree& old, const RootTree& fresh, size_t limit);

// Sorts every child list, in chunks on up to `threads` threads; a long list in parts on all of them,
// merged into the order one stable sort gives.
void sort_child_lists(RootTree& tree, unsigned threads);

// Runs work(from, to) over [0, n) cut into one range per thread (on the calling thread alone when
// there is one thread, little work, or no thread can be started).
void in_chunks(size_t n, unsigned threads, const std::function<void(size_t from, size_t to)>& work);

// Worker count of a scan for `processors` logical processors.
unsigned scan_workers(unsigned processors);

using platform::process::enter_background_mode;
// Names the current thread; Linux keeps at most 15 characters.
void name_this_thread(std::string_view name);

}  // namespace tolvenar::index
