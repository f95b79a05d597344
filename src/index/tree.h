// One indexed place: a flat node table with 32-bit node numbers, per-node child lists in the
// child order, a free-slot list, and a string arena holding every name and folded name.
// Thread-compatible: the owner (FileIndex) guards a tree with its `trees` lock; const members
// may run concurrently.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "index/name_index.h"
#include "scope/scope.h"

namespace tolvenar::index {

inline constexpr uint32_t kAttrHidden = 0x2;
inline constexpr uint32_t kAttrSystem = 0x4;
inline constexpr uint32_t kAttrOffline = 0x1000;
inline constexpr uint32_t kAttrRecallOnOpen = 0x40000;
inline constexpr uint32_t kAttrPinned = 0x80000;
inline constexpr uint32_t kAttrRecallOnDataAccess = 0x400000;

// 40 bytes; the texts live in the tree's arena: the name, then, unless `folded_same`, the folded
// name's length (2 bytes, little-endian) and the folded name.
struct IndexNode {
  uint64_t size = 0;
  uint64_t modified_ms = 0;
  uint64_t created_ms = 0;
  uint32_t parent = 0;
  uint32_t attributes = 0;
  uint32_t text_lo = 0;  // arena offset of the name: low 32 bits
  uint16_t name_len = 0;
  uint8_t text_hi = 0;       // … and bits 32 to 39
  uint8_t excluded : 2 = 0;  // 0 inside the scope, 1 outside and not read, 3 outside and read
  bool folder : 1 = false;
  bool present : 1 = false;
  bool folded_same : 1 = true;

