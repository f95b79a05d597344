// `StoreWriter`: writes one document store, front to back, once.
//
// Store layout (integers little-endian), in front of the directory's file footer:
//   block area  := stored block*          blocks in document order, from byte 0
//   skip index  := see skip_index.h       starts at the footer's offset
//   footer      := DocStoreFooter         28 bytes, see footer.h
//   block       := doc bytes* u32le(offset of doc)^n u32le(n)     n >= 1, offsets from block start
// The stored form of a block is given by the compressor (compressors.h). An empty store is the
// skip index byte 0x80 and the footer: 29 bytes.
//
// Documents are numbered in the order they are stored. A block is flushed after the document that
// makes its length + 8 x documents exceed the block size (so block size 0 gives one block per
// document); a document is never split.
//
// With a dedicated thread, compression and writing run on "docstore-compressor-thread", fed
// through a channel of at most 3 pending messages; a failure there is reported by the next send or
// by `close`. Thread-compatible: one caller thread uses the writer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "skarnel/common/io_error.h"
#include "skarnel/schema/document.h"
#include "skarnel/schema/schema.h"
#include "skarnel/store/compressors.h"
#include "skarnel/store/store_compressor.h"
#include "skarnel/store/store_reader.h"

namespace skarnel::store {

inline constexpr const char* kCompressorThreadName = "docstore-compressor-thread";
inline constexpr size_t kCompressorChannelCapacity = 3;

class StoreWriter {
 public:
  // Fails with the I/O error of starting the thread.
  static IoResult<StoreWriter> create(WritePtr writer, Compressor compressor, size_t block_size,
                                      bool dedicated_thread);

  StoreWriter(StoreWriter&&) noexcept;
  StoreWriter& operator=(StoreWriter&&) noexcept;
  // A writer dropped without `close` leaves its file unterminated.
  ~StoreWriter();

  // Appends the document's stored form. A serialisation failure is returned and the block stays
  // as it was; the writer should not be used further.
  IoResult<void> store(const schema::DefaultDocument& doc, const schema::Schema& schema);
  // The same for a document already in stored form.
  IoResult<void> store_bytes(std::span<const uint8_t> bytes);
  // Flushes the current block, then appends the other store's blocks unchanged.
  // REQUIRES: the other store uses this writer's compressor.
  IoResult<void> stack(StoreReader reader);
  Compressor compressor() const { return compressor_; }
  // The current block's capacity plus 4 bytes per reserved document offset.
  size_t mem_usage() const { return current_block_.capacity() + 4 * doc_offsets_.capacity(); }
  // Flushes the last block and completes the file. Consumes the writer.
  IoResult<void> close() &&;

 private:
  struct Thread;
  StoreWriter(Compressor compressor, size_t block_size);
  IoResult<void> flush_block_if_full();
  IoResult<void> flush_block();
  IoResult<void> send_failed();

  Compressor compressor_;
  size_t block_size_;
  // Cleared, not released, after every flush, unless one large document made it grow far past
  // the block size.
  std::vector<uint8_t> current_block_;
  static constexpr size_t kKeptBlocks = 4;
  std::vector<uint32_t> doc_offsets_;  // start of each document of the current block
  // Exactly one of the two is set until close.
  std::unique_ptr<StoreCompressor> compressor_side_;
  std::unique_ptr<Thread> thread_;
};

}  // namespace skarnel::store
