// query/union: the scorers for the Should clauses of a boolean query. `BufferedUnion` drains its
// sub-scorers window by window (4,096 documents, one score accumulator each) so documents come out
// in order without a heap; `MinMatchUnion` keeps a binary heap by current document for a minimum
// of two or more matching clauses. Around them: the score combiners `Sum` and `Unscored`,
// `CombinedScorer` and the builders the boolean weight uses.
//
// Instances over `TermScorer`s hold them by value (the class is final): no virtual call per
// document and sub-scorer. May use skarnel/query, skarnel/query/intersection and
// skarnel/postings. Scorers belong to one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "skarnel/postings/term_scorer.h"
#include "skarnel/query/docset.h"
#include "skarnel/query/intersection/intersection.h"

namespace skarnel::query {

inline constexpr uint32_t kUnionWindow = 4096;
inline constexpr size_t kUnionWords = kUnionWindow / 64;

// The combiner factory returns the start value of every `Sum` accumulator.
using CombinerFactory = std::function<Score()>;

struct Sum {
  static constexpr bool kScored = true;
};
struct Unscored {
  static constexpr bool kScored = false;
};

// What the union choice and the boolean combination step produce.
struct CombinedScorer {
  enum class Kind { UnionOfTerms, IntersectionOfTerms, Boxed };
  Kind kind = Kind::Boxed;
  std::vector<TermScorer> terms;  // UnionOfTerms, IntersectionOfTerms
  BoxedScorer boxed;              // Boxed

  static CombinedScorer union_of_terms(std::vector<TermScorer> t) {
    return {Kind::UnionOfTerms, std::move(t), nullptr};
  }
  static CombinedScorer intersection_of_terms(std::vector<TermScorer> t) {
    return {Kind::IntersectionOfTerms, std::move(t), nullptr};
  }
  static CombinedScorer of(BoxedScorer s) { return {Kind::Boxed, {}, std::move(s)}; }
};

// S: BoxedScorer or TermScorer; C: Sum or Unscored.
template <class S, class C>
class BufferedUnion final : public Scorer {
 public:
  BufferedUnion(std::vector<S> scorers, const CombinerFactory& factory, uint32_t num_docs);

  DocId advance() override;
  DocId seek(DocId target) override;
  SeekProbe seek_probe(DocId target) override;
  size_t fill_buffer(std::span<DocId, kCollectBlockBufferLen> buffer) override;
  DocId doc() const override { return doc_; }
  uint32_t size_hint() const override;
  uint64_t cost() const override;
  uint32_t count_including_deleted() override;
  Score score() override { return score_; }
  std::optional<IoError> error() const override;

 private:
  bool refill();
  // Drops the exhausted sub-scorers, keeping the first error among them.
  void drop_exhausted();
  void clear_accumulators(size_t from, size_t to) {
    if constexpr (C::kScored) std::fill(acc_->begin() + from, acc_->begin() + to, 0.0f);
  }
  // Takes position p of the window as the current document.
  void take(size_t p) {
    doc_ = window_start_ + static_cast<DocId>(p);
    if constexpr (C::kScored) {
      score_ = (*acc_)[p];
      (*acc_)[p] = 0.0f;
    }
  }

  std::vector<S> scorers_;
  std::optional<IoError> error_;
  std::array<uint64_t, kUnionWords> bits_{};
  std::unique_ptr<std::array<Score, kUnionWindow>> acc_;  // Sum only
  size_t cursor_ = kUnionWords;
  DocId window_start_ = 0;
  DocId doc_ = 0;
  Score score_ = C::kScored ? 0.0f : 1.0f;
  uint32_t num_docs_;
};

// Documents that at least `min_required` (2 or more) sub-scorers contain.
template <class C>
class MinMatchUnion final : public Scorer {
 public:
  MinMatchUnion(std::vector<BoxedScorer> scorers, size_t min_required, Score start);

  DocId advance() override;
  DocId doc() const override { return doc_; }
  uint32_t size_hint() const override;
  uint64_t cost() const override;
  Score score() override { return score_; }
  std::optional<IoError> error() const override;

 private:
  struct Entry {
    BoxedScorer scorer;
    DocId doc;
  };
  void sift_down(size_t i);
  void sift_up(size_t i);
  Entry pop();
  void push(Entry e);

  std::vector<Entry> heap_;
  std::optional<IoError> error_;  // of a dropped sub-scorer
  size_t min_required_;
  Score start_;
  Score combined_;
  DocId doc_ = TERMINATED;
  Score score_ = C::kScored ? 0.0f : 1.0f;
};

// The union choice for the Should scorers of one segment. REQUIRES: not empty (else stops).
template <class C>
CombinedScorer scorer_union(std::vector<BoxedScorer> scorers, const CombinerFactory& factory,
                            uint32_t num_docs);
template <class C>
BoxedScorer into_boxed(CombinedScorer combined, const CombinerFactory& factory, uint32_t num_docs);
// One scorer: itself; more: a MinMatchUnion.
template <class C>
BoxedScorer min_match_union(std::vector<BoxedScorer> scorers, size_t min_required,
                            const CombinerFactory& factory);
// The Should part when `removed` Should clauses matched every document.
template <class C>
CombinedScorer union_with_all_docs(CombinedScorer should, size_t removed, uint32_t max_doc, uint32_t num_docs,
                                   const CombinerFactory& factory, bool scoring_enabled);

bool is_term_scorer(const BoxedScorer& s);
// REQUIRES: every scorer is a TermScorer (else stops).
std::vector<TermScorer> unbox_term_scorers(std::vector<BoxedScorer> scorers);
std::vector<BoxedScorer> box_term_scorers(std::vector<TermScorer> scorers);

extern template class BufferedUnion<BoxedScorer, Sum>;
extern template class BufferedUnion<BoxedScorer, Unscored>;
extern template class BufferedUnion<TermScorer, Sum>;
extern template class BufferedUnion<TermScorer, Unscored>;
extern template class MinMatchUnion<Sum>;
extern template class MinMatchUnion<Unscored>;

}  // namespace skarnel::query
