#include "skarnel/core/searcher.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace skarnel::core {

SearcherGeneration SearcherGeneration::from_segment_readers(
    const std::vector<indexer::SegmentReader>& readers, uint64_t generation_id) {
  SearcherGeneration g;
  g.generation_id = generation_id;
  for (const auto& r : readers) g.segments.emplace(r.segment().id(), r.segment().meta().delete_opstamp());
  return g;
}

std::expected<Searcher, EngineError> Searcher::create(schema::Schema schema, index::Index index,
                                                      std::vector<indexer::SegmentReader> readers,
                                                      TrackedGeneration generation,
                                                      size_t store_cache_blocks) {
  if (SearcherGeneration::from_segment_readers(readers, 0).segments != generation->segments) {
    std::fputs("Set of segments referenced by this Searcher and its SearcherGeneration must match\n", stderr);
    std::abort();
  }
  std::vector<store::StoreReader> stores;
  stores.reserve(readers.size());
  for (const auto& r : readers) {
    auto s = r.get_store_reader(store_cache_blocks);
    if (!s) return std::unexpected(EngineError::from_io(std::move(s.error())));
    stores.push_back(std::move(*s));
  }
  Executor executor = index.search_executor() ? *index.search_executor() : Executor::single_thread();
  return Searcher(
      std::make_shared<const Inner>(Inner{std::move(schema), std::move(index), std::move(readers),
                                          std::move(stores), std::move(generation), std::move(executor)}));
}

std::expected<schema::DefaultDocument, EngineError> Searcher::doc(DocAddress address) const {
  if (address.segment_ord >= inner_->stores.size()) {
    return std::unexpected(EngineError::invalid_argument(address.debug_string() + " names segment " +
                                                         std::to_string(address.segment_ord) + " of " +
                                                         std::to_string(inner_->stores.size())));
  }
  return inner_->stores[address.segment_ord].get_document(address.doc_id);
}

std::expected<uint64_t, EngineError> Searcher::total_num_tokens(schema::Field field) const {
  uint64_t total = 0;
  for (const auto& r : inner_->readers) {
    auto inv = r.inverted_index(field);
    if (!inv) return std::unexpected(std::move(inv.error()));
    total += (*inv)->total_num_tokens();
  }
  return total;
}

std::expected<uint64_t, EngineError> Searcher::total_num_docs() const {
  uint64_t total = 0;
  for (const auto& r : inner_->readers) total += r.max_doc();
  return total;
}

std::expected<uint64_t, EngineError> Searcher::doc_freq(const schema::Term& term) const {
  uint64_t total = 0;
  for (const auto& r : inner_->readers) {
    auto inv = r.inverted_index(term.field());
    if (!inv) return std::unexpected(std::move(inv.error()));
    auto info = (*inv)->terms().get(term.value_bytes());
    if (!info) return std::unexpected(EngineError::from_io(std::move(info.error())));
    if (*info) total += (*info)->doc_freq;
  }
  return total;
}

}  // namespace skarnel::core
