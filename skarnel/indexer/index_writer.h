// indexer: turning documents into segments and segments into commits. Owns the postings writers
// and the segment writer and reader (their headers), the delete queue and the delete application
// (delete_queue.h, deletes.h), the segment manager and updater with the background merges
// (segment_updater.h), the channel of added documents (op_channel.h), the writer's stamps
// (opstamp_counter.h), and the index writer (this header), the module's entry point.
// May use: skarnel/postings, stacker, tokenizer, index, fieldnorm, schema, fastfield, store,
// directory, tallon and the weights of skarnel/query.
//
// `IndexWriter`: the one writer of an index. It holds the folder's writer lock for its whole life,
// stamps every add and delete with an `Opstamp`, indexes added documents on its worker threads
// ("thrd-skarnel-index<n>") into new segments within a memory budget, queues deletes by term, and
// commits through its segment updater, which also merges segments in the background.
//
// A worker that fails makes the writer fail for good: the first worker error is kept and returned
// by `add_document`, `commit` and `wait_merging_threads` until the writer is dropped; the last
// successful commit stays as it was on disk.
//
// Thread-safety: `add_document` and `delete_term` may be called from any number of threads at
// once; `commit`, `prepare_commit` and `wait_merging_threads` need exclusive access (no add or
// delete may run during them). Dropping the writer discards what was not committed and joins
// every thread it started.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "skarnel/common/engine_error.h"
#include "skarnel/directory/watch.h"
#include "skarnel/index/index.h"
#include "skarnel/index/segment_meta.h"
#include "skarnel/schema/document.h"
#include "skarnel/schema/term.h"

namespace skarnel::indexer {

inline constexpr uint64_t kMemoryBudgetPerThreadMin = 15'000'000;
inline constexpr uint64_t kMemoryBudgetPerThreadMax = 4'293'967'295;  // 4,294,967,295 less the margin
inline constexpr uint64_t kFlushMarginBytes = 1'000'000;
inline constexpr size_t kOperationChannelCapacity = 10'000;  // batches
// An add waits while the queued documents hold this much per worker: a commit waits for what is
// queued to be indexed, a few milliseconds at this bound. A worker takes at most a quarter at once.
inline constexpr size_t kQueuedBytesPerWorker = 128 * 1024;
inline constexpr size_t kTakenBytesPerWorker = kQueuedBytesPerWorker / 4;
inline constexpr size_t kNumMergeThreads = 4;

class PreparedCommit;

class IndexWriter {
 public:
  // Takes the writer lock, checks the plugins and the budget (total / threads, between
  // `kMemoryBudgetPerThreadMin` and `kMemoryBudgetPerThreadMax`), and starts the workers.
  // A thread count of 0 is refused with InvalidArgument.
  static std::expected<IndexWriter, EngineError> create(const index::Index& index, size_t num_threads,
                                                        uint64_t overall_memory_budget);

  IndexWriter(IndexWriter&&) noexcept;
  IndexWriter& operator=(IndexWriter&&) noexcept;
  ~IndexWriter();

  // The document's stamp. Blocks while the operation channel is full (in documents or in the
  // bytes they hold, `kQueuedBytesPerWorker` per worker). Fails with the kept worker
  // error, or ErrorInThread when the writer was killed.
  std::expected<index::Opstamp, EngineError> add_document(schema::DefaultDocument document) const;
  // Deletes every document holding the term that was added before this call; never fails. A term
  // the schema gives no weight for deletes nothing (a warning names it) but still takes a stamp.
  index::Opstamp delete_term(const schema::Term& term) const;

  // Flushes every worker's segment and takes the commit stamp; nothing is written yet.
  std::expected<PreparedCommit, EngineError> prepare_commit();
  // `prepare_commit`, then its `commit`: the commit's stamp.
  std::expected<index::Opstamp, EngineError> commit();

  // Merges the given segments (all committed or all uncommitted) on a merge thread, with the
  // deletes of the last commit applied; waiting yields the new segment's meta (none when no
  // document was alive) or the merge's error.
  directory::FutureResult<std::optional<index::SegmentMeta>> merge(std::vector<index::SegmentId> segment_ids);

  // Stops the workers, waits for them and for every running merge, then releases the writer.
  std::expected<void, EngineError> wait_merging_threads() &&;

  const index::Index& index() const;

  // Tests only, set before any add or delete: runs on the caller's thread in every later add and
  // delete once its operation has its stamp, before the call returns, as if the caller were
  // preempted there while other callers go on.
  void set_stamp_observer_for_testing(std::function<void(index::Opstamp)> observer);

  struct State;

 private:
  explicit IndexWriter(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

// A commit whose documents are flushed and whose stamp is taken, not yet written to "meta.json".
// Dropping it without `commit` leaves the flushed segments uncommitted (a later commit takes them).
class PreparedCommit {
 public:
  index::Opstamp opstamp() const { return opstamp_; }
  // Writes "meta.json" with the stamp; the stamp, or the updater's error.
  std::expected<index::Opstamp, EngineError> commit() &&;

 private:
  friend class IndexWriter;
  PreparedCommit(IndexWriter::State* state, index::Opstamp opstamp) : state_(state), opstamp_(opstamp) {}
  IndexWriter::State* state_;  // REQUIRES: the writer outlives this value
  index::Opstamp opstamp_;
};

// `IndexWriter::create` under the engine's own name.
inline std::expected<IndexWriter, EngineError> writer_with_num_threads(const index::Index& index,
                                                                       size_t num_threads,
                                                                       uint64_t overall_memory_budget) {
  return IndexWriter::create(index, num_threads, overall_memory_budget);
}

}  // namespace skarnel::indexer
