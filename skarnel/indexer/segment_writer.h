// `SegmentWriter`: turns a stream of documents into one new segment's component files (inverted
// index, field norms, fast fields, document store) and hands back the opstamps in final order.
// A segment writer takes no further document after a failed one; the caller drops it.
//
// Thread-compatible: owned by one indexing thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <unordered_map>
#include <vector>

#include "skarnel/common/engine_error.h"
#include "skarnel/common/json_path.h"
#include "skarnel/fastfield/writer.h"
#include "skarnel/index/index.h"
#include "skarnel/indexer/postings_writer.h"
#include "skarnel/schema/document.h"
#include "skarnel/store/store_writer.h"
#include "skarnel/tokenizer/tokenizer.h"

namespace skarnel::indexer {

// The store compressor of the index settings' compression.
store::Compressor store_compressor(index::Compressor c);

// Buckets of the term hash map: the largest 2^k, 10 <= k <= 19, with 8 x 2^k < budget / 3.
std::expected<size_t, EngineError> compute_initial_table_size(size_t per_thread_memory_budget);

// Lists every file the segment's writers will open in the managed list at once (the temporary
// store too when `temp_store`), so that opening them later does not rewrite and sync the list.
std::expected<void, EngineError> register_segment_files(const index::Segment& segment, bool temp_store);

class SegmentWriter {
 public:
  static std::expected<SegmentWriter, EngineError> for_segment(size_t memory_budget, index::Segment segment);

  std::expected<void, EngineError> add_document(const schema::DefaultDocument& document,
                                                index::Opstamp opstamp);
  size_t mem_usage() const;
  uint32_t max_doc() const { return max_doc_; }
  // Writes every component file; the opstamps in the segment's final document order.
  std::expected<std::vector<index::Opstamp>, EngineError> finalize() &&;

  SegmentWriter(SegmentWriter&&) noexcept = default;

 private:
  SegmentWriter(index::Segment segment, std::vector<tokenizer::TextAnalyzer> analyzers, size_t buckets,
                fastfield::FastFieldsWriter fast, std::unique_ptr<directory::BufferedFileSink> fast_sink,
                store::StoreWriter store);
  std::expected<void, EngineError> index_document(uint32_t doc, const schema::DefaultDocument& document);
  void index_json_value(uint32_t doc, uint32_t field, const schema::ValueView& value, PostingsWriter& writer);
  // The term becomes field, path id and type code.
  void json_leaf(uint32_t field, uint32_t path_id, char code);
  void json_number(uint32_t field, uint32_t path_id, char code, uint64_t encoded);

  index::Segment segment_;
  std::unique_ptr<InvertedIndexWriterState> inverted_;
  std::vector<tokenizer::TextAnalyzer> analyzers_;
  IndexingTerm term_;
  JsonPathWriter json_path_;
  std::unordered_map<uint32_t, TokenPositionState> json_positions_;  // per path id, per JSON field
  tokenizer::FacetTokenizer facet_tokenizer_;
  size_t buckets_;
  fastfield::FastFieldsWriter fast_;
  std::unique_ptr<directory::BufferedFileSink> fast_sink_;
  std::optional<store::StoreWriter> store_;
  bool temp_store_;
  std::vector<std::unique_ptr<index::SegmentPluginWriter>> plugin_writers_;  // one per custom plugin
  std::vector<index::Opstamp> doc_opstamps_;
  uint32_t max_doc_ = 0;
};

}  // namespace skarnel::indexer
