// query/boolean_query: `BooleanQuery` (clauses of Should, Must and MustNot sub-queries with a
// minimum number of Should matches) and `BooleanWeight`, which per segment builds the combination
// of its clause scorers: the clause's own scorer, intersections, unions (block-max WAND over plain
// term scorers in top-k collection), minimum-match unions and exclusions.
//
// May use skarnel/query (interfaces, block-max WAND), skarnel/query/union,
// skarnel/query/intersection, skarnel/postings and skarnel/indexer. Queries and weights are
// immutable and shared by the per-segment tasks.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "skarnel/query/query.h"
#include "skarnel/query/union/union.h"

namespace skarnel::query {

enum class Occur : uint8_t { Should = 0, Must = 1, MustNot = 2 };
const char* occur_name(Occur o);

class BooleanQuery final : public Query {
 public:
  using Clause = std::pair<Occur, std::unique_ptr<Query>>;
  // The minimum is 1 when every clause (of at least one) is Should, else 0.
  explicit BooleanQuery(std::vector<Clause> clauses);
  BooleanQuery(std::vector<Clause> clauses, size_t minimum_number_should_match)
      : subqueries_(std::move(clauses)), minimum_(minimum_number_should_match) {}

  std::unique_ptr<Query> box_clone() const override;
  std::string debug_string() const override;
  std::expected<std::unique_ptr<Weight>, EngineError> weight(const EnableScoring& scoring) const override;
  void query_terms(const TermVisitor& visitor) const override;

  const std::vector<Clause>& clauses() const { return subqueries_; }
  size_t minimum_number_should_match() const { return minimum_; }

 private:
  std::vector<Clause> subqueries_;
  size_t minimum_;
};

class BooleanWeight final : public Weight {
 public:
  BooleanWeight(std::vector<std::pair<Occur, std::unique_ptr<Weight>>> weights, size_t minimum,
                bool scoring_enabled, CombinerFactory factory);

  std::expected<BoxedScorer, EngineError> scorer(const indexer::SegmentReader& reader,
                                                 Score boost) const override;
  std::expected<Explanation, EngineError> explain(const indexer::SegmentReader& reader,
                                                  DocId doc) const override;
  std::expected<void, EngineError> for_each(const indexer::SegmentReader& reader,
                                            const ForEachCallback& callback) const override;
  std::expected<void, EngineError> for_each_no_score(const indexer::SegmentReader& reader,
                                                     const ForEachNoScoreCallback& callback) const override;
  std::expected<void, EngineError> for_each_pruning(Score threshold, const indexer::SegmentReader& reader,
                                                    const PruningCallback& callback) const override;

  // The combination step, with the Sum or the Unscored combiner.
  template <class C>
  std::expected<CombinedScorer, EngineError> complex_scorer(const indexer::SegmentReader& reader,
                                                            Score boost) const;

  size_t minimum_number_should_match() const { return minimum_; }
  size_t num_must() const { return must_.size(); }
  size_t num_should() const { return should_.size(); }

 private:
  std::vector<std::unique_ptr<Weight>> must_;
  std::vector<std::unique_ptr<Weight>> should_;
  std::vector<std::unique_ptr<Weight>> must_not_;
  CombinerFactory factory_;
  size_t minimum_;
  bool scoring_enabled_;
};

}  // namespace skarnel::query
