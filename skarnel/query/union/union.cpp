/*
 * Merges the ascending document streams of several sub-scorers into one ascending stream.
 * BufferedUnion reads its sub-scorers ahead into a bitset and a score array for one window, then
 * serves documents from there until the window is empty and refill loads the next. MinMatchUnion
 * instead pops equal documents off a heap and counts them. The free functions choose between these
 * and plain term lists, and into_boxed later turns such a list into a single scorer. In both
 * classes the sub-scorers already stand past the current document, so its score is kept in the
 * union itself.
 */
#include "skarnel/query/union/union.h"

#include <algorithm>
#include <bit>

#include "skarnel/common/panic.h"
#include "skarnel/common/popcount.h"

namespace skarnel::query {

// Leaves the union on its first document, or on TERMINATED if no sub-scorer has one. The cursor
// starts at the end of the empty window, so the closing advance goes straight to refill. The
// accumulators must exist before that call.
template <class S, class C>
BufferedUnion<S, C>::BufferedUnion(std::vector<S> scorers, const CombinerFactory& factory, uint32_t num_docs)
    : scorers_(std::move(scorers)), num_docs_(num_docs) {
  drop_exhausted();
  if constexpr (C::kScored) {
    acc_ = std::make_unique<std::array<Score, kUnionWindow>>();
    acc_->fill(factory());
  }
  advance();
}

// Loads the window that starts at the smallest current document, and returns false when no
// sub-scorer is left. REQUIRES: all window bits are zero, because new bits are only ORed in, and
// exhausted sub-scorers have been dropped, so that the minimum is a real document.
template <class S, class C>
bool BufferedUnion<S, C>::refill() {
  if (scorers_.empty()) return false;
  DocId m = TERMINATED;
  for (const auto& s : scorers_) m = std::min(m, sub(s).doc());
  window_start_ = m;
  doc_ = m;
  cursor_ = 0;
  const DocId end = m + kUnionWindow;
  for (auto& s : scorers_) {
    auto& scorer = sub(s);
    // Drains each sub-scorer up to the window's end and leaves it on its first document beyond.
    // With a window starting at 5000, document 5100 has position 100, which is bit 36 of word 1.
    for (DocId d = scorer.doc(); d < end; d = scorer.advance()) {
      const DocId p = d - m;
      bits_[p / 64] |= uint64_t{1} << (p % 64);
      // Sub-scorers add to a slot in the order of scorers_, and drop_exhausted keeps that order.
      // Changing it could change the rounding of the sum.
      if constexpr (C::kScored) (*acc_)[p] = scorer.score() + (*acc_)[p];
    }
  }
  drop_exhausted();
  return true;
}

template <class S, class C>
void BufferedUnion<S, C>::drop_exhausted() {
  std::erase_if(scorers_, [&](const S& s) {
    if (sub(s).doc() != TERMINATED) return false;
    // The error must be copied before the sub-scorer is erased. Otherwise a stream that ended
    // because of a failed read would look like one that simply ran out.
    if (!error_) error_ = sub(s).error();
    return true;
  });
}

template <class S, class C>
std::optional<IoError> BufferedUnion<S, C>::error() const {
  if (error_) return error_;
  for (const auto& s : scorers_) {
    if (auto e = sub(s).error()) return e;
  }
  return std::nullopt;
}

// Takes the lowest set bit of the window, refilling when no word has one left. A fresh window has
// bit 0 set, since it starts at an existing document, so a successful refill leads to a result on
// the next pass. Once exhausted, further calls stay on TERMINATED.
template <class S, class C>
DocId BufferedUnion<S, C>::advance() {
  for (;;) {
    for (; cursor_ < kUnionWords; ++cursor_) {
      uint64_t& w = bits_[cursor_];
      if (w != 0) {
        const size_t p = cursor_ * 64 + static_cast<size_t>(std::countr_zero(w));
        // Clears the lowest set bit. The cursor stays on this word because it may hold more
        // documents.
        w &= w - 1;
        take(p);
        return doc_;
      }
    }
    if (!refill()) {
      doc_ = TERMINATED;
      return doc_;
    }
  }
}

// Moves to the first document at or after target. Inside the window it discards whole words and
// steps through the rest; beyond it, the window is thrown away and the sub-scorers seek for
// themselves.
template <class S, class C>
DocId BufferedUnion<S, C>::seek(DocId target) {
  if (doc_ >= target) return doc_;
  // Cannot wrap below zero: the current document is never before the window's start, and target is
  // after the current document here.
  const DocId gap = target - window_start_;
  if (gap >= kUnionWindow) {
    // The skipped documents were never taken, so both their bits and their sums must be wiped, or
    // they would leak into the same positions of the next window.
    bits_.fill(0);
    clear_accumulators(0, kUnionWindow);
    for (auto& s : scorers_) {
      // Sub-scorers have read ahead and may already stand past target, so only those behind it are
      // moved.
      if (sub(s).doc() < target) sub(s).seek(target);
    }
    drop_exhausted();
    cursor_ = kUnionWords;
    if (!refill()) {
      doc_ = TERMINATED;
      return doc_;
    }
    advance();
    return doc_;
  }
  const size_t c = gap / 64;
  // For a window starting at 5000 and target 5200 the gap is 200, so words 0 to 2 are dropped. The
  // loop below then passes over any documents at positions 192 to 199.
  for (size_t w = cursor_; w < c; ++w) bits_[w] = 0;
  if (c > cursor_) clear_accumulators(cursor_ * 64, c * 64);
  cursor_ = std::max(cursor_, c);
  while (doc_ < target) advance();
  return doc_;
}

// A miss moves the union too: it then stands on the first document after target and reports that
// one. TERMINATED is answered without moving.
template <class S, class C>
SeekProbe BufferedUnion<S, C>::seek_probe(DocId target) {
  if (target > TERMINATED - 1) return SeekProbe::not_found(target);
  if (doc_ < target) seek(target);
  return doc_ == target ? SeekProbe::make_found() : SeekProbe::not_found(doc_);
}

// Writes the current document and those after it, and returns how many. The current one goes first
// because its bit was cleared when it was taken.
template <class S, class C>
size_t BufferedUnion<S, C>::fill_buffer(std::span<DocId, kCollectBlockBufferLen> buffer) {
  if (doc_ == TERMINATED) return 0;
  buffer[0] = doc_;
  size_t n = 1;
  for (;;) {
    for (; cursor_ < kUnionWords; ++cursor_) {
      uint64_t& w = bits_[cursor_];
      while (w != 0) {
        const size_t p = cursor_ * 64 + static_cast<size_t>(std::countr_zero(w));
        w &= w - 1;
        // With the buffer full, the next document becomes the current one, score included, so the
        // following call starts with it. If none is left, the union ends on TERMINATED even though
        // the buffer came back full.
        if (n == kCollectBlockBufferLen) {
          take(p);
          return n;
        }
        buffer[n++] = window_start_ + static_cast<DocId>(p);
        // These documents bypass take, so their sums must be reset here before the next window
        // reuses the slots.
        clear_accumulators(p, p + 1);
      }
    }
    if (!refill()) break;
  }
  doc_ = TERMINATED;
  return n;
}

// Estimates the union as if sub-scorers matched independently, with each density scaled by 0.8.
// For 1000 documents and hints of 100 and 500, the chance of a miss is 0.92 * 0.6 = 0.552, which
// gives 448. Dropped sub-scorers no longer count.
template <class S, class C>
uint32_t BufferedUnion<S, C>::size_hint() const {
  if (num_docs_ == 0) return 0;
  const double n = num_docs_;
  double p = 1.0;
  for (const auto& s : scorers_) p *= 1.0 - 0.8 * sub(s).size_hint() / n;
  return clamp_estimate(std::min(std::round((1.0 - p) * n), n));
}

template <class S, class C>
uint64_t BufferedUnion<S, C>::cost() const {
  uint64_t c = 0;
  for (const auto& s : scorers_) c += sub(s).cost();
  return c;
}

// Consumes the union and counts bits instead of visiting documents. The 1 is the current document,
// whose bit is already cleared; the rest of its window and all later windows are added by
// popcount. Accumulators are not reset, since the union ends exhausted and nothing reads them
// again.
template <class S, class C>
uint32_t BufferedUnion<S, C>::count_including_deleted() {
  if (doc_ == TERMINATED) return 0;
  uint32_t count = 1;
  count += static_cast<uint32_t>(popcount_words(bits_.data() + cursor_, kUnionWords - cursor_));
  for (;;) {
    bits_.fill(0);
    if (!refill()) break;
    count += static_cast<uint32_t>(popcount_words(bits_.data(), bits_.size()));
  }
  bits_.fill(0);
  cursor_ = kUnionWords;
  doc_ = TERMINATED;
  return count;
}

// The member definitions are in this source file, so a new combination needs a line here as well
// as its extern declaration in the header.
template class BufferedUnion<BoxedScorer, Sum>;
template class BufferedUnion<BoxedScorer, Unscored>;
template class BufferedUnion<TermScorer, Sum>;
template class BufferedUnion<TermScorer, Unscored>;

// Builds the heap bottom-up from the last parent, then moves to the first match. With fewer
// sub-scorers than min_required no match is possible, and the document stays TERMINATED.
template <class C>
MinMatchUnion<C>::MinMatchUnion(std::vector<BoxedScorer> scorers, size_t min_required, Score start)
    : min_required_(min_required), start_(start), combined_(start) {
  heap_.reserve(scorers.size());
  for (auto& s : scorers) {
    const DocId d = s->doc();
    heap_.push_back({std::move(s), d});
  }
  for (size_t i = heap_.size() / 2; i-- > 0;) sift_down(i);
  if (heap_.size() >= min_required_) advance();
}

// Min-heap by cached document; the right child wins ties.
template <class C>
void MinMatchUnion<C>::sift_down(size_t i) {
  for (;;) {
    size_t child = 2 * i + 1;
    if (child >= heap_.size()) return;
    if (child + 1 < heap_.size() && heap_[child + 1].doc <= heap_[child].doc) ++child;
    if (heap_[i].doc <= heap_[child].doc) return;
    std::swap(heap_[i], heap_[child]);
    i = child;
  }
}

template <class C>
void MinMatchUnion<C>::sift_up(size_t i) {
  while (i > 0) {
    const size_t parent = (i - 1) / 2;
    if (!(heap_[i].doc < heap_[parent].doc)) return;
    std::swap(heap_[i], heap_[parent]);
    i = parent;
  }
}

// Removes the entry with the smallest document. The last entry replaces it, sinks to the bottom
// without being compared itself, and then rises to its place. Ties decide which scorer is popped
// first, and so the order in which scores are added.
template <class C>
typename MinMatchUnion<C>::Entry MinMatchUnion<C>::pop() {
  std::swap(heap_.front(), heap_.back());
  Entry top = std::move(heap_.back());
  heap_.pop_back();
  if (!heap_.empty()) {
    // Down to the bottom along the smaller child, then up again.
    size_t i = 0;
    for (;;) {
      size_t child = 2 * i + 1;
      if (child >= heap_.size()) break;
      if (child + 1 < heap_.size() && heap_[child + 1].doc <= heap_[child].doc) ++child;
      std::swap(heap_[i], heap_[child]);
      i = child;
    }
    sift_up(i);
  }
  return top;
}

template <class C>
void MinMatchUnion<C>::push(Entry e) {
  heap_.push_back(std::move(e));
  sift_up(heap_.size() - 1);
}

// Gathers equal documents from the heap until a different one appears, and returns if enough
// matched. With a minimum of 2 and streams {3, 7}, {5, 7} and {7}, documents 3 and 5 are dropped
// with one match each and 7 is returned with three.
template <class C>
DocId MinMatchUnion<C>::advance() {
  size_t matches = 0;
  for (;;) {
    if (heap_.empty()) {
      // No stream is left, but the last candidate may still have enough matches. It is then
      // returned now, and the next call ends on TERMINATED.
      if (matches < min_required_) doc_ = TERMINATED;
      if constexpr (C::kScored) score_ = combined_;
      return doc_;
    }
    Entry e = pop();
    if (e.doc == TERMINATED) {
      if (!error_) error_ = e.scorer->error();
      continue;
    }
    if (e.doc != doc_) {
      if (matches >= min_required_) {
        // This entry belongs to a later document, so it goes back unread and opens the next call.
        push(std::move(e));
        if constexpr (C::kScored) score_ = combined_;
        return doc_;
      }
      doc_ = e.doc;
      combined_ = 0.0f;
      matches = 0;
    }
    // The score must be read before the advance below, which moves the sub-scorer off this
    // document.
    if constexpr (C::kScored) combined_ += e.scorer->score();
    e.doc = e.scorer->advance();
    push(std::move(e));
    ++matches;
  }
}

template <class C>
std::optional<IoError> MinMatchUnion<C>::error() const {
  if (error_) return error_;
  for (const auto& e : heap_) {
    if (auto err = e.scorer->error()) return err;
  }
  return std::nullopt;
}

template <class C>
uint32_t MinMatchUnion<C>::size_hint() const {
  uint32_t m = 0;
  for (const auto& e : heap_) m = std::max(m, e.scorer->size_hint());
  return m;
}

template <class C>
uint64_t MinMatchUnion<C>::cost() const {
  uint64_t m = 0;
  // Takes the largest cost among the sub-scorers still in the heap, where BufferedUnion takes the
  // sum.
  for (const auto& e : heap_) m = std::max(m, e.scorer->cost());
  return m;
}

template class MinMatchUnion<Sum>;
template class MinMatchUnion<Unscored>;

bool is_term_scorer(const BoxedScorer& s) { return dynamic_cast<const TermScorer*>(s.get()) != nullptr; }

std::vector<TermScorer> unbox_term_scorers(std::vector<BoxedScorer> scorers) {
  std::vector<TermScorer> out;
  out.reserve(scorers.size());
  for (auto& s : scorers) {
    // Moves the scorer out of its box, so the boxes left in the argument hold only moved-from
    // objects.
    auto* t = dynamic_cast<TermScorer*>(s.get());
    if (!t) panic("a scorer that claims to be a term scorer is not one");
    out.push_back(std::move(*t));
  }
  return out;
}

std::vector<BoxedScorer> box_term_scorers(std::vector<TermScorer> scorers) {
  std::vector<BoxedScorer> out;
  out.reserve(scorers.size());
  for (auto& t : scorers) out.push_back(std::make_unique<TermScorer>(std::move(t)));
  return out;
}

namespace {

bool reads_freqs(const TermScorer& t) {
  return const_cast<TermScorer&>(t).postings().block_cursor().reads_freqs();
}

}  // namespace

// Keeps term scorers that all read frequencies as an unmerged list, so that the caller can still
// choose how to run them. That holds for a single term too, which is why the first shortcut
// excludes it. Terms of which even one lacks frequencies are merged by value, and a mix with other
// scorers is merged through boxes.
template <class C>
CombinedScorer scorer_union(std::vector<BoxedScorer> scorers, const CombinerFactory& factory,
                            uint32_t num_docs) {
  if (scorers.empty()) panic("assertion failed: !scorers.is_empty()");
  if (scorers.size() == 1 && !is_term_scorer(scorers[0])) return CombinedScorer::of(std::move(scorers[0]));
  if (std::all_of(scorers.begin(), scorers.end(), is_term_scorer)) {
    auto terms = unbox_term_scorers(std::move(scorers));
    if (std::all_of(terms.begin(), terms.end(), reads_freqs))
      return CombinedScorer::union_of_terms(std::move(terms));
    if (terms.size() == 1) return CombinedScorer::of(std::make_unique<TermScorer>(std::move(terms[0])));
    return CombinedScorer::of(
        std::make_unique<BufferedUnion<TermScorer, C>>(std::move(terms), factory, num_docs));
  }
  return CombinedScorer::of(
      std::make_unique<BufferedUnion<BoxedScorer, C>>(std::move(scorers), factory, num_docs));
}

// Settles a combined result into one scorer. A list of one term needs no union and is boxed
// directly, while an intersection has to be boxed term by term first.
template <class C>
BoxedScorer into_boxed(CombinedScorer combined, const CombinerFactory& factory, uint32_t num_docs) {
  switch (combined.kind) {
    case CombinedScorer::Kind::UnionOfTerms:
      if (combined.terms.size() == 1) return std::make_unique<TermScorer>(std::move(combined.terms[0]));
      return std::make_unique<BufferedUnion<TermScorer, C>>(std::move(combined.terms), factory, num_docs);
    case CombinedScorer::Kind::IntersectionOfTerms:
      return intersect_scorers(box_term_scorers(std::move(combined.terms)), num_docs);
    case CombinedScorer::Kind::Boxed:
      break;
  }
  return std::move(combined.boxed);
}

template <class C>
BoxedScorer min_match_union(std::vector<BoxedScorer> scorers, size_t min_required,
                            const CombinerFactory& factory) {
  if (scorers.size() == 1) return std::move(scorers[0]);
  return std::make_unique<MinMatchUnion<C>>(std::move(scorers), min_required, factory());
}

template <class C>
CombinedScorer union_with_all_docs(CombinedScorer should, size_t removed, uint32_t max_doc, uint32_t num_docs,
                                   const CombinerFactory& factory, bool scoring_enabled) {
  if (removed == 0) return should;
  // Without scores, a union with all documents is just all documents, so the other Should clauses
  // need not be read.
  if (!scoring_enabled) return CombinedScorer::of(std::make_unique<AllScorer>(max_doc));
  std::vector<BoxedScorer> parts;
  parts.push_back(into_boxed<C>(std::move(should), factory, num_docs));
  parts.push_back(std::make_unique<AllScorer>(max_doc));
  // Sum is fixed here because this point is reached only with scoring on. Documents that the
  // Should part misses still match, with the score of the AllScorer alone.
  return CombinedScorer::of(
      std::make_unique<BufferedUnion<BoxedScorer, Sum>>(std::move(parts), factory, num_docs));
}

// Callers see only declarations of these templates, so using another combiner without
// instantiating it here fails at link time.
template CombinedScorer scorer_union<Sum>(std::vector<BoxedScorer>, const CombinerFactory&, uint32_t);
template BoxedScorer into_boxed<Sum>(CombinedScorer, const CombinerFactory&, uint32_t);
template BoxedScorer min_match_union<Sum>(std::vector<BoxedScorer>, size_t, const CombinerFactory&);
template CombinedScorer union_with_all_docs<Sum>(CombinedScorer, size_t, uint32_t, uint32_t,
                                                 const CombinerFactory&, bool);
template CombinedScorer scorer_union<Unscored>(std::vector<BoxedScorer>, const CombinerFactory&, uint32_t);
template BoxedScorer into_boxed<Unscored>(CombinedScorer, const CombinerFactory&, uint32_t);
template BoxedScorer min_match_union<Unscored>(std::vector<BoxedScorer>, size_t, const CombinerFactory&);
template CombinedScorer union_with_all_docs<Unscored>(CombinedScorer, size_t, uint32_t, uint32_t,
                                                      const CombinerFactory&, bool);

}  // namespace skarnel::query