  uint64_t text() const { return uint64_t(text_hi) << 32 | text_lo; }
};
static_assert(sizeof(IndexNode) == 40);

// One node's child list in 8 bytes (a file's is empty and allocates nothing): a single heap block
// holding the count, the capacity and the node numbers.
class ChildList {
 public:
  ChildList() = default;
  ChildList(const ChildList& other);
  ChildList(ChildList&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  ChildList& operator=(ChildList other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~ChildList();

  size_t size() const { return block_ ? block_[0] : 0; }
  bool empty() const { return size() == 0; }
  size_t capacity() const { return block_ ? block_[1] : 0; }
  uint32_t* begin() { return block_ ? block_ + 2 : nullptr; }
  uint32_t* end() { return begin() + size(); }
  const uint32_t* begin() const { return block_ ? block_ + 2 : nullptr; }
  const uint32_t* end() const { return begin() + size(); }
  std::reverse_iterator<const uint32_t*> rbegin() const { return std::reverse_iterator(end()); }
  std::reverse_iterator<const uint32_t*> rend() const { return std::reverse_iterator(begin()); }
  uint32_t operator[](size_t i) const { return block_[2 + i]; }

  void reserve(size_t n);
  void push_back(uint32_t v);
  void insert(const uint32_t* at, uint32_t v);
  void erase(const uint32_t* at);
  // Empties the list and gives its memory back.
  void clear();
  void shrink_to_fit();

 private:
  uint32_t* block_ = nullptr;  // [count, capacity, node numbers …]
};

// What a new node carries besides its texts.
struct NodeData {
  uint64_t size = 0;
  uint64_t modified_ms = 0;
  uint64_t created_ms = 0;
  uint32_t parent = 0;
  uint32_t attributes = 0;
  uint8_t excluded = 0;
  bool folder = false;
  uint64_t device = 0;  // with `inode`: a folder's identity on disk (0: unknown)
  uint64_t inode = 0;
};

// Device and inode of a folder.
using FolderId = std::pair<uint64_t, uint64_t>;

// Names longer than this cannot be stored (the index file has 16 bits for a name).
inline constexpr size_t kMaxNameBytes = 0xFFFF;

// A name or folded name as a tree stores it: cut to kMaxNameBytes at a character's start.
inline std::string_view stored_text(std::string_view s) {
  if (s.size() <= kMaxNameBytes) return s;
  size_t n = kMaxNameBytes;
  while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// A node's name and folded name in the arena that holds its texts.
inline std::string_view name_in(const IndexNode& d, const std::string& arena) {
  return {arena.data() + d.text(), d.name_len};
}
inline std::string_view folded_in(const IndexNode& d, const std::string& arena) {
  const char* p = arena.data() + d.text();
  if (d.folded_same) return {p, d.name_len};
  p += d.name_len;
  const size_t len = uint8_t(p[0]) | size_t(uint8_t(p[1])) << 8;
  return {p + 2, len};
}

// Nodes built apart from a tree (by a scan's worker) in a table and an arena of their own, laid
// out as the tree lays them out; `parent` counts from 1 within the block, 0 is the folder the
// block is appended below.
struct NodeBlock {
  std::vector<IndexNode> nodes;
  std::string arena;
  std::vector<std::pair<uint32_t, FolderId>> folder_ids;  // by block position
  // After `sort_children`: the positions with each folder's entries in the child order, so the
  // child lists of the block's folders (and of the folder below which it goes) need no sort.
  std::vector<uint32_t> order;

  // Adds a node and returns its parent number for the nodes below it (its position + 1).
  uint32_t add(const NodeData& data, std::string_view name, std::string_view folded);
  void sort_children();
};

struct RootTree {
  std::string path;  // the place folder
  std::vector<IndexNode> nodes;
  std::vector<ChildList> children;
  std::vector<uint32_t> free;
  std::shared_ptr<const scope::PlaceScope> scope;
  uint64_t generation = 1;
  bool ready = false;
  // The place folder's own modification time when it was last scanned or adopted (0: unknown).
  uint64_t place_modified_ms = 0;
  std::string arena;
  // Folders' identities where known, beside the nodes: only folders need one, to tell a folder
  // moved in over another of the same name where the file system keeps no birth time.
  std::unordered_map<uint32_t, FolderId> folder_ids;
  // The name search's fragment index; off until built (a tree filled in bulk builds it once).
  NameIndex names;
  // Scans of this place under way, and the folders changed meanwhile: a scan read the disk
  // before those changes, so they are read again once its result is in.
  int scans = 0;
  std::vector<std::string> changed_in_scan;
  bool changed_in_scan_overflow = false;
  // Scan results in place whose changes meanwhile are not yet read again: until then the tree
  // may lack the program's own latest writes.
  int rereading = 0;
  // Taken over from the index file and not yet confirmed by a scan of the disk: what was removed
  // while the program was closed is still in it.
  bool from_file = false;

  // Node 0 only, generation 1, not ready.
  static RootTree make(std::string path, std::shared_ptr<const scope::PlaceScope> scope);

  std::string_view name(uint32_t n) const { return name_in(nodes[n], arena); }
  std::string_view folded(uint32_t n) const { return folded_in(nodes[n], arena); }

  // Reuses the last free slot or appends; appends the number to the parent's child list.
  // Names are cut to kMaxNameBytes. Stops the program with "Index zu groß" past 2^32 nodes or
  // 2^40 bytes of names.
  uint32_t add_node(const NodeData& data, std::string_view name, std::string_view folded);
  // Appends each block below its folder (in the block's order), on up to `threads` threads; the
  // child lists a sorted block fills come out in the child order.
  // REQUIRES: no free slots and the name index off (a tree being built).
  void append_blocks(std::vector<std::pair<uint32_t, NodeBlock>>& blocks, unsigned threads);
  // Unlinks `n` from its parent and frees its whole subtree.
  void remove_node(uint32_t n);
  // The node at `rel` below `start` ("/"-separated; empty segments skipped): exact names first,
  // then the first child whose lower-cased name matches.
  std::optional<uint32_t> find(uint32_t start, std::string_view rel) const;
  // Names from `node` up to (not including) `stop` or node 0, joined with "/".
  std::string rel_path(uint32_t node, uint32_t stop) const;
  // The child order (<0, 0, >0).
  int compare_children(uint32_t a, uint32_t b) const;
  // Moves `child` (the last of its parent's list) to its sorted place by a halving search.
  void place_sorted(uint32_t child);
  void sort_children(uint32_t n);
  // A child of `folder` with exactly this name.
  std::optional<uint32_t> child_named(uint32_t folder, std::string_view name) const;
  // Room for `count` nodes and `bytes` of texts, on large pages where the system gives them: a
  // name search reads nodes scattered over the tables, and small pages cost a page-table walk
  // for nearly every one.
  void reserve(size_t count, size_t bytes);
  // Builds the name index over the present nodes; from then on it follows every change.
  void index_names(unsigned threads) { names.build(*this, threads); }
  // Bytes held by the tables, the arena and the name index (capacities).
  size_t memory_bytes() const;
  // Gives back the spare capacity of the tables, the child lists and the arena (after a build).
  void shrink_to_fit();
};

// Asks for large pages over the whole 2 MiB pages of a buffer not yet written (advice only).
void advise_large_pages(const void* data, size_t bytes);

// A node's texts as the arena holds them, for tables filled in parallel: `text_bytes` is their
// size; `place_node` writes them at `dst`, which is arena offset `at`, and answers the node.
size_t text_bytes(std::string_view name, std::string_view folded);
IndexNode place_node(const NodeData& data, std::string_view name, std::string_view folded, uint64_t at,
                     char* dst);

// Ready-made NodeData of a node.
NodeData data_of(const IndexNode& n);

}  // namespace tolvenar::index
