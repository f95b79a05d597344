/*
 * Passes documents through a channel to indexing threads that build segments and hand them to the
 * segment updater. A worker fills a segment until its memory budget is nearly used or the channel
 * closes, applies the deletes that concern it and waits for the updater to take it. A commit
 * closes the channel, joins the workers, starts new ones on a fresh channel and then stamps
 * itself. A failing worker stores its error before its guard kills the shared status, so later
 * calls answer with that error.
 */
#include "skarnel/indexer/index_writer.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "skarnel/common/log.h"
#include "skarnel/common/panic.h"
#include "skarnel/common/signal_stack.h"
#include "skarnel/indexer/delete_queue.h"
#include "skarnel/indexer/deletes.h"
#include "skarnel/indexer/op_channel.h"
#include "skarnel/indexer/segment_updater.h"
#include "skarnel/indexer/segment_writer.h"
#include "skarnel/query/term_query.h"

namespace skarnel::indexer {
namespace {

constexpr std::string_view kTarget = "skarnel::indexer::index_writer";
constexpr std::string_view kKilledText =
    "The index writer was killed. It can happen if an indexing worker encountered an Io error for instance.";

// Counted ends of the channel.
template <bool kSender>
class ChannelEnd {
 public:
  explicit ChannelEnd(std::shared_ptr<OpChannel> ch) : ch_(std::move(ch)) { add(); }
  ChannelEnd(const ChannelEnd& o) : ch_(o.ch_) { add(); }
  // The move empties the source's pointer, so the count passes to the new end and the old one's
  // destructor does nothing.
  ChannelEnd(ChannelEnd&& o) noexcept = default;
  ChannelEnd& operator=(const ChannelEnd&) = delete;
  ChannelEnd& operator=(ChannelEnd&&) = delete;
  ~ChannelEnd() {
    if (!ch_) return;
    if constexpr (kSender) {
      ch_->drop_sender();
    } else {
      ch_->drop_receiver();
    }
  }
  OpChannel* operator->() const { return ch_.get(); }

 private:
  void add() {
    if constexpr (kSender) {
      ch_->add_sender();
    } else {
      ch_->add_receiver();
    }
  }
  std::shared_ptr<OpChannel> ch_;
};
using OpSender = ChannelEnd<true>;
using OpReceiver = ChannelEnd<false>;

// A worker's end: the documents it took from the channel and has yet to index.
class OpSource {
 public:
  explicit OpSource(OpReceiver receiver) : receiver_(std::move(receiver)) {}
  std::optional<DocumentOp> recv() {
    // Documents already taken are handed out before the channel is asked again, so a closing
    // channel loses none of them; no value means the channel has ended.
    if (taken_.empty() && !receiver_->recv(taken_)) return std::nullopt;
    DocumentOp op = std::move(taken_.front());
    taken_.pop_front();
    return op;
  }

 private:
  OpReceiver receiver_;
  std::deque<DocumentOp> taken_;
};

// Shared by the writer and the workers started with it.
class WriterStatus {
 public:
  // The status holds a receiver of its own, from which each new worker's end is copied.
  explicit WriterStatus(OpReceiver receiver) : receiver_(std::move(receiver)) {}
  bool is_alive() const { return alive_.load(); }
  std::optional<OpReceiver> operation_receiver() const {
    std::shared_lock lock(mu_);
    // The copy counts as one more receiver and is made under the lock, so a kill cannot empty the
    // original halfway through; after a kill the answer is none.
    return receiver_;
  }
  void kill() {
    alive_.store(false);
    std::optional<OpReceiver> gone;  // dropped after the lock
    std::unique_lock lock(mu_);
    // The moved-from end holds no channel, so the reset below drops no count. The real count falls
    // when `gone` is destroyed, after the lock because it was declared before it.
    if (receiver_) gone.emplace(std::move(*receiver_));
    receiver_.reset();
  }

