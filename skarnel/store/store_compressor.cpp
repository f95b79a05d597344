/*
 * Appends compressed blocks, or the whole block area of another store, to one output and records
 * where each block landed. Two running values tie this together: the bytes written so far and the
 * first document of the next block. Every checkpoint is derived from them, which keeps the
 * checkpoints contiguous as the index builder demands. Closing writes index and footer behind the
 * blocks and consumes the object.
 */
#include "skarnel/store/store_compressor.h"

#include <fmt/format.h>

#include "skarnel/common/panic.h"
#include "skarnel/store/footer.h"
#include "skarnel/store/store_reader.h"

namespace skarnel::store {

namespace {

// Counts what passes through, so the skip index lands behind the block area.
class CountingWrite final : public Write {
 public:
  CountingWrite(Write& inner, uint64_t& written) : inner_(inner), written_(written) {}
  IoResult<void> write_all(std::span<const uint8_t> bytes) override {
    auto r = inner_.write_all(bytes);
    // Bytes count only after a successful write, so a failed one does not move later offsets.
    if (r) written_ += bytes.size();
    return r;
  }
  IoResult<void> flush() override { return inner_.flush(); }

 private:
  Write& inner_;
  uint64_t& written_;
};

}  // namespace

IoResult<void> StoreCompressor::write(std::span<const uint8_t> bytes) {
  CountingWrite out(*writer_, written_);
  return out.write_all(bytes);
}

void StoreCompressor::register_checkpoint(const Checkpoint& c) {
  skip_index_builder_.insert(c);
  first_doc_in_block_ = c.doc_range.end;
}

IoResult<void> StoreCompressor::compress_block(std::span<const uint8_t> block, uint32_t num_docs) {
  if (num_docs == 0) panic("assertion failed: num_docs_in_block > 0");
  if (auto r = store::compress_block(compressor_, block, compressed_); !r) return r;
  // The start is taken before the write and the end after it. With 500 bytes already written and a
  // compressed block of 120, the checkpoint covers [500, 620).
  const uint64_t start = written_;
  if (auto r = write(compressed_); !r) return r;
  register_checkpoint({{first_doc_in_block_, first_doc_in_block_ + num_docs}, {start, written_}});
  return {};
}

IoResult<void> StoreCompressor::stack_store(const StoreReader& reader) {
  const uint64_t area_len = reader.block_area().len();
  // Check the whole walk first: the builder requires contiguous checkpoints, and a store whose
  // checkpoints miss part of its blocks would lose documents silently.
  std::vector<Checkpoint> checkpoints;
  // The empty range at zero forces the first checkpoint to start at document 0 and byte 0.
  Checkpoint expected{{0, 0}, {0, 0}};
  CheckpointIter walk = reader.checkpoints();
  while (true) {
    auto c = walk.next();
    if (!c) return std::unexpected(std::move(c.error()));
    if (!*c) break;
    // The last condition keeps the shifted document numbers within 32 bits. It is written as a
    // subtraction because adding the shift first could wrap around.
    if (!follows(**c, expected) || (*c)->doc_range.end < (*c)->doc_range.start ||
        (*c)->doc_range.end > UINT32_MAX - first_doc_in_block_) {
      return std::unexpected(IoError::invalid_data(
          fmt::format("doc store to stack: checkpoint {} does not follow documents {} and bytes {}",
                      checkpoints.size(), expected.doc_range.end, expected.byte_range.end)));
    }
    expected = **c;
    checkpoints.push_back(**c);
  }
  // Contiguity alone would accept a walk that ends early, so the final end is compared with the
  // area's length.
  if (expected.byte_range.end != area_len) {
    return std::unexpected(
        IoError::invalid_data(fmt::format("doc store to stack: checkpoints cover {} of its {} block bytes",
                                          expected.byte_range.end, area_len)));
  }
  // The area is read in full before the first byte is appended, so a read error leaves the output
  // untouched.
  auto area = reader.block_area().read_bytes();
  if (!area) return std::unexpected(std::move(area.error()));
  // Both shifts are copied now, because the write moves the byte count and each registration moves
  // the document number. With 10 documents already present, a stacked range [0, 4) becomes [10,
  // 14).
  const DocId doc_shift = first_doc_in_block_;
  const uint64_t byte_shift = written_;
  if (auto r = write(area->as_span()); !r) return r;
  for (Checkpoint c : checkpoints) {
    c.doc_range = {c.doc_range.start + doc_shift, c.doc_range.end + doc_shift};
    c.byte_range = {c.byte_range.start + byte_shift, c.byte_range.end + byte_shift};
    register_checkpoint(c);
  }
  return {};
}

IoResult<void> StoreCompressor::close() && {
  // The footer needs the end of the block area, and writing the index through the counter moves
  // that value on.
  const uint64_t offset = written_;
  CountingWrite out(*writer_, written_);
  if (auto r = std::move(skip_index_builder_).serialize_into(out); !r) return r;
  std::vector<uint8_t> footer;
  DocStoreFooter{kDocStoreVersion, offset, compressor_}.serialize_into(footer);
  if (auto r = out.write_all(footer); !r) return r;
  if (auto r = writer_->flush(); !r) return r;
  return writer_->terminate();
}

}  // namespace skarnel::store
