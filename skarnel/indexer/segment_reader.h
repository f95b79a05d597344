// `SegmentReader`: read access to one committed segment: per-field inverted indexes (opened on
// first use and cached), field norms, fast fields, the document store and the alive documents.
// Damaged delete files and field-norm sections are refused with `DataCorruption`. Also the
// statistics and batch operations over a list of readers that searchers and merges use.
//
// Thread-safety: immutable after `open` except the inverted-index cache, which has its own lock;
// copies share the cache.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <vector>

#include "skarnel/common/bitset.h"
#include "skarnel/common/engine_error.h"
#include "skarnel/directory/composite_file.h"
#include "skarnel/fastfield/readers.h"
#include "skarnel/fieldnorm/fieldnorm.h"
#include "skarnel/index/index.h"
#include "skarnel/postings/reader.h"
#include "skarnel/schema/term.h"
#include "skarnel/store/store_reader.h"

namespace skarnel::indexer {

using AliveBitSet = ReadOnlyBitSet;

// The alive ids of a segment in increasing order.
class DocIdsAlive {
 public:
  std::optional<uint32_t> next();

 private:
  friend class SegmentReader;
  DocIdsAlive(const std::optional<AliveBitSet>* alive, uint32_t max_doc);
  std::optional<ReadOnlyBitSet::Iterator> it_;
  uint32_t next_ = 0;
  uint32_t max_doc_ = 0;
};

// The segment's delete file as an alive bitset, none when its meta records no deleted docs. A file
// whose size, bit count or deleted count disagrees with the meta is DataCorruption.
std::expected<std::optional<AliveBitSet>, EngineError> open_alive_bitset(const index::Segment& segment);

class SegmentReader {
 public:
  // `custom_alive` further restricts the live documents (its bit count must be max doc).
  static std::expected<SegmentReader, EngineError> open(
      const index::Segment& segment, std::optional<AliveBitSet> custom_alive = std::nullopt);

  // A field that is not indexed, or has no postings, gives an empty reader that is not cached.
  std::expected<std::shared_ptr<const postings::InvertedIndexReader>, EngineError> inverted_index(
      schema::Field field) const;
  // SchemaError when the field records no norms; DataCorruption when the section is not max_doc long.
  std::expected<fieldnorm::FieldNormReader, EngineError> get_fieldnorms_reader(schema::Field field) const;
  // None when the field has no section.
  std::expected<std::optional<fieldnorm::FieldNormReader>, EngineError> fieldnorms_section(
      schema::Field field) const;
  IoResult<store::StoreReader> get_store_reader(size_t cache_num_blocks) const;
  // The component's body through the managed directory (footer checked).
  std::expected<FileSlice, OpenReadError> open_read(const index::SegmentComponent& component) const;

  const fastfield::FastFieldReaders& fast_fields() const { return *fast_fields_; }
  const std::optional<AliveBitSet>& alive_bitset() const { return alive_; }
  // REQUIRES: doc < max_doc().
  bool is_alive(uint32_t doc) const { return !alive_ || alive_->contains(doc); }
  // REQUIRES: the reader outlives the iterator.
  DocIdsAlive doc_ids_alive() const { return DocIdsAlive(&alive_, max_doc_); }
  uint32_t max_doc() const { return max_doc_; }
  uint32_t num_docs() const { return num_docs_; }
  bool has_deletes() const { return num_docs_ != max_doc_; }
  std::optional<index::Opstamp> delete_opstamp() const { return delete_opstamp_; }
  const index::SegmentId& segment_id() const { return segment_.id(); }
  const schema::Schema& schema() const { return segment_.schema(); }
  const index::Segment& segment() const { return segment_; }
  const index::Index& index() const { return segment_.index(); }

 private:
  explicit SegmentReader(index::Segment segment) : segment_(std::move(segment)) {}

  index::Segment segment_;
  std::shared_ptr<const directory::CompositeFile> terms_, postings_, positions_;
  std::shared_ptr<const fastfield::FastFieldReaders> fast_fields_;
  std::shared_ptr<const fieldnorm::FieldNormReaders> fieldnorms_;
  std::optional<FileSlice> store_;
  std::optional<AliveBitSet> alive_;
  std::optional<index::Opstamp> delete_opstamp_;
  uint32_t max_doc_ = 0;
  uint32_t num_docs_ = 0;
  struct Cache {
    std::shared_mutex mu;
    std::map<uint32_t, std::shared_ptr<const postings::InvertedIndexReader>> readers;  // guarded by mu
  };
  std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};

// Statistics over the readers of a searcher.
// Documents holding the term, summed over the readers.
std::expected<uint64_t, EngineError> doc_freq(std::span<const SegmentReader> readers,
                                              const schema::Term& term);
std::expected<uint64_t, EngineError> total_num_tokens(std::span<const SegmentReader> readers,
                                                      schema::Field field);
// Deleted documents count.
uint64_t total_num_docs(std::span<const SegmentReader> readers);

// Batch operations: each reader in order; the first failure is the result.
std::expected<std::vector<SegmentReader>, EngineError> open_segment_readers(
    std::span<const index::Segment> segments);
std::expected<std::vector<std::shared_ptr<const postings::InvertedIndexReader>>, EngineError>
inverted_index_readers(std::span<const SegmentReader> readers, schema::Field field);
std::expected<std::vector<fieldnorm::FieldNormReader>, EngineError> fieldnorm_readers(
    std::span<const SegmentReader> readers, schema::Field field);
std::expected<std::vector<store::StoreReader>, EngineError> store_readers(
    std::span<const SegmentReader> readers, size_t cache_num_blocks);
inline constexpr size_t kMergeStoreCacheBlocks = 50;

}  // namespace skarnel::indexer
