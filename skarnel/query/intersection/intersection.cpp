/*
 * Finds the documents shared by several scorers, estimates and counts them, and adds optional
 * scores to required ones. intersect_scorers sorts the scorers by cost and brings them all to the
 * first shared document, the state in which an Intersection must be built. From there the left
 * scorer leads: search proposes its documents to the others, and doc() reads its position alone.
 */
#include "skarnel/query/intersection/intersection.h"

#include <algorithm>
#include <cmath>

#include "skarnel/common/popcount.h"

namespace skarnel::query {

uint32_t clamp_estimate(double estimate) {
  const double r = std::round(estimate);
  // Written as a negation so that NaN also gives 0. The two checks keep the cast below within
  // range, as converting an out-of-range double is undefined.
  if (!(r > 0.0)) return 0;
  if (r > 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(r);
}

// Returns the first shared document at or after target. A miss hands its lower bound back to left,
// and the new candidate must pass right again before the others. For left {3, 8, 12}, right {5, 8,
// 12} and one other {12}, search(4) tries 8, is sent on to 12 by the other, and returns 12.
template <class S>
DocId Intersection<S>::search(DocId target) {
  auto& left = sub(left_);
  auto& right = sub(right_);
  DocId candidate = left.seek(target);
  for (;;) {
    for (;;) {
      const SeekProbe p = right.seek_probe(candidate);
      if (p.found) break;
      if (p.lower_bound >= TERMINATED) return finish();
      candidate = left.seek(p.lower_bound);
    }
    std::optional<DocId> retry;
    for (auto& o : others_) {
      const SeekProbe p = o->seek_probe(candidate);
      if (!p.found) {
        retry = p.lower_bound;
        break;
      }
    }
    if (!retry) return candidate;
    if (*retry >= TERMINATED) return finish();
    candidate = left.seek(*retry);
  }
}

template <class S>
uint32_t Intersection<S>::size_hint() const {
  if (num_docs_ == 0) return 0;
  const double n = num_docs_;
  const double first = sub(left_).size_hint();
  double estimate = first;
  double smallest = first;
  double factor = 1.3;
  auto fold = [&](double t) {
    // Treats the clauses as nearly independent, with a correction of 1.2, then 1.1, then 1.0. For
    // 1000 documents and hints 100, 500 and 200: 100 * 0.5 * 1.2 = 60, then 60 * 0.2 * 1.1 = 13.2,
    // so 13.
    factor = std::max(factor - 0.1, 1.0);
    smallest = std::min(smallest, t);
    estimate *= (t / n) * factor;
  };
  fold(sub(right_).size_hint());
  for (const auto& o : others_) fold(o->size_hint());
  double r = std::round(estimate);
  // The correction can push the estimate above the smallest clause, which no intersection can
  // exceed.
  if (r > smallest) r = smallest;
  return clamp_estimate(r);
}

template <class S>
uint32_t Intersection<S>::count_including_deleted() {
  auto& left = sub(left_);
  auto& right = sub(right_);
  DocId start = left.doc();
  if (start == TERMINATED) return 0;
  const uint32_t lead = left.size_hint();
  uint32_t count = 0;
  // Uses bitmaps when left is expected in at least one of 32 documents: for 10,000 documents, from
  // a hint of 313 on. Sparser leads are walked hit by hit.
  if (uint64_t{lead} * 32 >= num_docs_ || lead > 0x7FFFFFF) {
    for (;;) {
      std::array<uint64_t, 16> window{};
      std::array<uint64_t, 16> other{};
      // No shared document lies between the window and the furthest cursor, so the next window can
      // start there.
      DocId next =
          std::max({start, left.fill_bitset_block(start, window), right.fill_bitset_block(start, other)});
      bool any = false;
      for (size_t i = 0; i < 16; ++i) any |= (window[i] &= other[i]) != 0;
      if (any) {
        // When skipped, the others lag behind; their next fill seeks to its start first.
        for (auto& o : others_) {
          other.fill(0);
          next = std::max(next, o->fill_bitset_block(start, other));
          for (size_t i = 0; i < 16; ++i) window[i] &= other[i];
        }
        count += static_cast<uint32_t>(popcount_words(window.data(), window.size()));
      }
      if (next >= TERMINATED) break;
      start = next;
    }
  } else {
    // The scorers already stand on a shared document, which is the first hit.
    count = 1;
    while (advance() != TERMINATED) ++count;
  }
  // The loop may end because another scorer ran out while left still stands on a document.
  finish();
  return count;
}

// The header declares these two as extern, so their out-of-line members are compiled here.
template class Intersection<TermScorer>;
template class Intersection<BoxedScorer>;

namespace {

bool is_term(const BoxedScorer& s) { return dynamic_cast<const TermScorer*>(s.get()) != nullptr; }

// Valid only after is_term returned true, since the cast is unchecked. The box keeps a moved-from
// scorer.
TermScorer unbox_term(BoxedScorer& s) { return std::move(*static_cast<TermScorer*>(s.get())); }

}  // namespace

BoxedScorer intersect_scorers(std::vector<BoxedScorer> scorers, uint32_t num_docs) {
  if (scorers.empty()) return std::make_unique<EmptyScorer>();
  if (scorers.size() == 1) return std::move(scorers[0]);
  std::stable_sort(scorers.begin(), scorers.end(),
                   [](const BoxedScorer& a, const BoxedScorer& b) { return a->cost() < b->cost(); });
  DocId candidate = 0;
  for (const auto& s : scorers) candidate = std::max(candidate, s->doc());
  for (size_t i = 0; i < scorers.size();) {
    const DocId d = scorers[i]->seek(candidate);
    if (d > candidate) {
      candidate = d;
      // Overshooting invalidates the scorers already placed, so the pass starts over. If one runs
      // out, the candidate becomes TERMINATED and the rest follow it there.
      i = 0;
    } else {
      ++i;
    }
  }
  // Keeps a read error that ended a scorer early, so that it is not mistaken for an empty result.
  if (candidate == TERMINATED) return std::make_unique<EmptyScorer>(first_error(scorers));
  std::vector<BoxedScorer> others(std::make_move_iterator(scorers.begin() + 2),
                                  std::make_move_iterator(scorers.end()));
  if (is_term(scorers[0]) && is_term(scorers[1])) {
    return std::make_unique<Intersection<TermScorer>>(unbox_term(scorers[0]), unbox_term(scorers[1]),
                                                      std::move(others), num_docs);
  }
  return std::make_unique<Intersection<BoxedScorer>>(std::move(scorers[0]), std::move(scorers[1]),
                                                     std::move(others), num_docs);
}

Score RequiredPlusOptional::score() {
  if (cache_) return *cache_;
  const DocId d = req_->doc();
  Score s = 0.0f + req_->score();
  // An optional scorer already past d cannot match and must not be asked to seek back. The cache
  // lets score() be called again on the same document without repeating this.
  if (opt_->doc() <= d && opt_->seek(d) == d) s += opt_->score();
  cache_ = s;
  return s;
}

}  // namespace skarnel::query
