// `RangeQuery`: documents whose value in one field lies between two bounds. Its weight is
// `FastFieldRangeWeight` (a scan of the field's fast-field column) when the field is fast and the
// bound's type allows it, else `RangeWeight`, which gathers the postings of every term of the
// field's term dictionary between the bounds into a bit set. Every match scores the boost.
//
// Queries and weights are immutable and shared by the per-segment tasks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "skarnel/query/query.h"
#include "skarnel/query/range_query/fast_range.h"
#include "skarnel/schema/term.h"

namespace skarnel::query {

// A bound of a range on one field: the whole term bytes (type code first).
using TermBound = Bound<std::vector<uint8_t>>;

class RangeQuery final : public Query {
 public:
  // REQUIRES: at least one bound set (else stops).
  RangeQuery(schema::Field field, TermBound lower, TermBound upper);

  std::unique_ptr<Query> box_clone() const override { return std::make_unique<RangeQuery>(*this); }
  std::string debug_string() const override;
  std::expected<std::unique_ptr<Weight>, EngineError> weight(const EnableScoring& scoring) const override;

 private:
  schema::Field field_;
  TermBound lower_;
  TermBound upper_;
};

class FastFieldRangeWeight final : public Weight {
 public:
  FastFieldRangeWeight(schema::Field field, TermBound lower, TermBound upper)
      : field_(field), lower_(std::move(lower)), upper_(std::move(upper)) {}
  std::expected<BoxedScorer, EngineError> scorer(const indexer::SegmentReader& reader,
                                                 Score boost) const override;
  std::expected<Explanation, EngineError> explain(const indexer::SegmentReader& reader,
                                                  DocId doc) const override;

 private:
  schema::Field field_;
  TermBound lower_;
  TermBound upper_;
};

class RangeWeight final : public Weight {
 public:
  // Bounds carry the term dictionary's keys (the value bytes without the type code).
  RangeWeight(schema::Field field, TermBound lower, TermBound upper)
      : field_(field), lower_(std::move(lower)), upper_(std::move(upper)) {}
  std::expected<BoxedScorer, EngineError> scorer(const indexer::SegmentReader& reader,
                                                 Score boost) const override;
  std::expected<Explanation, EngineError> explain(const indexer::SegmentReader& reader,
                                                  DocId doc) const override;

 private:
  schema::Field field_;
  TermBound lower_;
  TermBound upper_;
};

}  // namespace skarnel::query
