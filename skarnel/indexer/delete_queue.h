// The delete queue: deletes wait here, with their stamps, until each party that must apply them
// (every indexing worker, every segment the updater knows) reads them through its own cursor.
//
// The queue keeps the pushed operations in a pending list and cuts them into immutable blocks
// only when some cursor reaches the end of the chain; blocks link from older to newer and live
// as long as a cursor or an older block refers to them, so passed blocks are freed. Lock order: a
// block's link lock before the queue's lock.
//
// A delete pushed with the writer's counter takes its stamp under the queue's lock, so the chain
// holds deletes in stamp order however many callers push at once, and a cursor that stops at the
// first delete newer than a segment's documents has every older one behind it. Stamped before the
// lock, a caller preempted in between could queue an older delete behind a newer one, to be
// applied later to documents added after it.
//
// Thread-safety: `DeleteQueue` is shared and may be pushed to and read from any thread. A cursor
// belongs to one thread at a time; copies move independently.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "skarnel/index/segment_meta.h"
#include "skarnel/indexer/opstamp_counter.h"

namespace skarnel::query {
class Weight;
}

namespace skarnel::indexer {

struct DeleteOp {
  index::Opstamp opstamp = 0;
  std::shared_ptr<const query::Weight> target;  // built with scoring disabled
};

struct DeleteBlock;
struct DeleteQueueState;

class DeleteQueueCursor {
 public:
  // The operation under the cursor, or null when none is queued yet. It may move the cursor onto
  // a new block, never past an operation. The pointer is valid until the cursor moves.
  const DeleteOp* get();
  // Moves one operation on; false when there is nothing left.
  bool advance();
  // Moves on until the operation under the cursor has a stamp >= `opstamp`, or the queue ends.
  void skip_to(index::Opstamp opstamp);

 private:
  friend class DeleteQueue;
  DeleteQueueCursor(std::shared_ptr<DeleteBlock> block, size_t pos) : block_(std::move(block)), pos_(pos) {}
  // True when an operation is under the cursor after the call.
  bool load_block();

  std::shared_ptr<DeleteBlock> block_;
  size_t pos_ = 0;
};

class DeleteQueue {
 public:
  DeleteQueue();

  void push(DeleteOp op) const;
  // Queues a delete of `target` with the next stamp of `stamper`; that stamp.
  index::Opstamp push(std::shared_ptr<const query::Weight> target, OpstampCounter& stamper) const;
  // A cursor past every operation already cut into a block; it still sees the pending ones.
  DeleteQueueCursor cursor() const;

 private:
  std::shared_ptr<DeleteQueueState> state_;
};

}  // namespace skarnel::indexer
