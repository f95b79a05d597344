#include "skarnel/indexer/delete_queue.h"

#include <mutex>
#include <shared_mutex>

namespace skarnel::indexer {

struct DeleteQueueState {
  std::shared_mutex mu;
  std::vector<DeleteOp> pending;      // guarded by mu
  std::weak_ptr<DeleteBlock> newest;  // guarded by mu
};

struct DeleteBlock {
  explicit DeleteBlock(std::vector<DeleteOp> ops, std::shared_ptr<DeleteQueueState> queue)
      : operations(std::move(ops)), open_queue(std::move(queue)) {}

  // A long chain would otherwise be freed by recursion, one frame per block.
  ~DeleteBlock() {
    std::shared_ptr<DeleteBlock> n = std::move(next);
    // Only the newest block can be revived (through the queue's weak reference); its link is
    // still open, so taking its next under the lock takes nothing.
    while (n && n.use_count() == 1) {
      std::shared_ptr<DeleteBlock> after;
      {
        std::unique_lock link(n->link_mu);
        after = std::move(n->next);
      }
      n.reset();
      n = std::move(after);
    }
  }

  const std::vector<DeleteOp> operations;
  std::shared_mutex link_mu;
  // Exactly one is set: the queue while this is the newest block, then the next block.
  std::shared_ptr<DeleteQueueState> open_queue;  // guarded by link_mu
  std::shared_ptr<DeleteBlock> next;             // guarded by link_mu
};

DeleteQueue::DeleteQueue() : state_(std::make_shared<DeleteQueueState>()) {}

void DeleteQueue::push(DeleteOp op) const {
  std::unique_lock lock(state_->mu);
  state_->pending.push_back(std::move(op));
}

index::Opstamp DeleteQueue::push(std::shared_ptr<const query::Weight> target, OpstampCounter& stamper) const {
  std::unique_lock lock(state_->mu);
  const index::Opstamp opstamp = stamper.stamp();
  state_->pending.push_back(DeleteOp{opstamp, std::move(target)});
  return opstamp;
}

DeleteQueueCursor DeleteQueue::cursor() const {
  {
    std::shared_lock lock(state_->mu);
    if (auto b = state_->newest.lock()) {
      const size_t len = b->operations.size();
      return DeleteQueueCursor(std::move(b), len);
    }
  }
  std::unique_lock lock(state_->mu);
  if (auto b = state_->newest.lock()) {
    const size_t len = b->operations.size();
    return DeleteQueueCursor(std::move(b), len);
  }
  auto b = std::make_shared<DeleteBlock>(std::vector<DeleteOp>{}, state_);
  state_->newest = b;
  return DeleteQueueCursor(std::move(b), 0);
}

bool DeleteQueueCursor::load_block() {
  if (pos_ < block_->operations.size()) return true;
  std::shared_ptr<DeleteBlock> next;
  {
    std::shared_lock link(block_->link_mu);
    next = block_->next;
  }
  if (!next) {
    std::unique_lock link(block_->link_mu);
    next = block_->next;
    if (!next) {
      std::shared_ptr<DeleteQueueState> queue = block_->open_queue;
      std::unique_lock qlock(queue->mu);
      if (queue->pending.empty()) return false;
      next = std::make_shared<DeleteBlock>(std::move(queue->pending), queue);
      queue->pending.clear();
      queue->newest = next;
      qlock.unlock();
      block_->next = next;
      block_->open_queue.reset();
    }
  }
  block_ = std::move(next);
  pos_ = 0;
  return true;
}

const DeleteOp* DeleteQueueCursor::get() {
  if (!load_block()) return nullptr;
  return &block_->operations[pos_];
}

bool DeleteQueueCursor::advance() {
  if (!load_block()) return false;
  ++pos_;
  return true;
}

void DeleteQueueCursor::skip_to(index::Opstamp opstamp) {
  while (const DeleteOp* op = get()) {
    if (op->opstamp >= opstamp) return;
    advance();
  }
}

}  // namespace skarnel::indexer
