// `StoreCompressor`: the compressing side of a `StoreWriter`. It compresses finished blocks,
// appends them (or another store's whole block area) to the output, registers their checkpoints in
// the skip index, and at close writes the skip index, the `DocStoreFooter` and terminates the file.
// It runs on the writer's thread or alone on "docstore-compressor-thread".
//
// Thread-compatible: used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "skarnel/common/io_error.h"
#include "skarnel/directory/directory.h"
#include "skarnel/store/compressors.h"
#include "skarnel/store/skip_index.h"

namespace skarnel::store {

class StoreReader;

// A buffered, terminating segment file, as `ManagedDirectory::open_write` gives it.
using WritePtr = std::unique_ptr<directory::BufferedFileSink>;

class StoreCompressor {
 public:
  StoreCompressor(WritePtr writer, Compressor compressor)
      : writer_(std::move(writer)), compressor_(compressor) {}

  // Compresses and appends one block of `num_docs` documents. REQUIRES: num_docs > 0 (stops with
  // "assertion failed: num_docs_in_block > 0").
  IoResult<void> compress_block(std::span<const uint8_t> block, uint32_t num_docs);
  // Appends the other store's block area unchanged and its checkpoints shifted behind ours.
  // REQUIRES: the other store uses the same compressor. A skip index whose checkpoints cannot be
  // walked, or do not cover the block area from its first byte to its last, is invalid data and
  // nothing is written.
  IoResult<void> stack_store(const StoreReader& reader);
  // Writes the skip index and the footer, flushes and terminates the file.
  IoResult<void> close() &&;

  uint64_t written_bytes() const { return written_; }

 private:
  IoResult<void> write(std::span<const uint8_t> bytes);
  void register_checkpoint(const Checkpoint& c);

  WritePtr writer_;
  Compressor compressor_;
  uint64_t written_ = 0;  // bytes written to `writer_` so far
  DocId first_doc_in_block_ = 0;
  SkipIndexBuilder skip_index_builder_;
  std::vector<uint8_t> compressed_;  // scratch, reused for every block
};

}  // namespace skarnel::store
