// The query side of a search: `EnableScoring` (whether a weight scores, and with which corpus
// statistics), `Bm25StatisticsProvider`, `Weight` (a query bound to a searcher: one scorer per
// segment and the collection loops over it) and `Query` (the value callers build, clone, print
// and turn into a weight).
//
// Thread-safety: queries and weights are immutable once made and are shared by the per-segment
// collection tasks; scorers belong to one task. `EnableScoring` borrows its searcher or schema: it
// must not outlive them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "skarnel/common/engine_error.h"
#include "skarnel/query/docset.h"
#include "skarnel/schema/schema.h"
#include "skarnel/schema/term.h"

namespace skarnel::core {
class Searcher;
}
namespace skarnel::indexer {
class SegmentReader;
}

namespace skarnel::query {

// The corpus statistics BM25 needs; in every search the searcher itself.
class Bm25StatisticsProvider {
 public:
  virtual ~Bm25StatisticsProvider() = default;
  virtual std::expected<uint64_t, EngineError> total_num_tokens(schema::Field field) const = 0;
  virtual std::expected<uint64_t, EngineError> total_num_docs() const = 0;
  virtual std::expected<uint64_t, EngineError> doc_freq(const schema::Term& term) const = 0;
};

class EnableScoring {
 public:
  // The searcher is also the statistics provider. REQUIRES: the searcher outlives this value.
  static EnableScoring enabled_from_searcher(const core::Searcher& searcher);
  static EnableScoring disabled_from_searcher(const core::Searcher& searcher);
  // Without a searcher (the writer's deletes). REQUIRES: the schema outlives this value.
  static EnableScoring disabled_from_schema(const schema::Schema& schema);

  const schema::Schema& schema() const { return *schema_; }
  bool is_scoring_enabled() const { return stats_ != nullptr; }
  // Absent when disabled without a searcher.
  const core::Searcher* searcher() const { return searcher_; }
  // REQUIRES: is_scoring_enabled().
  const Bm25StatisticsProvider& statistics() const { return *stats_; }

 private:
  EnableScoring(const schema::Schema* schema, const core::Searcher* searcher,
                const Bm25StatisticsProvider* stats)
      : schema_(schema), searcher_(searcher), stats_(stats) {}
  const schema::Schema* schema_;
  const core::Searcher* searcher_;
  const Bm25StatisticsProvider* stats_;
};

using ForEachCallback = std::function<void(DocId, Score)>;
// A run of at most 64 ascending docs.
using ForEachNoScoreCallback = std::function<void(std::span<const DocId>)>;
// Gets (doc, score) with score strictly above the current threshold; returns the new threshold.
using PruningCallback = std::function<Score(DocId, Score)>;

using BoxedScorer = std::unique_ptr<Scorer>;

// The doc set's read error as the loop's answer (nothing when it read cleanly).
std::expected<void, EngineError> read_error(const DocSet& docs);

// A query bound to a searcher's statistics. The loops do not filter deleted documents, except
// `count`, which counts alive ones.
class Weight {
 public:
  virtual ~Weight() = default;

  // The segment's scorer on its first doc; every score is multiplied by the boost.
  virtual std::expected<BoxedScorer, EngineError> scorer(const indexer::SegmentReader& reader,
                                                         Score boost) const = 0;
  // A scorer placed for the target: Found when it stands on it, else the lower bound.
  virtual std::expected<std::pair<SeekProbe, BoxedScorer>, EngineError> scorer_at(
      const indexer::SegmentReader& reader, Score boost, DocId target) const;
  // InvalidArgument when the doc does not match.
  virtual std::expected<Explanation, EngineError> explain(const indexer::SegmentReader& reader,
                                                          DocId doc) const = 0;
  virtual std::expected<uint32_t, EngineError> count(const indexer::SegmentReader& reader) const;
  virtual std::expected<void, EngineError> for_each(const indexer::SegmentReader& reader,
                                                    const ForEachCallback& callback) const;
  virtual std::expected<void, EngineError> for_each_no_score(const indexer::SegmentReader& reader,
                                                             const ForEachNoScoreCallback& callback) const;
  virtual std::expected<void, EngineError> for_each_pruning(Score threshold,
                                                            const indexer::SegmentReader& reader,
                                                            const PruningCallback& callback) const;
};

using TermVisitor = std::function<void(const schema::Term& term, bool needs_positions)>;

class Query {
 public:
  virtual ~Query() = default;

  virtual std::unique_ptr<Query> box_clone() const = 0;
  virtual std::string debug_string() const = 0;
  virtual std::expected<std::unique_ptr<Weight>, EngineError> weight(const EnableScoring& scoring) const = 0;
  // With scoring, on the address's segment. REQUIRES: the ordinal is one of the searcher's.
  virtual std::expected<Explanation, EngineError> explain(const core::Searcher& searcher,
                                                          DocAddress address) const;
  // Alive matching documents of every segment, scoring disabled.
  virtual std::expected<uint64_t, EngineError> count(const core::Searcher& searcher) const;
  // The terms the query looks for; nothing by default.
  virtual void query_terms(const TermVisitor& visitor) const {}
};

}  // namespace skarnel::query
