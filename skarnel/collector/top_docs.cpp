/*
 * Selects the best-scoring documents in two stages. Within a segment, the scoring loop offers
 * documents to a bounded heap through a callback, and the heap answers with the score to beat. The
 * kept entries are then tagged with the segment ordinal, so that addresses compare across
 * segments, and merged through a buffer that is cut back to the limit whenever it fills. Counting
 * skips all this and adds up the segments' counts.
 */
#include "skarnel/collector/top_docs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "skarnel/indexer/segment_reader.h"

namespace skarnel::collector {
namespace {

// Whether a ranks strictly below b: a lower score, or the same score and a larger doc.
bool worse(const TopScoreHeap::Entry& a, const TopScoreHeap::Entry& b) {
  // Asking in both directions leaves equal scores, two NaNs included, to the doc comparison: (1.0,
  // doc 6) is worse than (1.0, doc 5).
  if (score_ranks_above(b.score, a.score)) return true;
  if (score_ranks_above(a.score, b.score)) return false;
  return a.doc > b.doc;
}

}  // namespace

// A NaN handed out as it is would make every `score > threshold` test false, and no number could
// then replace the NaN entries.
Score TopScoreHeap::visible_threshold() const {
  if (!threshold_) return kLowestScore;
  // Any number beats a NaN root; -infinity lets the scoring loops pass every number.
  if (*threshold_ != *threshold_) return -std::numeric_limits<Score>::infinity();
  return *threshold_;
}

// Restores the heap rule that no entry is worse than its parent, assuming only entry `i` may break
// it. The root is therefore the worst kept entry.
void TopScoreHeap::sift_up(size_t i) {
  while (i > 0) {
    const size_t parent = (i - 1) / 2;
    if (!worse(entries_[i], entries_[parent])) break;
    std::swap(entries_[i], entries_[parent]);
    i = parent;
  }
}

void TopScoreHeap::sift_down(size_t i) {
  const size_t n = entries_.size();
  for (;;) {
    const size_t l = 2 * i + 1;
    if (l >= n) return;
    size_t child = l;
    // The worse child must move up; lifting the better one would leave its sibling worse than its
    // new parent.
    if (l + 1 < n && worse(entries_[l + 1], entries_[l])) child = l + 1;
    if (!worse(entries_[child], entries_[i])) return;
    std::swap(entries_[i], entries_[child]);
    i = child;
  }
}

// With limit 2, scores 0.5 and 0.7 fill the heap and set the threshold to 0.5; 0.6 then replaces
// the root and raises it to 0.6. A tie with the threshold stays out, which keeps the smaller doc
// because docs arrive in ascending order.
Score TopScoreHeap::push(DocId doc, Score score) {
  if (entries_.size() < limit_) {
    entries_.push_back({score, doc});
    sift_up(entries_.size() - 1);
    if (entries_.size() == limit_) threshold_ = entries_[0].score;
  } else if (threshold_ && score_ranks_above(score, *threshold_)) {
    entries_[0] = {score, doc};
    sift_down(0);
    threshold_ = entries_[0].score;
  }
  return visible_threshold();
}

// Plain `push` does not update `last_threshold_`, so one heap should be fed through this method
// throughout; otherwise a deleted doc would return an outdated threshold.
Score TopScoreHeap::push_alive(DocId doc, Score score, bool alive) {
  if (!alive) return last_threshold_;
  last_threshold_ = push(doc, score);
  return last_threshold_;
}

bool ranks_before(const ScoredAddress& a, const ScoredAddress& b) {
  if (score_ranks_above(a.score, b.score)) return true;
  if (score_ranks_above(b.score, a.score)) return false;
  return a.address < b.address;
}

TopNComputer::TopNComputer(size_t top_n) : top_n_(top_n) { buffer_.reserve(2 * top_n); }

void TopNComputer::push(Score score, DocAddress address) {
  // An entry equal to the threshold is dropped before its address is looked at.
  if (threshold_ && !score_ranks_above(score, *threshold_)) return;
  // The entry that triggers a cut is appended without being held against the new threshold. With
  // top_n 1, two entries of 1.0 fill the buffer; a 3.0 cuts it to one, sets the threshold to 1.0
  // and is added.
  if (buffer_.size() == 2 * top_n_) threshold_ = truncate_top_n();
  if (buffer_.size() >= 2 * top_n_) {
    std::fputs("assertion failed: prev_len < buf.capacity()\n", stderr);
    std::abort();
  }
  buffer_.push_back({score, address});
}

// Needs more than `top_n_` entries, since the one at index `top_n_` is read. `nth_element` moves
// the best `top_n_` to the front without sorting them, which is enough for a cut.
Score TopNComputer::truncate_top_n() {
  std::nth_element(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(top_n_), buffer_.end(),
                   ranks_before);
  const Score cut = buffer_[top_n_].score;
  buffer_.resize(top_n_);
  return cut;
}

std::vector<ScoredAddress> TopNComputer::into_sorted_vec() && {
  // Between cuts the buffer may hold up to twice `top_n_`, so the surplus goes before the sort.
  if (buffer_.size() > top_n_) truncate_top_n();
  std::sort(buffer_.begin(), buffer_.end(), ranks_before);
  return std::move(buffer_);
}

TopDocs TopDocs::with_limit(size_t limit) {
  if (limit == 0) {
    std::fputs("Limit must be greater than 0\n", stderr);
    std::abort();
  }
  return TopDocs(limit);
}

std::expected<TopDocs::Fruit, EngineError> TopDocs::collect_segment(
    const query::Weight& weight, uint32_t segment_ord, const indexer::SegmentReader& reader) const {
  TopScoreHeap heap(limit_);
  std::expected<void, EngineError> r;
  if (const auto& alive = reader.alive_bitset()) {
    r = weight.for_each_pruning(kLowestScore, reader, [&](DocId doc, Score score) {
      return heap.push_alive(doc, score, alive->contains(doc));
    });
  } else {
    r = weight.for_each_pruning(kLowestScore, reader,
                                [&](DocId doc, Score score) { return heap.push(doc, score); });
  }
  if (!r) return std::unexpected(std::move(r.error()));
  Fruit fruit;
  fruit.reserve(heap.entries().size());
  for (const auto& e : heap.entries()) fruit.push_back({e.score, DocAddress{segment_ord, e.doc}});
  return fruit;
}

std::expected<TopDocs::Result, EngineError> TopDocs::merge_fruits(std::vector<Fruit> fruits) const {
  TopNComputer top(limit_);
  for (const auto& fruit : fruits)
    for (const auto& e : fruit) top.push(e.score, e.address);
  return std::move(top).into_sorted_vec();
}

std::expected<uint64_t, EngineError> Count::collect_segment(const query::Weight& weight, uint32_t,
                                                            const indexer::SegmentReader& reader) const {
  auto n = weight.count(reader);
  if (!n) return std::unexpected(std::move(n.error()));
  return uint64_t{*n};
}

std::expected<uint64_t, EngineError> Count::merge_fruits(std::vector<uint64_t> fruits) const {
  uint64_t total = 0;
  for (uint64_t n : fruits) total += n;
  return total;
}

}  // namespace skarnel::collector