 private:
  std::atomic<bool> alive_{true};
  mutable std::shared_mutex mu_;
  std::optional<OpReceiver> receiver_;  // guarded by mu_
};

// Kills its status unless the worker ended normally.
class WorkerGuard {
 public:
  explicit WorkerGuard(std::shared_ptr<WriterStatus> status) : status_(std::move(status)) {}
  // Moving empties the source, so passing the guard into a thread does not kill the status on the
  // way.
  WorkerGuard(WorkerGuard&& o) noexcept : status_(std::move(o.status_)) {}
  ~WorkerGuard() {
    if (status_) status_->kill();
  }
  void disarm() { status_.reset(); }

 private:
  std::shared_ptr<WriterStatus> status_;
};

// The writer's first failure: once set it answers every later call.
class KeptError {
 public:
  void keep(const EngineError& e) {
    std::lock_guard lock(mu_);
    if (!error_) error_ = e;
  }
  std::optional<EngineError> get() const {
    std::lock_guard lock(mu_);
    return error_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<EngineError> error_;  // guarded by mu_
};

// Ok means the channel ended, Failed that an error was returned and kept, Fatal that an exception
// reached the top of the thread.
enum class Outcome { Running, Ok, Failed, Fatal };

struct Worker {
  std::thread thread;
  // Shared with the thread, because a Worker may be moved between vectors while its thread still
  // runs.
  std::shared_ptr<std::atomic<Outcome>> outcome;
};

EngineError fatal_worker_error() {
  return EngineError::with_text(EngineError::Kind::ErrorInThread, "Any { .. }");
}

// One segment: documents from the channel until the budget margin is reached or it closes.
std::expected<void, EngineError> add_segment_from_worker(uint64_t budget, index::Segment segment,
                                                         DocumentOp first, OpSource& receiver,
                                                         SegmentUpdater& updater, DeleteQueueCursor cursor) {
  auto writer = SegmentWriter::for_segment(budget, segment);
  if (!writer) return std::unexpected(writer.error());
  if (auto a = writer->add_document(first.document, first.opstamp); !a) return a;
  for (;;) {
    // Tested before the next document is taken, so one that would start a new segment stays in the
    // source for the next round. A large first document can fill a segment alone.
    if (writer->mem_usage() >= budget - kFlushMarginBytes) {
      if (log_enabled(LogLevel::Debug))
        log(LogLevel::Debug, kTarget,
            fmt::format("Buffer limit reached, flushing segment with maxdoc={}.", writer->max_doc()));
      break;
    }
    std::optional<DocumentOp> op = receiver.recv();
    if (!op) break;
    if (auto a = writer->add_document(op->document, op->opstamp); !a) return a;
  }
  // A dropped writer discards what it was building.
  if (!updater.is_alive()) return {};
  // Read first, because finalize uses up the writer.
  const uint32_t max_doc = writer->max_doc();
  if (max_doc == 0) panic("assertion failed: max_doc > 0");
  auto opstamps = std::move(*writer).finalize();
  if (!opstamps) return std::unexpected(opstamps.error());
  segment = segment.with_max_doc(max_doc);
  auto alive = apply_deletes(segment, cursor, *opstamps);
  if (!alive) return std::unexpected(alive.error());
  segment.meta().untrack_temp_docstore();
  // The cursor travels with the record, so later deletes resume where apply_deletes stopped.
  // Waiting here makes an updater failure this worker's own, and once the worker is joined its
  // segments have been answered for.
  auto added =
      updater.schedule_add_segment(SegmentRecord{segment.meta(), std::move(*alive), std::move(cursor)})
          .wait();
  if (!added) return std::unexpected(added.error());
  return {};
}

struct WorkerArgs {
  // Declared first and so destroyed last: the worker's own receiver is gone before the guard kills
  // the status.
  WorkerGuard guard;
  OpSource receiver;
  std::shared_ptr<SegmentUpdater> updater;
  DeleteQueueCursor cursor;
  uint64_t budget;
  index::Index index;
  std::shared_ptr<KeptError> kept;
  std::shared_ptr<std::atomic<Outcome>> outcome;
  std::string name;
};

void indexing_worker(WorkerArgs a) {
  install_signal_stack();
  set_thread_name(a.name);
  // An exception that left a thread's function would end the whole process, so everything is
  // caught here and turned into an outcome.
  try {
    for (;;) {
      // A segment is made only once there is a document for it, so an idle worker creates no empty
      // one.
      std::optional<DocumentOp> op = a.receiver.recv();
      if (!op) {
        // The channel closed in the normal way, as at each commit; an armed guard would kill the
        // status on return.
        a.guard.disarm();
        a.outcome->store(Outcome::Ok);
        return;
      }
      // Deletes older than the segment's first document cannot touch it.
      a.cursor.skip_to(op->opstamp);
      // The cursor is passed by copy: applying deletes moves the copy, while this one moves only
      // by skip_to at the start of each segment.
      auto r = add_segment_from_worker(a.budget, a.index.new_segment(), std::move(*op), a.receiver,
                                       *a.updater, a.cursor);
      if (!r) {
        // Kept before the guard kills the status, so callers see this error and not the kill.
        a.kept->keep(r.error());
        a.outcome->store(Outcome::Failed);
        return;
      }
    }
  } catch (const std::exception& e) {
    log(LogLevel::Error, kTarget, fmt::format("{} ended abnormally: {}", a.name, e.what()));
    a.kept->keep(fatal_worker_error());
    a.outcome->store(Outcome::Fatal);
  } catch (...) {
    a.kept->keep(fatal_worker_error());
    a.outcome->store(Outcome::Fatal);
  }
}

}  // namespace

struct IndexWriter::State {
  // The order matters. Killing the updater first makes workers discard unfinished segments, and
  // dropping the sender ends their wait for documents, so the joins can finish. The updater is
  // shut down only after that, because a worker may still be waiting for its answer. Parts may be
  // unset when creation failed early.
  ~State() {
    if (updater) updater->kill();
    sender.reset();
    for (auto& w : workers)
      if (w.thread.joinable()) w.thread.join();
    workers.clear();
    if (updater) updater->shutdown();
  }

