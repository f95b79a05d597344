/*
 * Merges one term's postings from several source segments into rising new document order. The heap
 * holds one entry per source that still has a mapped document; each step moves the top source's
 * cursor to its next mapped document and restores the heap, and a source that runs out leaves it.
 * A cursor failure also ends its source, so error() must be looked at once the merge is empty.
 */
#include "skarnel/postings/merger.h"

namespace skarnel::postings {

void MergeHeap::sift_up(size_t i) {
  while (i > 0) {
    const size_t parent = (i - 1) / 2;
    if (!(heap_[i] < heap_[parent])) return;
    std::swap(heap_[i], heap_[parent]);
    i = parent;
  }
}

void MergeHeap::push(MergeHeapEntry entry) {
  heap_.push_back(entry);
  sift_up(heap_.size() - 1);
}

std::optional<MergeHeapEntry> MergeHeap::pop() {
  if (heap_.empty()) return std::nullopt;
  const MergeHeapEntry out = heap_.front();
  heap_.front() = heap_.back();
  heap_.pop_back();
  if (heap_.empty()) return out;
  // Down to the bottom along the smaller child, then up again.
  size_t i = 0;
  while (true) {
    const size_t l = 2 * i + 1, r = l + 1;
    if (l >= heap_.size()) break;
    const size_t c = (r < heap_.size() && heap_[r] < heap_[l]) ? r : l;
    std::swap(heap_[i], heap_[c]);
    i = c;
  }
  // The descent never compares the moved entry with the children it passes, so it may end too
  // deep; this climb puts it back in order.
  sift_up(i);
  return out;
}

void MergeHeap::update_top(uint32_t doc) {
  heap_.front().doc = doc;
  size_t i = 0;
  while (true) {
    const size_t l = 2 * i + 1, r = l + 1;
    if (l >= heap_.size()) return;
    // On equal children the right one.
    const size_t c = (r < heap_.size() && !(heap_[l] < heap_[r])) ? r : l;
    if (!(heap_[c] < heap_[i])) return;
    std::swap(heap_[i], heap_[c]);
    i = c;
  }
}

std::span<const uint32_t> PositionDeltaBuffer::deltas(std::span<const uint32_t> positions) {
  if (buffer_.size() < positions.size()) buffer_.resize(positions.size(), 0);
  // Positions must not fall, or the unsigned difference wraps around.
  for (size_t i = 0; i < positions.size(); ++i)
    buffer_[i] = i == 0 ? positions[0] : positions[i] - positions[i - 1];
  return std::span<const uint32_t>(buffer_.data(), positions.size());
}

IoResult<uint32_t> alive_doc_freq(const SegmentPostings& postings, const ReadOnlyBitSet& alive) {
  SegmentPostings copy = postings;
  uint32_t count = 0;
  for (uint32_t doc = copy.doc(); doc != TERMINATED; doc = copy.advance()) {
    if (alive.contains(doc)) ++count;
  }
  // A cursor that failed counts only what it read, perhaps 0, which would drop the term.
  if (copy.error()) return std::unexpected(*copy.error());
  return count;
}

void PostingsMerger::clear() {
  items_.clear();
  heap_.clear();
  error_.reset();
}

std::optional<uint32_t> PostingsMerger::step_to_live(Item& item) {
  for (uint32_t doc = item.postings.doc(); doc != TERMINATED; doc = item.postings.advance()) {
    if (auto d = item.map->get(doc)) return d;
  }
  // A failed cursor also reads TERMINATED, so the error is checked here; only the first one is
  // kept.
  if (item.postings.error() && !error_) error_ = std::pair(item.segment_ord, *item.postings.error());
  return std::nullopt;
}

void PostingsMerger::add(SegmentPostings postings, const OldToNewDocMap& map, uint32_t segment_ord) {
  items_.push_back({std::move(postings), &map, segment_ord});
  if (auto d = step_to_live(items_.back())) {
    heap_.push({*d, items_.size() - 1});
  } else {
    items_.pop_back();
  }
}

void PostingsMerger::advance() {
  Item& item = items_[heap_.top().source];
  item.postings.advance();
  if (auto d = step_to_live(item)) {
    heap_.update_top(*d);
  } else {
    // The item stays in items_, because the other heap entries refer to their items by index.
    heap_.pop();
  }
}

}  // namespace skarnel::postings
