// `SegmentReader`: read access to one committed segment: per-field inverted indexes (opened on
// first use and cached), field norms, fast fields, the document store and the alive documents.
// Damaged delete files and field-norm sections are refused with `DataCorruption`.
//
// Thread-safety: immutable after `open` except the inverted-index cache, which has its own lock.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "skarnel/common/bitset.h"
#include "skarnel/common/engine_error.h"
#include "skarnel/directory/composite_file.h"
#include "skarnel/fastfield/readers.h"
#include "skarnel/fieldnorm/fieldnorm.h"
#include "skarnel/index/index.h"
#include "skarnel/postings/reader.h"
#include "skarnel/store/store_reader.h"

namespace skarnel::indexer {

class SegmentReader {
 public:
  static std::expected<SegmentReader, EngineError> open(const index::Segment& segment);

  std::expected<std::shared_ptr<const postings::InvertedIndexReader>, EngineError> inverted_index(
      schema::Field field) const;
  // SchemaError when the field records no norms; DataCorruption when the section is not max_doc long.
  std::expected<fieldnorm::FieldNormReader, EngineError> get_fieldnorms_reader(schema::Field field) const;
  IoResult<store::StoreReader> get_store_reader(size_t cache_num_blocks) const;

  const fastfield::FastFieldReaders& fast_fields() const { return *fast_fields_; }
  const std::optional<ReadOnlyBitSet>& alive_bitset() const { return alive_; }
  uint32_t max_doc() const { return max_doc_; }
  uint32_t num_docs() const { return num_docs_; }
  const index::Segment& segment() const { return segment_; }

 private:
  explicit SegmentReader(index::Segment segment) : segment_(std::move(segment)) {}

  index::Segment segment_;
  std::shared_ptr<const directory::CompositeFile> terms_, postings_, positions_;
  std::shared_ptr<const fastfield::FastFieldReaders> fast_fields_;
  std::shared_ptr<const fieldnorm::FieldNormReaders> fieldnorms_;
  std::optional<FileSlice> store_;
  std::optional<ReadOnlyBitSet> alive_;
  uint32_t max_doc_ = 0;
  uint32_t num_docs_ = 0;
  struct Cache {
    std::shared_mutex mu;
    std::map<uint32_t, std::shared_ptr<const postings::InvertedIndexReader>> readers;  // guarded by mu
  };
  std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};

}  // namespace skarnel::indexer
