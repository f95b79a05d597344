/*
 * Supplies the default collection loops that run a query over segments, plus the factories that
 * decide whether scoring is on. Query::count and Query::explain build a weight, which opens a
 * scorer per segment and hands it to a shared loop. Failures to build a weight or scorer return at
 * once, while read errors are picked up from the scorer after its loop.
 */
#include "skarnel/query/query.h"

#include "skarnel/core/searcher.h"
#include "skarnel/indexer/segment_reader.h"

namespace skarnel::query {

// The third argument is what turns scoring on: the searcher also serves as the statistics
// provider.
EnableScoring EnableScoring::enabled_from_searcher(const core::Searcher& searcher) {
  return EnableScoring(&searcher.schema(), &searcher, &searcher);
}

// Null statistics turn scoring off, yet the searcher stays reachable.
EnableScoring EnableScoring::disabled_from_searcher(const core::Searcher& searcher) {
  return EnableScoring(&searcher.schema(), &searcher, nullptr);
}

EnableScoring EnableScoring::disabled_from_schema(const schema::Schema& schema) {
  return EnableScoring(&schema, nullptr, nullptr);
}

// Must be called after the loop, since a failed read is kept in the doc set rather than returned
// by each step.
std::expected<void, EngineError> read_error(const DocSet& docs) {
  if (auto e = docs.error()) return std::unexpected(EngineError::from_io(std::move(*e)));
  return {};
}

std::expected<std::pair<SeekProbe, BoxedScorer>, EngineError> Weight::scorer_at(
    const indexer::SegmentReader& reader, Score boost, DocId target) const {
  auto s = scorer(reader, boost);
  if (!s) return std::unexpected(std::move(s.error()));
  // Probe first: the next line moves the scorer away.
  const SeekProbe probe = default_scorer_at(**s, target);
  return std::pair<SeekProbe, BoxedScorer>(probe, std::move(*s));
}

std::expected<uint32_t, EngineError> Weight::count(const indexer::SegmentReader& reader) const {
  auto s = scorer(reader, 1.0f);
  if (!s) return std::unexpected(std::move(s.error()));
  const auto& alive = reader.alive_bitset();
  // Without an alive bitset nothing is deleted, so the plain count is already the alive count.
  const uint32_t n = alive ? (*s)->count(AliveBitSet::of(*alive)) : (*s)->count_including_deleted();
  if (auto e = read_error(**s); !e) return std::unexpected(std::move(e.error()));
  return n;
}

std::expected<void, EngineError> Weight::for_each(const indexer::SegmentReader& reader,
                                                  const ForEachCallback& callback) const {
  auto s = scorer(reader, 1.0f);
  if (!s) return std::unexpected(std::move(s.error()));
  default_for_each(**s, callback);
  // The callback may have received documents before the error is reported.
  return read_error(**s);
}

std::expected<void, EngineError> Weight::for_each_no_score(const indexer::SegmentReader& reader,
                                                           const ForEachNoScoreCallback& callback) const {
  auto s = scorer(reader, 1.0f);
  if (!s) return std::unexpected(std::move(s.error()));
  default_for_each_no_score(**s, callback);
  return read_error(**s);
}

std::expected<void, EngineError> Weight::for_each_pruning(Score threshold,
                                                          const indexer::SegmentReader& reader,
                                                          const PruningCallback& callback) const {
  auto s = scorer(reader, 1.0f);
  if (!s) return std::unexpected(std::move(s.error()));
  default_for_each_pruning(threshold, **s, callback);
  return read_error(**s);
}

std::expected<Explanation, EngineError> Query::explain(const core::Searcher& searcher,
                                                       DocAddress address) const {
  auto w = weight(EnableScoring::enabled_from_searcher(searcher));
  if (!w) return std::unexpected(std::move(w.error()));
  return (*w)->explain(searcher.segment_reader(address.segment_ord), address.doc_id);
}

std::expected<uint64_t, EngineError> Query::count(const core::Searcher& searcher) const {
  auto w = weight(EnableScoring::disabled_from_searcher(searcher));
  if (!w) return std::unexpected(std::move(w.error()));
  // Segment counts are 32-bit, so the sum is kept in 64 bits.
  uint64_t total = 0;
  for (const auto& reader : searcher.segment_readers()) {
    auto n = (*w)->count(reader);
    // One failing segment fails the whole count; no partial total is returned.
    if (!n) return std::unexpected(std::move(n.error()));
    total += *n;
  }
  return total;
}

}  // namespace skarnel::query