  std::expected<void, EngineError> add_indexing_worker();
  std::shared_ptr<OpChannel> new_channel() const {
    // The queue's byte allowance grows with the number of threads, while the amount one worker
    // takes stays the same.
    return std::make_shared<OpChannel>(kOperationChannelCapacity, kQueuedBytesPerWorker * num_threads,
                                       kTakenBytesPerWorker);
  }
  // Joins the workers in start order; the first failure leaves the rest in `workers`.
  std::expected<void, EngineError> join_workers(bool restart);

  directory::HeldLock lock;  // released last
  index::Index index;
  uint64_t budget_per_thread = 0;
  size_t num_threads = 0;
  std::vector<Worker> workers;
  // Replaced at each commit; workers of the earlier round keep the status they were started with.
  std::shared_ptr<WriterStatus> status;
  std::optional<OpSender> sender;
  std::shared_ptr<SegmentUpdater> updater;
  // Counts on across commits: two threads start as index0 and index1, and their successors after
  // the first commit are index2 and index3.
  size_t next_worker = 0;
  DeleteQueue delete_queue;
  std::shared_ptr<OpstampCounter> stamper;
  // Shared by every round of workers and never cleared, so a failure outlasts the channel it
  // happened on.
  std::shared_ptr<KeptError> kept = std::make_shared<KeptError>();
  std::function<void(index::Opstamp)> stamp_observer;  // tests only
  index::Opstamp observed(index::Opstamp opstamp) const;

