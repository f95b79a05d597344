// The postings side of a segment merge: the cursor heap that yields the source with the smallest
// new document number, the old-to-new document maps of the sources, the live-document count of a
// term, and `PostingsMerger`, which walks one term's sources in new document order.
//
// Everything here belongs to the one merge thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skarnel/common/bitset.h"
#include "skarnel/postings/reader.h"

namespace skarnel::postings {

struct MergeHeapEntry {
  uint32_t doc = 0;   // new document number
  size_t source = 0;  // index of the source cursor
  friend auto operator<=>(const MergeHeapEntry&, const MergeHeapEntry&) = default;
};

// Binary min-heap of (new doc, source), smallest first.
class MergeHeap {
 public:
  void push(MergeHeapEntry entry);
  std::optional<MergeHeapEntry> pop();
  // REQUIRES: not empty.
  const MergeHeapEntry& top() const { return heap_.front(); }
  // Gives the top a new document number and restores the order.
  // REQUIRES: not empty.
  void update_top(uint32_t doc);
  bool empty() const { return heap_.empty(); }
  size_t len() const { return heap_.size(); }
  void clear() { heap_.clear(); }

 private:
  void sift_up(size_t i);
  std::vector<MergeHeapEntry> heap_;
};

// New doc id by old doc id for one source segment; absent for documents not carried over.
class OldToNewDocMap {
 public:
  static constexpr uint32_t kAbsent = UINT32_MAX;
  explicit OldToNewDocMap(uint32_t max_doc) : map_(max_doc, kAbsent) {}
  void set(uint32_t old_doc, uint32_t new_doc) { map_[old_doc] = new_doc; }
  std::optional<uint32_t> get(uint32_t old_doc) const {
    if (old_doc >= map_.size() || map_[old_doc] == kAbsent) return std::nullopt;
    return map_[old_doc];
  }

 private:
  std::vector<uint32_t> map_;
};

// Gaps between positions (the first position itself); starts with room for 512 and only grows.
class PositionDeltaBuffer {
 public:
  // Valid until the next call.
  std::span<const uint32_t> deltas(std::span<const uint32_t> positions);
  size_t capacity() const { return buffer_.size(); }

 private:
  std::vector<uint32_t> buffer_ = std::vector<uint32_t>(512, 0);
};

// Documents of the postings from the current one on that are alive; the postings do not move. A
// cursor error is returned, never a shorter count.
IoResult<uint32_t> alive_doc_freq(const SegmentPostings& postings, const ReadOnlyBitSet& alive);

// One term's contributions merged in new document order.
class PostingsMerger {
 public:
  // Drops the previous term's items; keeps the storage.
  void clear();
  // Enters only when the postings still have a live document. `segment_ord` names the source.
  void add(SegmentPostings postings, const OldToNewDocMap& map, uint32_t segment_ord);
  bool empty() const { return heap_.empty(); }
  // REQUIRES: not empty.
  uint32_t doc() const { return heap_.top().doc; }
  SegmentPostings& postings() { return items_[heap_.top().source].postings; }
  uint32_t segment_ord() const { return items_[heap_.top().source].segment_ord; }
  // Moves the top item to its next live document.
  void advance();
  // The first cursor error of an item, with the item's segment, if any.
  const std::optional<std::pair<uint32_t, IoError>>& error() const { return error_; }

 private:
  struct Item {
    SegmentPostings postings;
    const OldToNewDocMap* map;
    uint32_t segment_ord;
  };
  std::optional<uint32_t> step_to_live(Item& item);

  std::vector<Item> items_;
  MergeHeap heap_;
  std::optional<std::pair<uint32_t, IoError>> error_;
};

}  // namespace skarnel::postings
