// The document store's skip index: which block holds a document, and the list of blocks.
//
// A B-tree of fan-out 8 built bottom-up. Layer 0 holds one `Checkpoint` per store block (byte
// ranges counted from the start of the store); layer k+1 holds one checkpoint per serialised
// `CheckpointBlock` of layer k (byte range = its position in layer k's bytes). Each layer is its
// blocks back to back; every block holds 8 checkpoints except a layer's last (1 to 8); the top
// layer is one block.
//   checkpoint block := the checkpoint list of skarnel/common/vint.h
//   skip index       := vint(L) vint(cumulative end of layer)^L layer bytes^L   (top layer first)
// A store without blocks has L = 0 (the single byte 0x80).
//
// `SkipIndexBuilder` is thread-compatible; `SkipIndex` is immutable and shared by all users of a
// store reader. Damaged index bytes never lead to a read outside them: `open` checks the layer
// ends, `seek` answers nothing, the checkpoint walk reports an error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skarnel/common/io_error.h"
#include "skarnel/common/vint.h"
#include "skarnel/common/write.h"
#include "skarnel/slabref/slabref.h"

namespace skarnel::store {

using DocId = uint32_t;
using skarnel::Checkpoint;

inline constexpr size_t kCheckpointBlockLen = 8;

// b follows a when both of b's ranges start where a's end.
inline bool follows(const Checkpoint& b, const Checkpoint& a) {
  return b.doc_range.start == a.doc_range.end && b.byte_range.start == a.byte_range.end;
}

// Up to 8 consecutive checkpoints of one layer, serialised as one unit.
class CheckpointBlock {
 public:
  CheckpointBlock() { checkpoints_.reserve(2 * kCheckpointBlockLen); }

  // REQUIRES: `c` follows the last checkpoint (stops with "assertion failed:
  // checkpoint.follows(prev_checkpoint)").
  void push(const Checkpoint& c);
  void clear() { checkpoints_.clear(); }
  size_t len() const { return checkpoints_.size(); }
  bool empty() const { return checkpoints_.empty(); }
  std::span<const Checkpoint> checkpoints() const { return checkpoints_; }
  // The documents and bytes of all its checkpoints. REQUIRES: not empty.
  Checkpoint covering() const;

  void serialize(std::vector<uint8_t>& out) const { serialize_checkpoints(checkpoints_, out); }
  // Replaces the content with the next block of the cursor. An empty cursor is unexpected end; a
  // damaged block is invalid data ("Corrupted data. Invalid VInt 32" for a VInt without stop byte).
  IoResult<void> deserialize(ByteCursor& cursor) { return deserialize_checkpoints(cursor, checkpoints_); }

 private:
  std::vector<Checkpoint> checkpoints_;
};

class SkipIndexBuilder {
 public:
  // Adds a block's checkpoint to layer 0. REQUIRES: it follows the previous one.
  void insert(const Checkpoint& c);
  // Closes the pending blocks and writes the serialised index; write errors pass through.
  IoResult<void> serialize_into(Write& out) &&;

 private:
  struct Layer {
    std::vector<uint8_t> bytes;
    CheckpointBlock pending;
    // Serialises the pending block onto `bytes` and returns the checkpoint describing it.
    Checkpoint flush_block();
  };
  std::vector<Layer> layers_;
};

// The layer-0 checkpoints in order. A block that cannot be decoded, or one without checkpoints,
// is an error (invalid data, naming the byte position); the walk ends after it.
class CheckpointIter {
 public:
  // The next checkpoint, none at the end, or the error that ended the walk.
  IoResult<std::optional<Checkpoint>> next();

 private:
  friend class SkipIndex;
  explicit CheckpointIter(SlabRef layer) : layer_(std::move(layer)) {}

  SlabRef layer_;
  uint64_t consumed_ = 0;  // bytes of the layer decoded so far
  CheckpointBlock block_;
  size_t pos_ = 0;
  bool done_ = false;
};

class SkipIndex {
 public:
  // Splits the bytes into layers. Fails (invalid data) when the list of layer ends cannot be read,
  // or its ends decrease or pass the bytes.
  static IoResult<SkipIndex> open(SlabRef bytes);

  // The layer-0 checkpoint whose document range ends after `target`; none for a target at or past
  // the store's end and for any damage met on the way. Without layers: documents [0, 1), bytes
  // [0, 0).
  std::optional<Checkpoint> seek(DocId target) const;
  // The walk over the bottom layer; the iterator shares its bytes.
  CheckpointIter checkpoints() const;
  size_t num_layers() const { return layers_.size(); }

 private:
  explicit SkipIndex(std::vector<SlabRef> layers) : layers_(std::move(layers)) {}
  std::vector<SlabRef> layers_;  // top layer first
};

}  // namespace skarnel::store
