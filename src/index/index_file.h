// The saved form of the index, "file-index.bin". All integers little-endian, unsigned:
//
//   file    := magic "TNINDEX2" | u32 P | place{P} | [names]
//   place   := u32 K | key[K] | u32 L | path[L] | u32 N | node{N-1}
//   node    := u32 parent_pos | u8 flags | u32 attributes | u64 size | u64 mtime_ms | u64 ctime_ms
//              | u16 M | name[M]
//   names   := "TNNAMES1" | u32 P | section{P} | u64 T | "TNNAMES1"   (only when P > 0)
//   section := u64 S | the place's name index over its node positions (NameIndex::append_to)[S]
//
// Nodes are in depth-first pre-order (node 0 at position 0 is not written); flags bit 0 = folder,
// bits 1..7 = the node's scope state. The name indexes follow the last place record, where a
// reader of the place records alone ignores them; they count only when both marks stand, T (the
// bytes from the first mark to the end) leads from the last to the first, their place count and
// sections fill it exactly and the place records end where it begins. Anything else after the
// last place record is ignored. The reader trusts no count: every length is checked against the
// bytes that remain, nothing is reserved from a count, and a parent that is not an earlier
// folder, an empty or path-like name, or N = 0 make the file "damaged". A name index that is
// missing, empty, damaged or built over other names than the folded names read is built again
// from them. Files of the earlier layout "TNINDEX3" (each place's section right after its nodes)
// are read too; files of another magic are "no index file": their places fill from their scans.
// Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "index/tree.h"

namespace tolvenar::index {

inline constexpr std::string_view kIndexMagic = "TNINDEX2";
inline constexpr std::string_view kInlineNamesMagic = "TNINDEX3";  // the earlier layout
inline constexpr std::string_view kNamesMark = "TNNAMES1";
inline constexpr size_t kNodeRecordBytes = 35;

// One place record in two steps, so that the tree is read only in the first: its key, path and
// pre-order nodes, with the tree's own name index where its nodes are numbered so, or else the
// folded names by position, from which the second step builds one for the written numbering.
struct PlaceDraft {
  std::string records;
  uint64_t nodes = 0;
  std::string index;  // the name index as the file keeps it, once known
  std::string folded;
  std::vector<size_t> ends;      // end of each position's folded name in `folded`
  std::vector<uint8_t> folders;  // by position
};
PlaceDraft draft_place(std::string_view key, const RootTree& tree);

// The whole file from the drafts, in their order (emptied on the way).
std::string finish_index(std::vector<PlaceDraft>& drafts);

// The whole file for the given (key, tree) pairs.
std::string encode_index(const std::vector<std::pair<std::string, const RootTree*>>& trees);

// The whole file as it is on disk (nothing when it cannot be opened or is no regular file).
std::optional<std::string> read_index_bytes(const std::filesystem::path& path);

// The saved places, in file order; each tree ready, generation 1, with an empty scope.
Res<std::vector<std::pair<std::string, RootTree>>> read_index_file(std::string_view bytes);

}  // namespace tolvenar::index
