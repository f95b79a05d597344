// The segment updater: the one place where an index writer's list of segments changes. Every
// change (a finished segment, a commit, the end of a merge) runs as a job on the single
// "segment_updater" thread, in the order scheduled except that segments and commits go ahead of
// the ends of merges still queued (a merge may end at any time), and a merge's end collects the
// files it freed on the merge's own thread; after each job the updater considers background merges,
// which run on the "merge_thread_<i>" threads. A commit applies the pending deletes, writes
// "meta.json" and collects the files no living segment uses.
//
// `SegmentManager` is the updater's record of the segments the writer knows: those added since
// the last commit (uncommitted) and those of the last commit (committed), each with its deletes.
//
// Thread-safety: `SegmentUpdater` is shared; every operation may be called from any thread. The
// manager, the active meta, the policy and the merge inventory each have their own lock, taken for
// one short step and never nested. The updater thread never waits for a merge thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "skarnel/common/bitset.h"
#include "skarnel/common/engine_error.h"
#include "skarnel/directory/watch.h"
#include "skarnel/index/index.h"
#include "skarnel/index/merge_policy.h"
#include "skarnel/indexer/delete_queue.h"
#include "skarnel/indexer/job_pool.h"
#include "skarnel/indexer/opstamp_counter.h"
#include "skarnel/tallon/inventory.h"

namespace skarnel::indexer {

template <class T>
using FutureResult = directory::FutureResult<T>;

inline constexpr std::string_view kUpdaterFutureFailure =
    "A segment_updater future did not succeed. This should never happen.";
inline constexpr std::string_view kMergeFutureFailure = "Merge operation failed.";
inline constexpr std::string_view kMergePanicMarker = "Panic caught in merge thread";

// One segment as the writer sees it.
struct SegmentRecord {
  index::SegmentMeta meta;
  // Deletes found in memory for a freshly written segment and not yet in a delete file.
  std::optional<BitSet> alive_bitset;
  // How far the delete queue has been applied to this segment.
  DeleteQueueCursor delete_cursor;
};

// The segments of one merge and the stamp up to which deletes are applied before merging.
struct MergeOperation {
  index::Opstamp target_opstamp = 0;
  std::vector<index::SegmentId> segment_ids;
};
}  // namespace skarnel::indexer

template <>
struct fmt::formatter<skarnel::indexer::MergeOperation> : fmt::formatter<std::string_view> {
  auto format(const skarnel::indexer::MergeOperation& op, format_context& ctx) const {
    return fmt::format_to(ctx.out(), "MergeOperation {{ target_opstamp: {}, segments: {} }}",
                          op.target_opstamp, op.segment_ids.size());
  }
};

namespace skarnel::indexer {

// A merge operation alive in the updater's inventory; its segments count as "in merge" as long
// as any handle lives.
using MergeTask = tallon::TrackedObject<MergeOperation>;
using MergeInventory = tallon::Inventory<MergeOperation>;

// "[Seg(c4a7e0b2), Seg(…)]"
std::string segment_ids_debug(const std::vector<index::SegmentId>& ids);

// A segment for every meta, each with its own copy of the index handle, in input order.
std::vector<index::Segment> segments_for_metas(const index::Index& index,
                                               const std::vector<index::SegmentMeta>& metas);
// Tracks one merge operation per candidate, in order, and appends the handles to `out`.
void track_merge_operations(std::vector<index::MergeGroup> candidates, MergeInventory& inventory,
                            index::Opstamp target_opstamp, std::vector<MergeTask>& out);

class SegmentManager {
 public:
  SegmentManager(const std::vector<index::SegmentMeta>& committed, const DeleteQueueCursor& cursor);

  // Copies of every entry, uncommitted first.
  std::vector<SegmentRecord> segment_entries() const;
  // Replaces an entry with the same id.
  void add_segment(SegmentRecord entry);
  // Both maps emptied, then every entry made committed.
  void commit(std::vector<SegmentRecord> entries);
  // Drops committed entries without live documents, then the committed metas.
  std::vector<index::SegmentMeta> committed_segment_metas();

  struct Mergeable {
    std::vector<index::SegmentMeta> committed;
    std::vector<index::SegmentMeta> uncommitted;
  };
  Mergeable get_mergeable_segments(
      const std::unordered_set<index::SegmentId, index::SegmentIdHash>& in_merge) const;
  // Copies of the entries, in the order of the ids, when they are all in one map.
  std::expected<std::vector<SegmentRecord>, EngineError> start_merge(
      const std::vector<index::SegmentId>& ids) const;
  enum class Target { Uncommitted, Committed };
  // Replaces the merged entries by the result in the map holding them all; which map it was.
  std::expected<Target, EngineError> end_merge(const std::vector<index::SegmentId>& ids,
                                               std::optional<SegmentRecord> entry);

