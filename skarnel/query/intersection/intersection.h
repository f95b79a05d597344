// query/intersection: the scorers for required and excluded clauses. `Intersection` yields the
// documents all its sub-scorers share (two cheapest lead, the others are probed on agreed
// candidates), `Exclusion` the documents of one scorer that an excluded part lacks, and
// `RequiredPlusOptional` a required scorer's documents with an optional scorer's score added.
//
// The term instances hold `TermScorer`s by value and call them directly (the class is final), so
// the hot loops make no virtual call on them. May use skarnel/query and skarnel/postings. Scorers
// belong to one thread at a time.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "skarnel/postings/term_scorer.h"
#include "skarnel/query/docset.h"

namespace skarnel::query {

using BoxedScorer = std::unique_ptr<Scorer>;
using postings::TermScorer;

// Uniform access to a sub-scorer held by value or boxed.
inline Scorer& sub(BoxedScorer& s) { return *s; }
inline const Scorer& sub(const BoxedScorer& s) { return *s; }
inline TermScorer& sub(TermScorer& s) { return s; }
inline const TermScorer& sub(const TermScorer& s) { return s; }

// Rounds half away from zero and clamps into u32 (the estimates of unions and intersections).
uint32_t clamp_estimate(double estimate);

template <class S>
class Intersection final : public Scorer {
 public:
  // REQUIRES: every scorer stands on the same document; others sorted by cost.
  Intersection(S left, S right, std::vector<BoxedScorer> others, uint32_t num_docs)
      : left_(std::move(left)), right_(std::move(right)), others_(std::move(others)), num_docs_(num_docs) {}

  DocId advance() override {
    const DocId d = sub(left_).doc();
    if (d + 1 >= TERMINATED) return finish();
    return search(d + 1);
  }
  DocId seek(DocId target) override {
    const DocId d = sub(left_).doc();
    if (d >= target) return d;
    if (target >= TERMINATED) return finish();
    return search(target);
  }
  SeekProbe seek_probe(DocId target) override {
    SeekProbe p = sub(left_).seek_probe(target);
    if (!p.found) return p;
    p = sub(right_).seek_probe(target);
    if (!p.found) return p;
    for (auto& o : others_) {
      p = o->seek_probe(target);
      if (!p.found) return p;
    }
    return SeekProbe::make_found();
  }
  DocId doc() const override { return sub(left_).doc(); }
  uint32_t size_hint() const override;
  uint64_t cost() const override { return sub(left_).cost(); }
  uint32_t count_including_deleted() override;
  std::optional<IoError> error() const override {
    if (auto e = sub(left_).error()) return e;
    if (auto e = sub(right_).error()) return e;
    return first_error(others_);
  }
  Score score() override {
    Score rest = -0.0f;
    for (auto& o : others_) rest += o->score();
    return (sub(left_).score() + sub(right_).score()) + rest;
  }

 private:
  DocId finish() {
    sub(left_).seek(TERMINATED);
    return TERMINATED;
  }
  DocId search(DocId target);

  S left_;
  S right_;
  std::vector<BoxedScorer> others_;
  uint32_t num_docs_;
};

// Empty list: EmptyScorer; one: that scorer. Otherwise sorted by cost (stable), brought to the
// first shared document, and an intersection (term instance when the two cheapest are term
// scorers), or EmptyScorer when there is no shared document.
BoxedScorer intersect_scorers(std::vector<BoxedScorer> scorers, uint32_t num_docs);

// The excluded part of an `Exclusion`: one boxed scorer, one term scorer, or a list.
template <class X>
class Exclusion final : public Scorer {
 public:
  Exclusion(BoxedScorer underlying, X excluded) : u_(std::move(underlying)), x_(std::move(excluded)) {
    if constexpr (std::is_same_v<X, std::vector<BoxedScorer>>) lower_.assign(x_.size(), 0);
    DocId d = u_->doc();
    while (d != TERMINATED && excludes(d)) d = u_->advance();
  }

  DocId advance() override { return skip_excluded(u_->advance()); }
  DocId seek(DocId target) override { return skip_excluded(u_->seek(target)); }
  SeekProbe seek_probe(DocId target) override {
    if (target > TERMINATED - 1) return SeekProbe::not_found(target);
    if (u_->doc() < target) skip_excluded(u_->seek(target));
    const DocId d = u_->doc();
    return d == target ? SeekProbe::make_found() : SeekProbe::not_found(d);
  }
  DocId doc() const override { return u_->doc(); }
  uint32_t size_hint() const override { return u_->size_hint(); }
  Score score() override { return u_->score(); }
  // A failed excluded part would let excluded docs through: its error counts as well.
  std::optional<IoError> error() const override {
    if (auto e = u_->error()) return e;
    if constexpr (std::is_same_v<X, std::vector<BoxedScorer>>) {
      return first_error(x_);
    } else {
      return sub(x_).error();
    }
  }

 private:
  DocId skip_excluded(DocId d) {
    while (d != TERMINATED && excludes(d)) d = u_->advance();
    return d;
  }
  // A probe that missed leaves a composite part anywhere below its lower bound; remembering the
  // bound keeps later probes at or above it.
  static bool probe(Scorer& x, DocId& lower, DocId d) {
    if (d < lower) return false;
    const SeekProbe p = x.seek_probe(d);
    if (p.found) return true;
    lower = p.lower_bound;
    return false;
  }
  bool excludes(DocId d) {
    if constexpr (std::is_same_v<X, TermScorer>) {
      if (x_.doc() < d) x_.seek(d);
      return x_.doc() == d;
    } else if constexpr (std::is_same_v<X, BoxedScorer>) {
      return probe(*x_, lower_one_, d);
    } else {
      for (size_t i = 0; i < x_.size(); ++i) {
        if (probe(*x_[i], lower_[i], d)) return true;
      }
      return false;
    }
  }

  BoxedScorer u_;
  X x_;
  DocId lower_one_ = 0;
  std::vector<DocId> lower_;
};

// The required scorer's documents; the optional scorer adds its score where it matches too. The
// optional scorer moves only when a score is asked for.
class RequiredPlusOptional final : public Scorer {
 public:
  RequiredPlusOptional(BoxedScorer required, BoxedScorer optional)
      : req_(std::move(required)), opt_(std::move(optional)) {}

  DocId advance() override {
    cache_.reset();
    return req_->advance();
  }
  DocId seek(DocId target) override {
    cache_.reset();
    return req_->seek(target);
  }
  SeekProbe seek_probe(DocId target) override {
    cache_.reset();
    return req_->seek_probe(target);
  }
  DocId doc() const override { return req_->doc(); }
  uint32_t size_hint() const override { return req_->size_hint(); }
  uint64_t cost() const override { return req_->cost(); }
  Score score() override;
  std::optional<IoError> error() const override {
    if (auto e = req_->error()) return e;
    return opt_->error();
  }

 private:
  std::optional<Score> cache_;
  BoxedScorer req_;
  BoxedScorer opt_;
};

extern template class Intersection<TermScorer>;
extern template class Intersection<BoxedScorer>;

}  // namespace skarnel::query
