// `StoreReader`: read access to one document store (format: store_writer.h): a document's stored
// bytes by `DocId`, all (or all live) documents in order, the block area and checkpoints for
// stacking, the compressor and version.
//
// Thread-safety: a reader is shared by many searcher threads. It is immutable after `open` except
// for its `BlockCache` (one mutex, held only for lookup and insertion, never while reading or
// decompressing) and the hit and miss counters (atomic). Returned documents are sub-slices of
// shared decompressed blocks and stay valid after the reader is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "skarnel/common/bitset.h"
#include "skarnel/common/engine_error.h"
#include "skarnel/common/file_slice.h"
#include "skarnel/schema/document.h"
#include "skarnel/space_usage/space_usage.h"
#include "skarnel/store/compressors.h"
#include "skarnel/store/skip_index.h"

namespace skarnel::store {

// Least-recently-used decompressed blocks by their start byte, at most `capacity` of them.
// Thread-safe.
class BlockCache {
 public:
  // REQUIRES: capacity > 0.
  explicit BlockCache(size_t capacity) : capacity_(capacity) {}
  // The block, now most recently used.
  std::optional<SlabRef> get(uint64_t key);
  // Inserts or replaces; a full cache first evicts its least recently used block.
  void put(uint64_t key, SlabRef block);
  size_t len() const;

 private:
  using Entry = std::pair<uint64_t, SlabRef>;
  const size_t capacity_;
  mutable std::mutex mu_;
  std::list<Entry> order_;                                            // guarded by mu_; front = newest
  std::unordered_map<uint64_t, std::list<Entry>::iterator> entries_;  // guarded by mu_
};

using space_usage::StoreSpaceUsage;

class StoreReader;

// Every document's stored bytes in `DocId` order (only live ones when an alive bitset is given),
// each block read once, in file order. A block that cannot be read fails each of its documents
// with an I/O error of the read's kind, "error when reading block in doc store"; a skip index
// whose checkpoints cannot be walked yields one `DataCorruption` and ends.
// REQUIRES: the reader outlives the iterator.
class RawDocIter {
 public:
  std::optional<std::expected<SlabRef, EngineError>> next();

 private:
  friend class StoreReader;
  RawDocIter(const StoreReader& reader, std::optional<ReadOnlyBitSet> alive);
  void load_block();

  const StoreReader* reader_;
  std::optional<ReadOnlyBitSet> alive_;
  std::vector<Checkpoint> checkpoints_;
  std::optional<EngineError> walk_error_;  // yielded once, then the end
  size_t current_ = 0;                     // index into checkpoints_
  IoResult<SlabRef> block_;
  uint64_t doc_ = 0;
  uint64_t last_ = 0;
  uint32_t pos_ = 0;  // position of doc_ in the current block
  bool ended_ = false;
};

class StoreReader {
 public:
  // Opens a store body (the directory's footer already removed) with a cache of
  // `cache_num_blocks` blocks (0: no cache). Fails with the footer's errors, a skip index offset
  // beyond the body (invalid data), the read error of the skip index, or a damaged layer list.
  static IoResult<StoreReader> open(FileSlice store_file, size_t cache_num_blocks);

  StoreReader(StoreReader&&) noexcept = default;
  StoreReader& operator=(StoreReader&&) noexcept = default;

  // The stored bytes of a document. Errors: InvalidArgument "Failed to lookup Doc #<d>." when the
  // skip index has no block for it; IoError for a block that cannot be read or a damaged block
  // layout; InternalError "Attempted to read doc from wrong block".
  std::expected<SlabRef, EngineError> get_document_bytes(DocId doc) const;
  // The document decoded with the store's version; decoding failures are DeserializeError.
  std::expected<schema::DefaultDocument, EngineError> get_document(DocId doc) const;
  // See `RawDocIter`. REQUIRES: this reader outlives the iterator.
  RawDocIter iter_raw(std::optional<ReadOnlyBitSet> alive = std::nullopt) const;

  // The decompressed block of a checkpoint, through the cache. A byte range outside the block area
  // is invalid data.
  IoResult<SlabRef> read_block(const Checkpoint& checkpoint) const;

  CheckpointIter checkpoints() const { return skip_index_->checkpoints(); }
  const SkipIndex& skip_index() const { return *skip_index_; }
  // Bytes [0, skip index offset) of the store.
  const FileSlice& block_area() const { return block_area_; }
  Compressor decompressor() const { return compressor_; }
  uint32_t version() const { return version_; }
  StoreSpaceUsage space_usage() const { return space_usage_; }
  uint64_t cache_hits() const { return counters_->hits.load(std::memory_order_relaxed); }
  uint64_t cache_misses() const { return counters_->misses.load(std::memory_order_relaxed); }
  // Blocks now cached.
  size_t cache_len() const { return cache_ ? cache_->len() : 0; }

 private:
  struct Counters {
    std::atomic<uint64_t> hits{0};
    std::atomic<uint64_t> misses{0};
  };
  StoreReader(FileSlice block_area, std::shared_ptr<const SkipIndex> skip_index, size_t cache_num_blocks)
      : block_area_(std::move(block_area)),
        skip_index_(std::move(skip_index)),
        cache_(cache_num_blocks > 0 ? std::make_unique<BlockCache>(cache_num_blocks) : nullptr),
        counters_(std::make_unique<Counters>()) {}

  // Set at open.
  FileSlice block_area_;
  std::shared_ptr<const SkipIndex> skip_index_;
  std::unique_ptr<BlockCache> cache_;  // absent for a cache size of 0
  std::unique_ptr<Counters> counters_;
  StoreSpaceUsage space_usage_;
  Compressor compressor_ = Compressor::None;
  uint32_t version_ = 2;
};

// Document `pos` of a decompressed block, as a sub-slice of it (exposed for tests).
std::expected<SlabRef, EngineError> block_read_index(const SlabRef& block, uint32_t pos);

}  // namespace skarnel::store
