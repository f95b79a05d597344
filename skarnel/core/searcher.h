// core: the `Searcher`, an immutable view of the segments committed when it was built, with their
// segment and document-store readers, the schema and its `SearcherGeneration`; and the `Executor`
// (executor.h) that runs a search segment by segment.
// May use skarnel/query, skarnel/collector, skarnel/indexer, skarnel/index, skarnel/store,
// skarnel/tallon and skarnel/common.
//
// Thread-safety: a `Searcher` is a shared reference to immutable state (the readers' caches carry
// their own locks); copies may be used from any thread and stay valid across reloads and merges.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "skarnel/collector/collector.h"
#include "skarnel/common/engine_error.h"
#include "skarnel/core/executor.h"
#include "skarnel/index/index.h"
#include "skarnel/indexer/segment_reader.h"
#include "skarnel/query/query.h"
#include "skarnel/schema/document.h"
#include "skarnel/store/store_reader.h"
#include "skarnel/tallon/inventory.h"

namespace skarnel::core {

// The segments (with their delete opstamps) one searcher was built from.
struct SearcherGeneration {
  std::map<index::SegmentId, std::optional<index::Opstamp>> segments;
  uint64_t generation_id = 0;

  static SearcherGeneration from_segment_readers(const std::vector<indexer::SegmentReader>& readers,
                                                 uint64_t generation_id);
};
using TrackedGeneration = tallon::TrackedObject<SearcherGeneration>;

class Searcher final : public query::Bm25StatisticsProvider {
 public:
  // Opens a store reader per segment with `store_cache_blocks` cached blocks. Stops the program
  // when the generation was not built from these readers.
  static std::expected<Searcher, EngineError> create(schema::Schema schema, index::Index index,
                                                     std::vector<indexer::SegmentReader> readers,
                                                     TrackedGeneration generation, size_t store_cache_blocks);

  const std::vector<indexer::SegmentReader>& segment_readers() const { return inner_->readers; }
  const indexer::SegmentReader& segment_reader(uint32_t segment_ord) const {
    return inner_->readers.at(segment_ord);
  }
  const TrackedGeneration& generation() const { return inner_->generation; }
  const schema::Schema& schema() const { return inner_->schema; }
  const index::Index& index() const { return inner_->index; }
  const Executor& executor() const { return inner_->executor; }

  // The stored document; InvalidArgument for an address of another searcher.
  std::expected<schema::DefaultDocument, EngineError> doc(DocAddress address) const;
  // The stored (field id, value) entries in stored order, read as `doc` reads them: a caller can
  // move a large text out instead of copying it from a document.
  std::expected<std::vector<std::pair<uint32_t, schema::OwnedValue>>, EngineError> doc_values(
      DocAddress address) const;

  // Binds the query (scoring as the collector asks), collects every segment through the executor
  // and merges the fruits in segment order.
  template <collector::Collector C>
  std::expected<typename C::Result, EngineError> search(const query::Query& query, const C& collector) const;

  std::expected<uint64_t, EngineError> total_num_tokens(schema::Field field) const override;
  std::expected<uint64_t, EngineError> total_num_docs() const override;
  std::expected<uint64_t, EngineError> doc_freq(const schema::Term& term) const override;

 private:
  struct Inner {
    schema::Schema schema;
    index::Index index;
    std::vector<indexer::SegmentReader> readers;
    std::vector<store::StoreReader> stores;
    TrackedGeneration generation;
    Executor executor;
  };
  explicit Searcher(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}
  std::expected<const store::StoreReader*, EngineError> store_of(DocAddress address) const;
  std::shared_ptr<const Inner> inner_;
};

template <collector::Collector C>
std::expected<typename C::Result, EngineError> Searcher::search(const query::Query& query,
                                                                const C& collector) const {
  auto weight = query.weight(C::kRequiresScoring ? query::EnableScoring::enabled_from_searcher(*this)
                                                 : query::EnableScoring::disabled_from_searcher(*this));
  if (!weight) return std::unexpected(std::move(weight.error()));
  const query::Weight& w = **weight;
  std::vector<uint32_t> ords(segment_readers().size());
  for (uint32_t i = 0; i < ords.size(); ++i) ords[i] = i;
  auto fruits = executor().map<typename C::Fruit>(
      [&](uint32_t ord) { return collector.collect_segment(w, ord, segment_readers()[ord]); },
      std::move(ords));
  if (!fruits) return std::unexpected(std::move(fruits.error()));
  return collector.merge_fruits(std::move(*fruits));
}

}  // namespace skarnel::core
