/*
 * Builds the immutable state behind a `Searcher` and answers document lookups and corpus
 * statistics from it. `create` checks the readers against their generation, opens one document
 * store per reader and moves everything into a shared `Inner`. Lookups go through `store_of`,
 * which turns a segment ordinal into a store. The statistics are sums over the segments, and the
 * first segment that fails ends the sum with its error.
 */
#include "skarnel/core/searcher.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "skarnel/schema/stored_document.h"

namespace skarnel::core {

SearcherGeneration SearcherGeneration::from_segment_readers(
    const std::vector<indexer::SegmentReader>& readers, uint64_t generation_id) {
  SearcherGeneration g;
  g.generation_id = generation_id;
  // The key is the segment id, so reader order has no effect on a comparison of two generations.
  // The opstamp is part of the value: the same segment with newer deletes counts as different.
  for (const auto& r : readers) g.segments.emplace(r.segment().id(), r.segment().meta().delete_opstamp());
  return g;
}

std::expected<Searcher, EngineError> Searcher::create(schema::Schema schema, index::Index index,
                                                      std::vector<indexer::SegmentReader> readers,
                                                      TrackedGeneration generation,
                                                      size_t store_cache_blocks) {
  // The id 0 is a filler, since only the `segments` maps are compared.
  if (SearcherGeneration::from_segment_readers(readers, 0).segments != generation->segments) {
    std::fputs("Set of segments referenced by this Searcher and its SearcherGeneration must match\n", stderr);
    std::abort();
  }
  // Filled in reader order, so one segment ordinal indexes both `readers` and `stores`. `store_of`
  // depends on that.
  std::vector<store::StoreReader> stores;
  stores.reserve(readers.size());
  for (const auto& r : readers) {
    auto s = r.get_store_reader(store_cache_blocks);
    if (!s) return std::unexpected(EngineError::from_io(std::move(s.error())));
    stores.push_back(std::move(*s));
  }
  // The executor is copied into the searcher, and copies share one pool. Setting another executor
  // on an index later does not change this searcher.
  Executor executor = index.search_executor() ? *index.search_executor() : Executor::single_thread();
  return Searcher(
      std::make_shared<const Inner>(Inner{std::move(schema), std::move(index), std::move(readers),
                                          std::move(stores), std::move(generation), std::move(executor)}));
}

std::expected<const store::StoreReader*, EngineError> Searcher::store_of(DocAddress address) const {
  if (address.segment_ord >= inner_->stores.size()) {
    return std::unexpected(EngineError::invalid_argument(address.debug_string() + " names segment " +
                                                         std::to_string(address.segment_ord) + " of " +
                                                         std::to_string(inner_->stores.size())));
  }
  // Points into `inner_`, so it is valid only while some copy of this searcher is alive.
  return &inner_->stores[address.segment_ord];
}

std::expected<schema::DefaultDocument, EngineError> Searcher::doc(DocAddress address) const {
  auto store = store_of(address);
  if (!store) return std::unexpected(std::move(store.error()));
  return (*store)->get_document(address.doc_id);
}

std::expected<std::vector<std::pair<uint32_t, schema::OwnedValue>>, EngineError> Searcher::doc_values(
    DocAddress address) const {
  auto store = store_of(address);
  if (!store) return std::unexpected(std::move(store.error()));
  auto bytes = (*store)->get_document_bytes(address.doc_id);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // The cursor is a view into `bytes`, which therefore has to stay in scope until the loop below
  // is done.
  ByteCursor c = bytes->as_span();
  auto count = schema::read_stored_vint(c);
  if (!count) return std::unexpected(EngineError::from_deserialize(std::move(count.error())));
  schema::StoredDocument stored(c, *count, (*store)->version());
  std::vector<std::pair<uint32_t, schema::OwnedValue>> out;
  while (true) {
    auto next = stored.next_field_value();
    if (!next) return std::unexpected(EngineError::from_deserialize(std::move(next.error())));
    // An empty optional marks the end of the document, unlike the error case above. Entries
    // gathered before an error are dropped, so a caller gets the whole document or none of it.
    if (!*next) return out;
    if ((*next)->first > UINT16_MAX)  // as `doc` refuses it
      return std::unexpected(EngineError::from_deserialize(
          schema::DeserializeError::from_io(IoError::invalid_data(std::string(schema::kFieldIdTooLarge)))));
    out.push_back(std::move(**next));
  }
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
  // `max_doc` includes deleted documents, as do the frequencies in `doc_freq`, so the two stay
  // consistent for BM25.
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
    // A segment without the term adds nothing, so a term found nowhere gives 0 and not an error.
    if (*info) total += (*info)->doc_freq;
  }
  return total;
}

}  // namespace skarnel::core
