// The fragment index of a tree's folded names, so that a name search reads the few names that can
// match instead of all of them:
// - posting lists of every name's distinct trigrams, the name padded with two NUL bytes at its end
//   (so every byte and every pair of a name begins one of its trigrams), delta-coded varints;
// - the nodes ordered by their first byte, and by their first two bytes, then by folded length:
//   the best hits of a one- or two-byte word without reading a name;
// - exact counts of the present nodes whose folded name holds a byte or a pair, by kind;
// - a mark per name in which a pair of bytes occurs twice: in any other name, holding every
//   trigram of a word means holding the word.
// Nodes added after the last build sit in a small list that every search reads whole; removed
// nodes lose their mark, so a posting of a freed or reused slot is skipped. The lists are built
// again once the added nodes outgrow a share of the tree.
// Thread-compatible: owned by its RootTree and guarded like it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvenar::index {

struct RootTree;

class NameIndex {
 public:
  // Marks of `state`.
  static constexpr uint8_t kListed = 1;  // the node's name is in the posting and lead lists
  static constexpr uint8_t kFolder = 2;
  // A listed name in which some pair of bytes occurs twice: a pair without a digit, one with.
  static constexpr uint8_t kRepeatsPair = 4;
  static constexpr uint8_t kRepeatsDigitPair = 8;

  // Whether the index follows its tree (off while a tree is built in bulk: searches then read
  // every name).
  bool on() const { return on_; }
  // Builds everything from the tree's present nodes and turns the index on.
  void build(const RootTree& tree, unsigned threads);
  // One node as a build reads it: `present` false for a free slot.
  struct Entry {
    std::string_view folded;
    bool present = false;
    bool folder = false;
  };
  // The same from `count` nodes given one by one (node 0 is never read). `entry` must be safe to
  // call from several threads at once.
  void build(size_t count, const std::function<Entry(uint32_t)>& entry, unsigned threads);

  // The steps of a build: every part's nodes are taken in ascending order on one thread per
  // part, parts side by side; then `finish`, which reads each taken node's folded name again
  // through `entry`.
  class Builder {
   public:
    Builder(size_t count, unsigned threads);
    ~Builder();
    size_t parts() const;
    // The part holding a node, and a part's nodes [first, last) (node 0 is in none).
    size_t part_of(uint32_t node) const;
    std::pair<size_t, size_t> range(size_t part) const;
    void take(size_t part, uint32_t node, std::string_view folded, bool folder);
    void finish(NameIndex& out, const std::function<Entry(uint32_t)>& entry);

   private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };
  // The index as the index file keeps it, after its own length: `names_sum` (the sum of
  // `name_share` over the nodes it was built from), a sum of the rest, then every table.
  // REQUIRES: on, nothing added since the build.
  void append_to(std::string& out, uint64_t names_sum) const;
  // Takes the index from such bytes when their sum holds, every list lies within its bounds and
  // every node number below `nodes`, and each node from 1 on is listed; otherwise answers false
  // and stays off. `names_sum` gets the sum of the names it was built over, for the caller to
  // compare with the names it has.
  bool read_from(std::string_view bytes, size_t nodes, unsigned threads, uint64_t& names_sum);
  // One node's share of the sum that ties an index to the names it was built from.
  static uint64_t name_share(uint32_t node, std::string_view folded, bool folder);

  // The tree's hooks; no-ops while off. `added` may rebuild the lists.
  void added(const RootTree& tree, uint32_t node, std::string_view folded, bool folder);
  void removed(uint32_t node, std::string_view folded, bool folder);

  uint8_t state(uint32_t node) const { return node < state_.size() ? state_[node] : 0; }
  const std::vector<uint32_t>& recent() const { return recent_; }
  // Present nodes whose folded name holds the byte (one-byte `gram`) or the pair, of kind
  // 0 both, 1 folders, 2 files.
  uint64_t holding(std::string_view gram, int kind) const;

  struct List {
    const uint8_t* data = nullptr;
    const uint8_t* end = nullptr;
    uint32_t count = 0;
  };
  // The posting list of one trigram (b0 << 16 | b1 << 8 | b2); empty when absent.
  List list(uint32_t key) const;
  // Key positions [from, to) of the trigrams beginning with `prefix` (one or two bytes).
  std::pair<size_t, size_t> key_range(std::string_view prefix) const;
  List list_at(size_t i) const;
  // Sum of the counts of the keys in [from, to).
  uint64_t count_range(std::pair<size_t, size_t> r) const;
  static void decode(const List& l, std::vector<uint32_t>& out);
  // The nodes listed at the build whose folded name lacks `prefix` (one or two bytes), ascending,
  // for a byte or pair that nearly every name holds (nullptr otherwise): the names holding it
  // are then every listed node but these, where the union of its lists would read nearly all
  // postings of the tree.
  const std::vector<uint32_t>* lacking(std::string_view prefix) const;

