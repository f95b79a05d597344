// One indexed place: a flat node table with 32-bit node numbers, per-node child lists in the
// child order, a free-slot list, and a string arena holding every name and folded name.
// Thread-compatible: the owner (FileIndex) guards a tree with its `trees` lock; const members
// may run concurrently.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scope/scope.h"

namespace tolvenar::index {

inline constexpr uint32_t kAttrHidden = 0x2;
inline constexpr uint32_t kAttrSystem = 0x4;
inline constexpr uint32_t kAttrOffline = 0x1000;
inline constexpr uint32_t kAttrRecallOnOpen = 0x40000;
inline constexpr uint32_t kAttrPinned = 0x80000;
inline constexpr uint32_t kAttrRecallOnDataAccess = 0x400000;

// 48 bytes; the texts live in the tree's arena.
struct IndexNode {
  uint64_t size = 0;
  uint64_t modified_ms = 0;
  uint64_t created_ms = 0;
  uint64_t text = 0;  // arena offset of the name; the folded name follows unless `folded_same`
  uint32_t parent = 0;
  uint32_t attributes = 0;
  uint16_t name_len = 0;
  uint16_t folded_len = 0;
  uint8_t excluded = 0;  // 0 inside the scope, 1 outside and not read, 3 outside and read
  bool folder = false;
  bool present = false;
  bool folded_same = true;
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
};

// Names longer than this cannot be stored (the index file has 16 bits for a name).
inline constexpr size_t kMaxNameBytes = 0xFFFF;

struct RootTree {
  std::string path;  // the place folder
  std::vector<IndexNode> nodes;
  std::vector<std::vector<uint32_t>> children;
  std::vector<uint32_t> free;
  std::shared_ptr<const scope::PlaceScope> scope;
  uint64_t generation = 1;
  bool ready = false;
  // The place folder's own modification time when it was last scanned or adopted (0: unknown).
  uint64_t place_modified_ms = 0;
  std::string arena;

  // Node 0 only, generation 1, not ready.
  static RootTree make(std::string path, std::shared_ptr<const scope::PlaceScope> scope);

  std::string_view name(uint32_t n) const { return {arena.data() + nodes[n].text, nodes[n].name_len}; }
  std::string_view folded(uint32_t n) const {
    const auto& d = nodes[n];
    return {arena.data() + d.text + (d.folded_same ? 0 : d.name_len), d.folded_len};
  }

  // Reuses the last free slot or appends; appends the number to the parent's child list.
  // Names are cut to kMaxNameBytes. Stops the program with "Index zu groß" past 2^32 nodes.
  uint32_t add_node(const NodeData& data, std::string_view name, std::string_view folded);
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
  // Bytes held by the tables and the arena (capacities).
  size_t memory_bytes() const;
};

// Ready-made NodeData of a node.
NodeData data_of(const IndexNode& n);

}  // namespace tolvenar::index
