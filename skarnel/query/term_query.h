// `TermQuery`: the documents of a segment holding one exact term, scored with BM25, and its
// `TermWeight` (the seven weight operations, and the term scorer variants the boolean weight and
// block-max WAND take directly). A field that is only a fast field is matched, without scores,
// through a one-value range over its column.
//
// Thread-safety: immutable; a weight is shared by the segment tasks of one search.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "skarnel/postings/term_scorer.h"
#include "skarnel/query/bm25.h"
#include "skarnel/query/query.h"
#include "skarnel/schema/options.h"
#include "skarnel/schema/term.h"

namespace skarnel::query {

// What a term weight makes for one segment: nothing (term absent), every document (scoring off and
// the term in every document) or the term's postings.
using TermScorerVariant = std::variant<EmptyScorer, AllScorer, postings::TermScorer>;

class TermWeight final : public Weight {
 public:
  TermWeight(schema::Term term, schema::IndexRecordOption option, Bm25Weight similarity, bool scoring_enabled)
      : term_(std::move(term)),
        option_(option),
        similarity_(std::move(similarity)),
        scoring_(scoring_enabled) {}

  std::expected<TermScorerVariant, EngineError> specialized_scorer(const indexer::SegmentReader& reader,
                                                                   Score boost) const;

  std::expected<BoxedScorer, EngineError> scorer(const indexer::SegmentReader& reader,
                                                 Score boost) const override;
  std::expected<Explanation, EngineError> explain(const indexer::SegmentReader& reader,
                                                  DocId doc) const override;
  std::expected<uint32_t, EngineError> count(const indexer::SegmentReader& reader) const override;
  std::expected<void, EngineError> for_each(const indexer::SegmentReader& reader,
                                            const ForEachCallback& callback) const override;
  std::expected<void, EngineError> for_each_no_score(const indexer::SegmentReader& reader,
                                                     const ForEachNoScoreCallback& callback) const override;
  std::expected<void, EngineError> for_each_pruning(Score threshold, const indexer::SegmentReader& reader,
                                                    const PruningCallback& callback) const override;

  const schema::Term& term() const { return term_; }
  const Bm25Weight& similarity() const { return similarity_; }
  bool scoring_enabled() const { return scoring_; }
  schema::IndexRecordOption record_option() const { return option_; }

 private:
  // Runs the loop over the segment's scorer (not at all for an absent term); damaged postings
  // that ended the loop early are reported.
  std::expected<void, EngineError> run_loop(const indexer::SegmentReader& reader,
                                            const std::function<void(Scorer&)>& loop) const;

  schema::Term term_;
  schema::IndexRecordOption option_;  // Basic when scoring is off
  Bm25Weight similarity_;
  bool scoring_;
};

class TermQuery final : public Query {
 public:
  TermQuery(schema::Term term, schema::IndexRecordOption option) : term_(std::move(term)), option_(option) {}

  // SchemaError "Field \"name\" is not indexed." for a field without an inverted index.
  std::expected<TermWeight, EngineError> specialized_weight(const EnableScoring& scoring) const;

  std::unique_ptr<Query> box_clone() const override { return std::make_unique<TermQuery>(*this); }
  // "TermQuery(Term(field=0, type=Str, \"abc\"))"
  std::string debug_string() const override;
  std::expected<std::unique_ptr<Weight>, EngineError> weight(const EnableScoring& scoring) const override;
  void query_terms(const TermVisitor& visitor) const override { visitor(term_, false); }

  const schema::Term& term() const { return term_; }
  schema::IndexRecordOption record_option() const { return option_; }

 private:
  schema::Term term_;
  schema::IndexRecordOption option_;
};

}  // namespace skarnel::query
