// collector: what a search collects with. A collector turns one segment into a fruit
// (`collect_segment`) and the fruits of all segments, in segment order, into the result
// (`merge_fruits`). Owns `TopDocs` (the best documents, top_docs.h), its per-segment
// `TopScoreHeap` and cross-segment `TopNComputer`, and `Count`.
// May use skarnel/query, skarnel/indexer (segment readers) and skarnel/common.
//
// Thread-safety: collectors are immutable values; `collect_segment` may run for several segments
// at once on different threads.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <vector>

#include "skarnel/common/engine_error.h"
#include "skarnel/query/query.h"

namespace skarnel::collector {

template <class C>
concept Collector = requires(const C& c, const query::Weight& weight, uint32_t segment_ord,
                             const indexer::SegmentReader& reader, std::vector<typename C::Fruit> fruits) {
  typename C::Fruit;
  typename C::Result;
  // Whether the search binds the query with scoring on.
  { C::kRequiresScoring } -> std::convertible_to<bool>;
  {
    c.collect_segment(weight, segment_ord, reader)
    } -> std::same_as<std::expected<typename C::Fruit, EngineError>>;
  { c.merge_fruits(std::move(fruits)) } -> std::same_as<std::expected<typename C::Result, EngineError>>;
};

// The number of alive matching documents.
class Count {
 public:
  using Fruit = uint64_t;
  using Result = uint64_t;
  static constexpr bool kRequiresScoring = false;

  std::expected<uint64_t, EngineError> collect_segment(const query::Weight& weight, uint32_t segment_ord,
                                                       const indexer::SegmentReader& reader) const;
  std::expected<uint64_t, EngineError> merge_fruits(std::vector<uint64_t> fruits) const;
};

}  // namespace skarnel::collector
