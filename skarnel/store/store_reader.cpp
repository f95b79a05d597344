/*
 * Opens a document store and reads documents back, singly by number or in sequence. Opening goes
 * from the footer to the skip index; blocks are read and decompressed only when asked for. A
 * lookup seeks the checkpoint, obtains the block from the cache or the file, and cuts the document
 * out of it by its position. The iterator collects all checkpoints first, then holds one block at
 * a time and shares the same block reading and cutting.
 */
#include "skarnel/store/store_reader.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "skarnel/schema/stored_document.h"
#include "skarnel/store/footer.h"

namespace skarnel::store {

namespace {

// Copying avoids an unaligned load, since the offset table begins wherever the documents end.
uint32_t read_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

EngineError invalid_block(std::string text) {
  return EngineError::from_io(IoError::invalid_data(std::move(text)));
}

}  // namespace

std::optional<SlabRef> BlockCache::get(uint64_t key) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // Moving the node to the front marks it as most recently used. Splicing keeps list iterators
  // valid, so the map entry needs no update.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

void BlockCache::put(uint64_t key, SlabRef block) {
  std::lock_guard lock(mu_);
  // Two threads can miss on the same block and both deliver it; the second then replaces the first
  // instead of adding a duplicate list node.
  if (auto it = entries_.find(key); it != entries_.end()) {
    it->second->second = std::move(block);
    order_.splice(order_.begin(), order_, it->second);
    return;
  }
  // The least recently used entry sits at the back. Its map entry goes first, because the key is
  // read from the list node. The capacity must be at least 1, or an empty list would be asked for
  // its back.
  if (entries_.size() >= capacity_) {
    entries_.erase(order_.back().first);
    order_.pop_back();
  }
  order_.emplace_front(key, std::move(block));
  entries_.emplace(key, order_.begin());
}

size_t BlockCache::len() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

// A block is its documents, then one u32 start offset per document, then a u32 count. Documents of
// 3 and 5 bytes give a block of 20 bytes with count 2 and the table at 20 - 4 - 8 = 8; position 1
// starts at 3 and ends at the table, so it is [3, 8).
std::expected<SlabRef, EngineError> block_read_index(const SlabRef& block, uint32_t pos) {
  const uint64_t len = block.len();
  if (len < 4)
    return std::unexpected(
        invalid_block(fmt::format("doc store block of {} bytes has no document count", len)));
  // Widening to 64 bits keeps 4 * n from wrapping for a damaged count.
  const uint64_t n = read_u32(block.data() + len - 4);
  if (pos > n) return std::unexpected(EngineError::internal_error("Attempted to read doc from wrong block"));
  if (4 * n > len - 4) {
    return std::unexpected(invalid_block(
        fmt::format("doc store block of {} bytes cannot hold the offsets of {} documents", len, n)));
  }
  const uint64_t table = len - 4 - 4 * n;
  if (pos == n)
    return std::unexpected(EngineError::from_io(IoError::unexpected_eof("failed to fill whole buffer")));
  const uint64_t start = read_u32(block.data() + table + 4 * uint64_t{pos});
  // The last document has no following offset and ends where the table starts.
  const uint64_t end = pos + 1 < n ? read_u32(block.data() + table + 4 * (uint64_t{pos} + 1)) : table;
  if (start > end || end > table) {
    return std::unexpected(invalid_block(
        fmt::format("doc store block: document {} spans [{}, {}) but the offset table starts at {}", pos,
                    start, end, table)));
  }
  return block.slice(start, end);
}

IoResult<StoreReader> StoreReader::open(FileSlice store_file, size_t cache_num_blocks) {
  auto footer = DocStoreFooter::deserialize(store_file);
  if (!footer) return std::unexpected(std::move(footer.error()));
  auto& [info, body] = *footer;
  // The split below relies on the offset lying within the body.
  if (info.offset > body.len()) {
    return std::unexpected(IoError::invalid_data(fmt::format(
        "doc store: skip index offset {} beyond the {} bytes of the store", info.offset, body.len())));
  }
  // Only the index part is read now; the block area stays a slice.
  auto [block_area, index_slice] = body.split(info.offset);
  auto index_bytes = index_slice.read_bytes();
  if (!index_bytes) return std::unexpected(std::move(index_bytes.error()));
  auto skip_index = SkipIndex::open(*index_bytes);
  if (!skip_index) return std::unexpected(std::move(skip_index.error()));
  StoreReader reader(block_area, std::make_shared<const SkipIndex>(std::move(*skip_index)), cache_num_blocks);
  reader.space_usage_ = {block_area.len(), index_slice.len()};
  reader.compressor_ = info.compressor;
  reader.version_ = info.version;
  return reader;
}

IoResult<SlabRef> StoreReader::read_block(const Checkpoint& checkpoint) const {
  // Contiguous blocks that hold bytes differ in their start, so the start serves as the cache key.
  const uint64_t key = checkpoint.byte_range.start;
  if (cache_) {
    if (auto hit = cache_->get(key)) {
      // Relaxed order is enough because the counters guard no other data.
      counters_->hits.fetch_add(1, std::memory_order_relaxed);
      return *hit;
    }
  }
  counters_->misses.fetch_add(1, std::memory_order_relaxed);
  const ByteRange r = checkpoint.byte_range;
  if (r.start > r.end || r.end > block_area_.len()) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("doc store: block bytes [{}, {}) outside the block area of {} bytes", r.start, r.end,
                    block_area_.len())));
  }
  auto stored = block_area_.read_bytes_slice(r.start, r.end);
  if (!stored) return std::unexpected(std::move(stored.error()));
  auto block = decompress_block(compressor_, stored->as_span());
  if (!block) return block;
  // Only decoded blocks are stored, so a failed read is tried again next time.
  if (cache_) cache_->put(key, *block);
  return block;
}