  explicit State(index::Index i) : index(std::move(i)) {}
};

std::expected<void, EngineError> IndexWriter::State::add_indexing_worker() {
  // None if a worker of this round has already killed the status, in which case no replacement may
  // start.
  std::optional<OpReceiver> receiver = status->operation_receiver();
  if (!receiver)
    return std::unexpected(
        EngineError::with_text(EngineError::Kind::ErrorInThread, std::string(kKilledText)));
  auto outcome = std::make_shared<std::atomic<Outcome>>(Outcome::Running);
  // The delete cursor is taken before the thread starts, so deletes queued from now on lie ahead
  // of it.
  WorkerArgs args{WorkerGuard(status),
                  OpSource(std::move(*receiver)),
                  updater,
                  delete_queue.cursor(),
                  budget_per_thread,
                  index,
                  kept,
                  outcome,
                  fmt::format("thrd-skarnel-index{}", next_worker)};
  // The system keeps only a prefix of a thread's name; the log has all of it.
  if (log_enabled(LogLevel::Debug)) log(LogLevel::Debug, kTarget, "Starting " + args.name);
  try {
    std::thread t(indexing_worker, std::move(args));
    ++next_worker;
    workers.push_back(Worker{std::move(t), std::move(outcome)});
  } catch (const std::system_error& e) {
    // The arguments of a thread that did not start are destroyed with the guard still armed. That
    // kills the status, and later documents are refused.
    return std::unexpected(
        EngineError::from_io(IoError::from_errno(e.code().value(), "spawn indexing thread")));
  }
  return {};
}

std::expected<void, EngineError> IndexWriter::State::join_workers(bool restart) {
  // Taken out whole, because add_indexing_worker appends the replacements to `workers` during the
  // loop.
  std::vector<Worker> old = std::move(workers);
  workers.clear();
  for (size_t i = 0; i < old.size(); ++i) {
    old[i].thread.join();
    std::optional<EngineError> failure;
    // Read after the join, so the worker has stored its final outcome.
    switch (old[i].outcome->load()) {
      case Outcome::Fatal:
        failure = fatal_worker_error();
        break;
      case Outcome::Failed:
        failure = kept->get().value_or(fatal_worker_error());
        break;
      default:
        // Each worker that ended normally is replaced at once, while later ones may still be
        // flushing.
        if (restart) {
          if (auto a = add_indexing_worker(); !a) failure = a.error();
        }
    }
    if (failure) {
      // Keeps this failure only if none came before, so the error returned below is the first one.
      // If the second of three workers fails during a restart, `workers` ends up with the first
      // one's replacement and the old third.
      kept->keep(*failure);
      // The rest are joined when the writer is dropped.
      for (size_t j = i + 1; j < old.size(); ++j) workers.push_back(std::move(old[j]));
      return std::unexpected(*kept->get());
    }
  }
  return {};
}

IndexWriter::IndexWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is a complete type, because the unique_ptr must be able to delete
// it.
IndexWriter::IndexWriter(IndexWriter&&) noexcept = default;
IndexWriter& IndexWriter::operator=(IndexWriter&&) noexcept = default;
IndexWriter::~IndexWriter() = default;

const index::Index& IndexWriter::index() const { return state_->index; }

void IndexWriter::set_stamp_observer_for_testing(std::function<void(index::Opstamp)> observer) {
  state_->stamp_observer = std::move(observer);
}

std::expected<IndexWriter, EngineError> IndexWriter::create(const index::Index& index, size_t num_threads,
                                                            uint64_t overall_memory_budget) {
  // Refused before the budget is divided by it.
  if (num_threads == 0)
    return std::unexpected(
        EngineError::invalid_argument("The number of indexing threads needs to be at least 1."));
  // Whole division drops the rest: 100 bytes over 3 threads would give 33 each. The limits below
  // apply to this share and not to the overall budget.
  const uint64_t per_thread = overall_memory_budget / num_threads;
  auto lock = index.directory().acquire_lock(directory::writer_lock_file());
  if (!lock) {
    return std::unexpected(EngineError::lock_failure(
        lock.error(),
        "Failed to acquire index lock. If you are using a regular directory, this means there is already an "
        "`IndexWriter` working on this `Directory`, in this process or in a different process."));
  }
  auto state = std::make_unique<State>(index);
  // From here on each early return destroys the state, which releases the lock and joins the
  // workers already started.
  state->lock = std::move(*lock);
  if (auto v = state->index.validate_plugins(); !v) return std::unexpected(v.error());
  if (per_thread < kMemoryBudgetPerThreadMin)
    return std::unexpected(EngineError::invalid_argument(fmt::format(
        "The memory arena in bytes per thread needs to be at least {}.", kMemoryBudgetPerThreadMin)));
  if (per_thread > kMemoryBudgetPerThreadMax)
    return std::unexpected(EngineError::invalid_argument(
        fmt::format("The memory arena in bytes per thread cannot exceed {}", kMemoryBudgetPerThreadMax)));
  state->budget_per_thread = per_thread;
  state->num_threads = num_threads;
  auto channel = state->new_channel();
  state->sender.emplace(channel);
  // Loaded while holding the writer lock, so no other writer can commit between this read and the
  // start of work.
  auto meta = state->index.load_metas_for_writer();
  if (!meta) return std::unexpected(meta.error());
  // Counting starts from the last commit's stamp, so new operations are ordered after what is
  // already committed.
  state->stamper = std::make_shared<OpstampCounter>(meta->opstamp);
  auto updater =
      SegmentUpdater::create(state->index, state->stamper, state->delete_queue.cursor(), kNumMergeThreads);
  if (!updater) return std::unexpected(updater.error());
  state->updater = std::move(*updater);
  state->updater->collect_leftover_files();
  // Must be set before the loop below, as each worker copies its receiver from it.
  state->status = std::make_shared<WriterStatus>(OpReceiver(channel));
  for (size_t i = 0; i < num_threads; ++i) {
    if (auto a = state->add_indexing_worker(); !a) return std::unexpected(a.error());
  }
  return IndexWriter(std::move(state));
}

index::Opstamp IndexWriter::State::observed(index::Opstamp opstamp) const {
  if (stamp_observer) stamp_observer(opstamp);
  return opstamp;
}

// Safe use of the result depends on the two paths: a queued document returns its stamp, while a
// kept error, a dead status, a missing sender or a refused send all reach the common ending below.
std::expected<index::Opstamp, EngineError> IndexWriter::add_document(schema::DefaultDocument document) const {
  State& s = *state_;
  // The channel stamps the document as it queues it (stamp order is queue order).
  if (!s.kept->get() && s.status->is_alive() && s.sender) {
    // The test above is only an early way out: a worker can fail right after it, and then the send
    // itself may refuse.
    if (auto opstamp = (*s.sender)->send(std::move(document), *s.stamper)) return s.observed(*opstamp);
  }
  // A refused document still uses up a stamp.
  s.observed(s.stamper->stamp());
  // Asked again, because a worker may have stored its error since the first look; the general text
  // is used only when there is none.
  if (auto e = s.kept->get()) return std::unexpected(*e);
  return std::unexpected(EngineError::error_in_thread("An index writer was killed."));
}

index::Opstamp IndexWriter::delete_term(const schema::Term& term) const {
  // The weight is built once, without scoring, and the same one is later run over each segment the
  // delete is applied to.
  query::TermQuery query(term, schema::IndexRecordOption::Basic);
  auto weight = query.weight(query::EnableScoring::disabled_from_schema(state_->index.schema()));
  if (!weight) {
    log(LogLevel::Warn, kTarget,
        fmt::format("delete_term: the term {} gives no weight, nothing is deleted: {}",
                    term.debug_string().value_or("(unprintable)"), weight.error().display()));
    // The caller still gets a fresh stamp, although no delete enters the queue.
    return state_->observed(state_->stamper->stamp());
  }
  // The queue stamps the delete as it queues it (stamp order is queue order).
  return state_->observed(
      state_->delete_queue.push(std::shared_ptr<const query::Weight>(std::move(*weight)), *state_->stamper));
}

std::expected<PreparedCommit, EngineError> IndexWriter::prepare_commit() {
  State& s = *state_;
  if (auto e = s.kept->get()) return std::unexpected(*e);
  log(LogLevel::Debug, kTarget, "Preparing commit");
  // Each round has its own channel, since closing the old one is what tells the workers to finish.
  auto channel = s.new_channel();
  // Dropping the old sender closes the old channel: the workers flush their last segment and end.
  s.sender.emplace(channel);
  // In place before the join, because the replacements started there take their receiver from the
  // new status.
  s.status = std::make_shared<WriterStatus>(OpReceiver(channel));
  if (auto j = s.join_workers(/*restart=*/true); !j) return std::unexpected(j.error());
  // Stamped after the old workers have ended, so it is higher than the stamp of each document they
  // flushed: after documents at 10 and 11 the commit gets at least 12.
  const index::Opstamp opstamp = s.stamper->stamp();
  if (log_enabled(LogLevel::Debug)) log(LogLevel::Debug, kTarget, fmt::format("Prepared commit {}", opstamp));
  // Holds a bare pointer to the state, so the state must still exist when the commit is carried
  // out. Moving the writer does not change that address.
  return PreparedCommit(&s, opstamp);
}

std::expected<index::Opstamp, EngineError> PreparedCommit::commit() && {
  if (log_enabled(LogLevel::Debug))
    log(LogLevel::Debug, "skarnel::indexer::prepared_commit", fmt::format("committing {}", opstamp_));
  // Blocks until the updater has answered, so a returned stamp means the commit went through.
  return state_->updater->schedule_commit(opstamp_, std::nullopt).wait();
}

std::expected<index::Opstamp, EngineError> IndexWriter::commit() {
  auto prepared = prepare_commit();
  if (!prepared) return std::unexpected(prepared.error());
  return std::move(*prepared).commit();
}

directory::FutureResult<std::optional<index::SegmentMeta>> IndexWriter::merge(
    std::vector<index::SegmentId> segment_ids) {
  // Argument errors come back as a finished future, so the caller handles them the same way as a
  // failed merge.
  if (segment_ids.empty()) {
    return directory::FutureResult<std::optional<index::SegmentMeta>>::ready(
        std::unexpected(EngineError::invalid_argument("Segment_ids cannot be empty.")),
        std::string(kMergeFutureFailure));
  }
  // A segment merged with itself would be counted twice and removed twice at the end.
  std::unordered_set<index::SegmentId, index::SegmentIdHash> seen;
  for (const auto& id : segment_ids) {
    if (!seen.insert(id).second) {
      return directory::FutureResult<std::optional<index::SegmentMeta>>::ready(
          std::unexpected(EngineError::invalid_argument("Segment " + id.to_uuid_string() +
                                                        " is named more than once in the merge.")),
          std::string(kMergeFutureFailure));
    }
  }
  SegmentUpdater& u = *state_->updater;
  // The ids are moved only now, after the checks have read them. The operation carries the stamp
  // of the updater's current meta and is tracked before the merge starts.
  MergeTask task = u.merge_inventory().track(MergeOperation{u.load_meta()->opstamp, std::move(segment_ids)});
  return u.start_merge(std::move(task));
}

std::expected<void, EngineError> IndexWriter::wait_merging_threads() && {
  // Takes the state out of the writer, which cannot be used afterwards. On each return path the
  // state is destroyed here, which shuts down the updater and releases the lock.
  std::unique_ptr<State> s = std::move(state_);
  // Closes the channel without opening another, so the workers flush what they have and end for
  // good.
  s->sender.reset();
  if (auto j = s->join_workers(/*restart=*/false); !j) return std::unexpected(j.error());
  // The joined workers may all have ended well while an earlier round failed; that failure is
  // still reported.
  if (auto e = s->kept->get()) return std::unexpected(*e);
  if (auto w = s->updater->wait_merging_threads(); !w) {
    EngineError e = EngineError::error_in_thread("Failed to join merging thread.");
    log(LogLevel::Error, kTarget, "Some merging thread failed " + e.debug_string());
    return std::unexpected(e);
  }
  return {};
}

}  // namespace skarnel::indexer