  // Ids of each map, for tests.
  std::set<index::SegmentId> committed_ids() const;
  std::set<index::SegmentId> uncommitted_ids() const;

 private:
  using Map = std::unordered_map<index::SegmentId, SegmentRecord, index::SegmentIdHash>;
  mutable std::shared_mutex mu_;
  Map uncommitted_;  // guarded by mu_
  Map committed_;    // guarded by mu_
};

class SegmentUpdater : public std::enable_shared_from_this<SegmentUpdater> {
 public:
  // Deletes the managed files no live segment uses and the leftovers of atomic writes. Run once
  // by a new writer holding the lock, since a killed writer leaves files a commit may make again.
  void collect_leftover_files();
  static std::expected<std::shared_ptr<SegmentUpdater>, EngineError> create(
      const index::Index& index, std::shared_ptr<OpstampCounter> stamper, const DeleteQueueCursor& cursor,
      size_t num_merge_threads);
  ~SegmentUpdater();

  FutureResult<std::monostate> schedule_add_segment(SegmentRecord entry);
  FutureResult<index::Opstamp> schedule_commit(index::Opstamp opstamp, std::optional<std::string> payload);
  FutureResult<std::optional<index::SegmentMeta>> start_merge(MergeTask task);

  void kill() { killed_.store(true); }
  bool is_alive() const { return !killed_.load(); }
  // Blocks until no merge operation is alive.
  std::expected<void, EngineError> wait_merging_threads();
  // Kills the updater, runs what is queued, and joins every thread. REQUIRES: not on a pool thread.
  void shutdown();

  // The files the given segments use, for garbage collection.
  std::unordered_set<std::string> list_files(const std::vector<index::SegmentMeta>& metas,
                                             const std::vector<std::string>& extra_extensions) const;

  std::shared_ptr<const index::IndexMeta> load_meta() const;
  std::shared_ptr<const index::MergePolicy> get_merge_policy() const;
  void set_merge_policy(std::shared_ptr<const index::MergePolicy> policy);
  MergeInventory& merge_inventory() { return merge_inventory_; }
  SegmentManager& segment_manager() { return manager_; }
  const index::Index& index() const { return index_; }

  // Runs on a merge thread: deletes brought up to `target`, then one new segment; none when no
  // document is alive.
  static std::expected<std::optional<SegmentRecord>, EngineError> merge(const index::Index& index,
                                                                        std::vector<SegmentRecord> entries,
                                                                        index::Opstamp target);

 private:
  SegmentUpdater(index::Index index, std::shared_ptr<OpstampCounter> stamper,
                 const std::vector<index::SegmentMeta>& committed, const DeleteQueueCursor& cursor,
                 std::shared_ptr<const index::IndexMeta> active_meta);

  // A job `ahead` (a new segment, a commit) runs before the ends of merges already queued: a
  // writer waits for it, and a merge may end at any time.
  template <class T, class Job>
  FutureResult<T> schedule_task(Job job, bool ahead);

  // Updater-thread steps.
  std::expected<void, EngineError> purge_deletes(std::vector<SegmentRecord>& entries, index::Opstamp opstamp);
  std::expected<void, EngineError> save_metas(index::Opstamp opstamp, std::optional<std::string> payload);
  void garbage_collect_files();
  void consider_merge_options();
  std::expected<void, EngineError> end_merge_job(const MergeTask& task, std::optional<SegmentRecord> entry);
  // Runs on the merge thread and waits for the end-of-merge job.
  std::expected<std::optional<index::SegmentMeta>, EngineError> end_merge(MergeTask task,
                                                                          std::optional<SegmentRecord> entry);

  // Set once at construction.
  const index::Index index_;
  const std::shared_ptr<OpstampCounter> stamper_;

  JobPool updater_pool_;
  JobPool merge_pool_;
  MergeInventory merge_inventory_;
  SegmentManager manager_;

  mutable std::shared_mutex meta_mu_;
  std::shared_ptr<const index::IndexMeta> active_meta_;  // guarded by meta_mu_
  mutable std::shared_mutex policy_mu_;
  std::shared_ptr<const index::MergePolicy> merge_policy_;  // guarded by policy_mu_

  std::atomic<bool> killed_{false};
};

}  // namespace skarnel::indexer