std::expected<SlabRef, EngineError> StoreReader::get_document_bytes(DocId doc) const {
  auto checkpoint = skip_index_->seek(doc);
  if (!checkpoint)
    return std::unexpected(EngineError::invalid_argument(fmt::format("Failed to lookup Doc #{}.", doc)));
  // The seek compares range ends only. A start above the document would make the subtraction below
  // wrap around.
  if (doc < checkpoint->doc_range.start) {
    return std::unexpected(EngineError::data_corruption(
        std::nullopt, fmt::format("the doc store's skip index sends doc {} to a block starting at doc {}",
                                  doc, checkpoint->doc_range.start)));
  }
  auto block = read_block(*checkpoint);
  if (!block) return std::unexpected(EngineError::from_io(std::move(block.error())));
  // Positions count from the block's first document: document 12 in a block covering [10, 15) is
  // at position 2.
  return block_read_index(*block, doc - checkpoint->doc_range.start);
}

std::expected<schema::DefaultDocument, EngineError> StoreReader::get_document(DocId doc) const {
  auto bytes = get_document_bytes(doc);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto document = schema::read_stored_document(bytes->as_span(), version_);
  if (!document) return std::unexpected(EngineError::from_deserialize(std::move(document.error())));
  return std::move(*document);
}

RawDocIter StoreReader::iter_raw(std::optional<ReadOnlyBitSet> alive) const {
  return RawDocIter(*this, std::move(alive));
}

RawDocIter::RawDocIter(const StoreReader& reader, std::optional<ReadOnlyBitSet> alive)
    : reader_(&reader), alive_(std::move(alive)) {
  // The document count comes from the walk: a walk cut short must not pass for a smaller store.
  CheckpointIter walk = reader.checkpoints();
  while (true) {
    auto c = walk.next();
    if (!c) {
      // The error is kept for the first call of next(), as a constructor has no result to return
      // it in.
      walk_error_ = EngineError::data_corruption(std::nullopt, c.error().message);
      checkpoints_.clear();
      return;
    }
    if (!*c) break;
    checkpoints_.push_back(**c);
  }
  if (checkpoints_.empty()) return;
  last_ = checkpoints_.back().doc_range.end;
  load_block();
}

void RawDocIter::load_block() {
  // A failed read is stored like a block and surfaces only when a live document in it is reached.
  block_ = reader_->read_block(checkpoints_[current_]);
  pos_ = 0;
}

std::optional<std::expected<SlabRef, EngineError>> RawDocIter::next() {
  if (ended_) return std::nullopt;
  // The walk error is handed out once, and the iterator is finished after it.
  if (walk_error_) {
    ended_ = true;
    return std::unexpected(std::move(*walk_error_));
  }
  // No document at or above the bitset's end is alive: a damaged count cannot make us walk past it.
  const uint64_t end = alive_ ? std::min<uint64_t>(last_, alive_->max_value()) : last_;
  for (; doc_ < end; ++doc_, ++pos_) {
    // A loop and not a single step, because a checkpoint with an empty document range has to be
    // passed over. Loading a block sets the position back to 0.
    while (current_ < checkpoints_.size() && doc_ >= checkpoints_[current_].doc_range.end) {
      if (++current_ < checkpoints_.size()) load_block();
    }
    // Skipping still advances document and position together, since deleted documents keep their
    // place in the block. With document 1 of [0, 3) deleted, positions 0 and 2 are read.
    if (alive_ && !alive_->contains(static_cast<uint32_t>(doc_))) continue;
    // The returns below bypass the loop's increment, so both counters move here. An error for one
    // document therefore does not hold the iterator at it.
    const uint32_t pos = pos_++;
    ++doc_;
    if (current_ >= checkpoints_.size()) {
      ended_ = true;
      return std::unexpected(EngineError::data_corruption(
          std::nullopt,
          "the current checkpoint in the doc store iterator is none, this should never happen"));
    }
    // Each live document of an unreadable block gives this error, with the original kind kept, and
    // iteration can go on into the next block.
    if (!block_) {
      return std::unexpected(EngineError::from_io(
          IoError{block_.error().kind, std::nullopt, "error when reading block in doc store"}));
    }
    return block_read_index(*block_, pos);
  }
  ended_ = true;
  return std::nullopt;
}

}  // namespace skarnel::store
