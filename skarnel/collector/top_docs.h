// Top-score collection: `TopScoreHeap` keeps the best documents of one segment and hands the
// score to beat back to the scoring loop; `TopNComputer` merges the segments' lists; `TopDocs` is
// the collector built from both.
//
// Order: a higher score ranks first; NaN ranks below every number; equal scores (NaN with NaN
// included) rank by the smaller address. This is a strict weak order, used by the heap and by the
// final sort alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "skarnel/collector/collector.h"
#include "skarnel/common/engine_error.h"
#include "skarnel/query/docset.h"

namespace skarnel::collector {

using query::DocId;
using query::Score;

// -f32::MAX: the threshold before anything is collected.
inline constexpr Score kLowestScore = -std::numeric_limits<Score>::max();

// Whether score a ranks strictly above score b (NaN below every number, NaN equal to NaN).
inline bool score_ranks_above(Score a, Score b) {
  if (a != a) return false;
  if (b != b) return true;
  return a > b;
}

// The best `limit` (score, doc) pairs of one segment; docs arrive in ascending order.
class TopScoreHeap {
 public:
  struct Entry {
    Score score;
    DocId doc;
  };

  explicit TopScoreHeap(size_t limit) : limit_(limit) { entries_.reserve(limit); }

  // Offers (doc, score); returns the score a later doc must beat (kLowestScore while the heap is
  // not full, or while its worst entry is NaN, which any number beats).
  Score push(DocId doc, Score score);
  // The same for a segment with deletes: a deleted doc returns the last threshold unchanged.
  Score push_alive(DocId doc, Score score, bool alive);

  std::optional<Score> threshold() const { return threshold_; }
  // In the heap's own order (root first: the worst kept entry).
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry> into_entries() && { return std::move(entries_); }

 private:
  Score visible_threshold() const;
  void sift_up(size_t i);
  void sift_down(size_t i);

  std::vector<Entry> entries_;
  std::optional<Score> threshold_;
  Score last_threshold_ = kLowestScore;
  size_t limit_;
};

struct ScoredAddress {
  Score score;
  DocAddress address;
  friend bool operator==(const ScoredAddress& a, const ScoredAddress& b) {
    const bool same_score = (a.score == b.score) || (a.score != a.score && b.score != b.score);
    return same_score && a.address == b.address;
  }
};

// Best-first: a before b.
bool ranks_before(const ScoredAddress& a, const ScoredAddress& b);

// Merges lists into the best `top_n`: appends to a buffer of 2 x top_n and cuts it back to top_n
// when full, raising the threshold below which later entries are dropped.
class TopNComputer {
 public:
  // REQUIRES: top_n >= 1.
  explicit TopNComputer(size_t top_n);
  void push(Score score, DocAddress address);
  // Keeps the best top_n; returns the score of the best entry cut off.
  Score truncate_top_n();
  // The kept entries, best first.
  std::vector<ScoredAddress> into_sorted_vec() &&;
  std::optional<Score> threshold() const { return threshold_; }

 private:
  std::vector<ScoredAddress> buffer_;
  std::optional<Score> threshold_;
  size_t top_n_;
};

// The `limit` best documents of a search, best first.
class TopDocs {
 public:
  using Fruit = std::vector<ScoredAddress>;
  using Result = std::vector<ScoredAddress>;
  static constexpr bool kRequiresScoring = true;

  // Stops the program with "Limit must be greater than 0" for 0.
  static TopDocs with_limit(size_t limit);
  size_t limit() const { return limit_; }

  // The segment's best documents (deleted ones skipped), in no particular order.
  std::expected<Fruit, EngineError> collect_segment(const query::Weight& weight, uint32_t segment_ord,
                                                    const indexer::SegmentReader& reader) const;
  std::expected<Result, EngineError> merge_fruits(std::vector<Fruit> fruits) const;

 private:
  explicit TopDocs(size_t limit) : limit_(limit) {}
  size_t limit_;
};

}  // namespace skarnel::collector
