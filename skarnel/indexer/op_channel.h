// The index writer's operation channel: added documents on their way from the callers to the
// indexing workers. Many senders, many receivers; bounded in documents and in the bytes the
// queued documents hold. Private to the indexer. Thread-safe.
//
// It is closed for receivers once every sender is gone (after the queue is drained), and for
// senders once every receiver is gone. A sender wakes only a receiver that sleeps, and a receiver
// woken by the first document of an empty queue gathers more for a moment before it starts:
// waking per document cost two thread switches each. A receiver drains what is queued without
// sleeping.
//
// A document sent with the writer's counter takes its stamp under the queue's lock, once it has
// its place: the queue then holds documents in stamp order however many callers send at once, so
// a receiver meets its documents oldest first and a segment's first document is its oldest (a
// worker passes the deletes older than it). Stamped before the lock, a caller preempted in between
// could send an older document behind a newer one.
//
// The bytes bound is what keeps a commit short: a commit waits for the workers to index whatever
// is queued, so a caller that adds faster than they index waits at its adds instead, and the
// commit finds a few milliseconds of work left rather than every document of the batch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "skarnel/index/segment_meta.h"
#include "skarnel/indexer/opstamp_counter.h"
#include "skarnel/schema/document.h"

namespace skarnel::indexer {

struct DocumentOp {
  index::Opstamp opstamp = 0;
  schema::DefaultDocument document;
};

class OpChannel {
 public:
  // A sender waits while `capacity` documents are queued, or while the queued ones hold
  // `queued_bytes` bytes or more (so a document of any size goes in once the queue has room);
  // a receiver takes at most `take_bytes` at once beyond its first document.
  OpChannel(size_t capacity, size_t queued_bytes, size_t take_bytes)
      : capacity_(capacity), queued_limit_(queued_bytes), take_limit_(take_bytes) {}

  // False once every receiver is gone (the document is dropped).
  bool send(DocumentOp op) {
    const size_t size = size_of(op);
    return enqueue(size, [&] { return std::move(op); });
  }
  // The document's stamp, taken from `stamper` as it goes in; none once every receiver is gone
  // (the document is dropped and no stamp is taken).
  std::optional<index::Opstamp> send(schema::DefaultDocument document, OpstampCounter& stamper) {
    std::optional<index::Opstamp> stamp;
    const size_t size = document.container().size();
    if (!enqueue(size, [&] {
          stamp = stamper.stamp();
          return DocumentOp{*stamp, std::move(document)};
        }))
      return std::nullopt;
    return stamp;
  }

  // Moves up to `kTakeBatch` queued documents (and up to the take bytes) to `out`; false once the
  // channel is closed and empty. Taking several at once frees as many places together, so a
  // sender blocked on a full channel is woken once per batch instead of once per document.
  bool recv(std::deque<DocumentOp>& out) {
    bool wake = false;
    {
      std::unique_lock lock(mu_);
      if (queue_.empty()) {
        ++idle_;
        not_empty_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
        --idle_;
        if (queue_.size() < kWakeBatch && bytes_ < take_limit_ && senders_ > 0) {
          ++gathering_;
          gathered_.wait_for(lock, kGatherDelay, [&] {
            return queue_.size() >= kWakeBatch || bytes_ >= take_limit_ || senders_ == 0;
          });
          --gathering_;
        }
      }
      if (queue_.empty()) return false;
      size_t taken = 0;
      for (size_t n = 0; n < kTakeBatch && !queue_.empty() && (n == 0 || taken < take_limit_); ++n) {
        const size_t size = size_of(queue_.front());
        taken += size;
        bytes_ -= size;
        out.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      wake = blocked_senders_ > 0;
    }
    if (wake) not_full_.notify_all();
    return true;
  }
  void add_sender() {
    std::lock_guard lock(mu_);
    ++senders_;
  }
  void drop_sender() {
    std::lock_guard lock(mu_);
    if (--senders_ == 0) {
      not_empty_.notify_all();
      gathered_.notify_all();
    }
  }
  void add_receiver() {
    std::lock_guard lock(mu_);
    ++receivers_;
  }
  void drop_receiver() {
    std::deque<DocumentOp> orphaned;  // documents nobody will index, freed outside the lock
    std::lock_guard lock(mu_);
    if (--receivers_ == 0) {
      orphaned.swap(queue_);
      bytes_ = 0;
      not_full_.notify_all();
    }
  }

 private:
  // Waits for room, then queues `make_op()` (of `size` bytes) under the lock.
  template <class MakeOp>
  bool enqueue(size_t size, MakeOp&& make_op) {
    std::condition_variable* wake = nullptr;
    {
      std::unique_lock lock(mu_);
      if (full() && receivers_ > 0) {
        ++blocked_senders_;
        not_full_.wait(lock, [&] { return !full() || receivers_ == 0; });
        --blocked_senders_;
      }
      if (receivers_ == 0) return false;
      bytes_ += size;
      queue_.push_back(make_op());
      const size_t queued = queue_.size();
      const bool batch = queued >= kWakeBatch || bytes_ >= take_limit_;
      if (batch && gathering_ > 0) {
        wake = &gathered_;
      } else if (idle_ > 0 && (queued == 1 || batch)) {
        // The first document starts a gathering receiver; a full batch starts one more.
        wake = &not_empty_;
      }
    }
    // Outside the lock, so the woken receiver does not at once block on it.
    if (wake) wake->notify_one();
    return true;
  }

  static size_t size_of(const DocumentOp& op) { return op.document.container().size(); }
  // REQUIRES: mu_ held.
  bool full() const { return queue_.size() >= capacity_ || bytes_ >= queued_limit_; }

  static constexpr size_t kWakeBatch = 64;
  static constexpr size_t kTakeBatch = 64;
  static constexpr std::chrono::milliseconds kGatherDelay{2};
  // Set once at construction.
  const size_t capacity_;
  const size_t queued_limit_;
  const size_t take_limit_;
  std::mutex mu_;
  std::condition_variable not_empty_, gathered_, not_full_;
  // Guarded by mu_.
  std::deque<DocumentOp> queue_;
  size_t bytes_ = 0;            // held by the documents of queue_
  size_t idle_ = 0;             // receivers asleep on an empty queue
  size_t gathering_ = 0;        // receivers waiting for a batch to gather
  size_t blocked_senders_ = 0;
  size_t senders_ = 0;
  size_t receivers_ = 0;
};

}  // namespace skarnel::indexer