  // The lead entries of `prefix` (one or two bytes) in group order: folded length 1, 2, … , and
  // 100 for every longer one, each group in node order. Calls f(node, length group, third byte
  // of the name (0 if none; two-byte prefixes only)) until it returns false.
  template <class F>
  void each_lead(std::string_view prefix, F f) const;

  // Every listed node by folded length group, each group as ranges of `leads()` (one per first
  // byte) that hold ascending nodes.
  struct LeadRange {
    uint32_t from, to;
    uint8_t first;  // the names' first byte
  };
  std::vector<std::vector<LeadRange>> length_ranges() const;
  const std::vector<uint32_t>& leads() const { return lead1_; }

  size_t memory_bytes() const;

 private:
  void rebuild_if_due(const RootTree& tree);
  void note_lacking(unsigned threads);
  void count_grams(std::string_view folded, bool folder, int delta);
  const std::vector<uint32_t>& lead(size_t width) const { return width == 1 ? lead1_ : lead2_; }
  const std::vector<std::pair<uint32_t, uint32_t>>& groups(size_t width) const {
    return width == 1 ? groups1_ : groups2_;
  }

  bool on_ = false;
  std::vector<uint8_t> state_;
  std::vector<uint32_t> recent_;  // nodes added since the build (some may be gone again)
  size_t listed_ = 0;             // nodes in the lists at the build
  std::vector<uint32_t> keys_;    // sorted trigram keys
  std::vector<uint32_t> starts_;  // keys_.size() + 1 byte offsets into postings_
  std::vector<uint32_t> counts_;
  std::vector<uint8_t> postings_;
  std::vector<uint32_t> lead1_, lead2_;
  std::vector<uint8_t> third_;  // beside lead2_: each name's third byte
  // (prefix << 8 | length group, first position in the lead list), sorted.
  std::vector<std::pair<uint32_t, uint32_t>> groups1_, groups2_;
  std::vector<uint32_t> has1_;  // [byte * 2 + folder]
  std::vector<uint32_t> has2_;  // [pair * 2 + folder]
  // (byte, or 1 << 16 | pair; the nodes lacking it), by key: not kept in the file, found at the
  // build and the read.
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> lacking_;
};

// Reads one varint-coded delta.
inline uint32_t read_delta(const uint8_t*& p) {
  uint32_t v = 0;
  int shift = 0;
  for (;;) {
    uint8_t b = *p++;
    v |= uint32_t(b & 0x7F) << shift;
    if (!(b & 0x80)) return v;
    shift += 7;
  }
}

// Calls f(node) for every node of a list, in order. Eight one-byte deltas in a row, nearly all
// of a long list, are taken from one load.
template <class F>
void each_node(const NameIndex::List& l, F f) {
  const uint8_t* p = l.data;
  uint32_t node = 0;
  while (l.end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (w & 0x8080808080808080ull) {
      node += read_delta(p);
      f(node);
      continue;
    }
    for (int k = 0; k < 8; ++k) {
      node += static_cast<uint32_t>(w >> (8 * k)) & 0xFF;
      f(node);
    }
    p += 8;
  }
  while (p < l.end) {
    node += read_delta(p);
    f(node);
  }
}

template <class F>
void NameIndex::each_lead(std::string_view prefix, F f) const {
  const auto& g = groups(prefix.size());
  const auto& l = lead(prefix.size());
  uint32_t p = 0;
  for (char c : prefix) p = p << 8 | static_cast<uint8_t>(c);
  auto it = std::lower_bound(g.begin(), g.end(), std::pair<uint32_t, uint32_t>{p << 8, 0});
  for (; it != g.end() && (it->first >> 8) == p; ++it) {
    const uint32_t end = it + 1 == g.end() ? static_cast<uint32_t>(l.size()) : (it + 1)->second;
    const uint32_t group = it->first & 0xFF;
    for (uint32_t i = it->second; i < end; ++i)
      if (!f(l[i], group, prefix.size() == 2 ? third_[i] : uint8_t(0))) return;
  }
}

}  // namespace tolvenar::index
