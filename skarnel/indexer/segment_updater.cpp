/*
 * Maintains the set of segments of an index while new ones arrive, commits promote them and
 * background merges replace several by one. Adding, committing and the final swap of a merge are
 * jobs on a one-thread pool, so these steps run one at a time, while the merging itself runs on a
 * second pool. `SegmentManager` keeps an uncommitted and a committed map; a commit moves the whole
 * set into the committed one, and `save_metas` then writes that map out and publishes it as the
 * active meta. After an add, a commit or a finished merge the policy is asked for new candidates,
 * and tracked operations keep their segments from being picked twice.
 */
#include "skarnel/indexer/segment_updater.h"

#include <algorithm>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "skarnel/common/log.h"
#include "skarnel/common/panic.h"
#include "skarnel/indexer/deletes.h"
#include "skarnel/indexer/merger.h"
#include "skarnel/indexer/segment_reader.h"
#include "skarnel/indexer/segment_writer.h"

namespace skarnel::indexer {
namespace {

constexpr std::string_view kTarget = "skarnel::indexer::segment_updater";
constexpr std::string_view kManagerTarget = "skarnel::indexer::segment_manager";

std::string ids_debug(const std::set<index::SegmentId>& ids) {
  return segment_ids_debug(std::vector<index::SegmentId>(ids.begin(), ids.end()));
}

// Doubled braces are fmt escapes, so a meta with no deletes prints as "Some(SegmentMeta { ...,
// deletes: None, ... })".
std::string meta_debug(const std::optional<index::SegmentMeta>& meta) {
  if (!meta) return "None";
  std::string deletes = "None";
  if (const auto& d = meta->deletes())
    deletes = fmt::format("Some(DeleteMeta {{ num_deleted_docs: {}, opstamp: {} }})", d->num_deleted_docs,
                          d->opstamp);
  return fmt::format(
      "Some(SegmentMeta {{ segment_id: {}, max_doc: {}, deletes: {}, include_temp_doc_store: {} }})",
      meta->id().debug_string(), meta->max_doc(), deletes, meta->include_temp_doc_store());
}

}  // namespace

std::string segment_ids_debug(const std::vector<index::SegmentId>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    // The separator goes before each id but the first, so an empty list gives "[]".
    if (i) out += ", ";
    out += ids[i].debug_string();
  }
  return out + "]";
}

std::vector<index::Segment> segments_for_metas(const index::Index& index,
                                               const std::vector<index::SegmentMeta>& metas) {
  std::vector<index::Segment> out;
  out.reserve(metas.size());
  for (const auto& m : metas) out.emplace_back(index, m);
  return out;
}

// Appends to `out`, so one list can collect operations with different target opstamps. Tracking
// has a side effect: as long as the resulting task is held, `consider_merge_options` finds its
// segments in the inventory and leaves them alone.
void track_merge_operations(std::vector<index::MergeGroup> candidates, MergeInventory& inventory,
                            index::Opstamp target_opstamp, std::vector<MergeTask>& out) {
  for (auto& c : candidates)
    out.push_back(inventory.track(MergeOperation{target_opstamp, std::move(c.segment_ids)}));
}

// ---- SegmentManager ----

SegmentManager::SegmentManager(const std::vector<index::SegmentMeta>& committed,
                               const DeleteQueueCursor& cursor) {
  // All records start from the same cursor position. If an id came twice, the later meta would
  // replace the earlier one.
  for (const auto& m : committed) committed_.insert_or_assign(m.id(), SegmentRecord{m, std::nullopt, cursor});
}

// The records are copies: `schedule_commit` advances deletes on them while the maps stay as they
// were, and hands them back through `commit`.
std::vector<SegmentRecord> SegmentManager::segment_entries() const {
  std::shared_lock lock(mu_);
  std::vector<SegmentRecord> out;
  out.reserve(uncommitted_.size() + committed_.size());
  for (const auto& [id, e] : uncommitted_) out.push_back(e);
  for (const auto& [id, e] : committed_) out.push_back(e);
  return out;
}

void SegmentManager::add_segment(SegmentRecord entry) {
  std::unique_lock lock(mu_);
  // Copied out first, because the record that holds the id is moved into the map.
  const index::SegmentId id = entry.meta.id();
  uncommitted_.insert_or_assign(id, std::move(entry));
}

// Replaces both maps, so `entries` must be the complete set: a segment left out of it is
// forgotten. `schedule_commit` reads the set and writes it back within one updater job, so no add
// or merge end can slip in between.
void SegmentManager::commit(std::vector<SegmentRecord> entries) {
  Map old_uncommitted, old_committed;  // released after the lock
  std::unique_lock lock(mu_);
  old_uncommitted.swap(uncommitted_);
  old_committed.swap(committed_);
  for (auto& e : entries) {
    const index::SegmentId id = e.meta.id();
    committed_.insert_or_assign(id, std::move(e));
  }
}

// More than a getter: records whose meta counts no live document are erased from the committed map
// first. With 5 documents, all 5 deleted, `num_docs()` is 0 and the segment goes. `save_metas`
// checks the delete files before it calls this.
std::vector<index::SegmentMeta> SegmentManager::committed_segment_metas() {
  // Declared ahead of both locks. Locals are destroyed in reverse order, so the dropped records
  // are released once the mutex is free.
  std::vector<SegmentRecord> dropped;
  {
    // The exclusive lock has its own scope because the shared lock below is on the same mutex,
    // which a thread may not lock again while holding it.
    std::unique_lock lock(mu_);
    for (auto it = committed_.begin(); it != committed_.end();) {
      if (it->second.meta.num_docs() == 0) {
        dropped.push_back(std::move(it->second));
        it = committed_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::shared_lock lock(mu_);
  std::vector<index::SegmentMeta> out;
  out.reserve(committed_.size());
  for (const auto& [id, e] : committed_) out.push_back(e.meta);
  return out;
}

// Committed and uncommitted segments stay in separate lists because `start_merge` refuses a group
// that spans both maps.
SegmentManager::Mergeable SegmentManager::get_mergeable_segments(
    const std::unordered_set<index::SegmentId, index::SegmentIdHash>& in_merge) const {
  std::shared_lock lock(mu_);
  Mergeable out;
  for (const auto& [id, e] : committed_)
    if (!in_merge.contains(id)) out.committed.push_back(e.meta);
  for (const auto& [id, e] : uncommitted_)
    if (!in_merge.contains(id)) out.uncommitted.push_back(e.meta);
  return out;
}

std::expected<std::vector<SegmentRecord>, EngineError> SegmentManager::start_merge(
    const std::vector<index::SegmentId>& ids) const {
  std::shared_lock lock(mu_);
  // `all_of` is true for an empty id list, so the emptiness test makes an empty map fail in that
  // case too.
  auto all_in = [&](const Map& m) {
    return !m.empty() && std::all_of(ids.begin(), ids.end(), [&](const auto& id) { return m.contains(id); });
  };
  // One map has to hold the whole group. With a uncommitted and b committed, the group {a, b}
  // matches neither and is refused.
  const Map* source = all_in(uncommitted_) ? &uncommitted_ : all_in(committed_) ? &committed_ : nullptr;
  if (!source) {
    return std::unexpected(EngineError::invalid_argument(
        "Merge operation sent for segments that are not all uncommitted or committed."));
  }
  std::vector<SegmentRecord> out;
  out.reserve(ids.size());
  // The records are copied and the originals stay in the map, so a commit during the merge still
  // sees the inputs, and a failed merge has nothing to put back.
  for (const auto& id : ids) out.push_back(source->at(id));
  return out;
}

// Swaps the inputs for the result under one exclusive lock, in the map that holds the inputs now.
// That may not be the map they started in: if a commit ran during the merge, they have moved to
// the committed map, and the result goes there too. Without an `entry` the inputs are just
// removed. The returned target tells the caller whether the meta file must be rewritten.
std::expected<SegmentManager::Target, EngineError> SegmentManager::end_merge(
    const std::vector<index::SegmentId>& ids, std::optional<SegmentRecord> entry) {
  std::vector<SegmentRecord> removed;  // released after the lock
  std::unique_lock lock(mu_);
  auto all_in = [&](const Map& m) {
    return std::all_of(ids.begin(), ids.end(), [&](const auto& id) { return m.contains(id); });
  };
  Map* target = nullptr;
  Target which = Target::Uncommitted;
  // With no ids there is nothing to locate, and the entry counts as uncommitted.
  if (ids.empty() || all_in(uncommitted_)) {
    target = &uncommitted_;
  } else if (all_in(committed_)) {
    target = &committed_;
    which = Target::Committed;
  } else {
    std::set<index::SegmentId> c, u;
    for (const auto& [id, e] : committed_) c.insert(id);
    for (const auto& [id, e] : uncommitted_) u.insert(id);
    log(LogLevel::Warn, kManagerTarget,
        fmt::format("segment_ids: {}, committed_ids: {}, uncommitted_ids {}", segment_ids_debug(ids),
                    ids_debug(c), ids_debug(u)));
    log(LogLevel::Warn, kManagerTarget, "couldn't find segment in SegmentManager");
    return std::unexpected(EngineError::invalid_argument(
        "The segments that were merged could not be found in the SegmentManager. This is not necessarily a "
        "bug, and can happen after a rollback for instance."));
  }
  // `all_in` has shown that each id is present, so `find` succeeds as long as the ids are
  // distinct.
  for (const auto& id : ids) {
    auto it = target->find(id);
    removed.push_back(std::move(it->second));
    target->erase(it);
  }
  if (entry) {
    const index::SegmentId id = entry->meta.id();
    target->insert_or_assign(id, std::move(*entry));
  }
  return which;
}

std::set<index::SegmentId> SegmentManager::committed_ids() const {
  std::shared_lock lock(mu_);
  std::set<index::SegmentId> out;
  for (const auto& [id, e] : committed_) out.insert(id);
  return out;
}

std::set<index::SegmentId> SegmentManager::uncommitted_ids() const {
  std::shared_lock lock(mu_);
  std::set<index::SegmentId> out;
  for (const auto& [id, e] : uncommitted_) out.insert(id);
  return out;
}

// ---- SegmentUpdater ----

SegmentUpdater::SegmentUpdater(index::Index index, std::shared_ptr<OpstampCounter> stamper,
                               const std::vector<index::SegmentMeta>& committed,
                               const DeleteQueueCursor& cursor,
                               std::shared_ptr<const index::IndexMeta> active_meta)
    : index_(std::move(index)),
      stamper_(std::move(stamper)),
      manager_(committed, cursor),
      active_meta_(std::move(active_meta)),
      merge_policy_(std::make_shared<index::LogMergePolicy>()) {}

SegmentUpdater::~SegmentUpdater() { shutdown(); }

std::expected<std::shared_ptr<SegmentUpdater>, EngineError> SegmentUpdater::create(
    const index::Index& index, std::shared_ptr<OpstampCounter> stamper, const DeleteQueueCursor& cursor,
    size_t num_merge_threads) {
  auto committed = index.searchable_segment_metas();
  if (!committed) return std::unexpected(committed.error());
  auto meta = index.load_metas();
  if (!meta) return std::unexpected(meta.error());
  // Jobs call `shared_from_this`, so a `shared_ptr` must own the object before the first one is
  // scheduled.
  std::shared_ptr<SegmentUpdater> u(
      new SegmentUpdater(index, std::move(stamper), *committed, cursor,
                         std::make_shared<const index::IndexMeta>(std::move(*meta))));
  // Exactly one thread: a job may read the manager, compute and write back without another job
  // changing the set in between. More threads would break `schedule_commit` and `end_merge_job`.
  if (!u->updater_pool_.start("segment_updater", 1, false, nullptr))
    return std::unexpected(EngineError::system_error("Failed to spawn segment updater thread"));
  // Receives what escapes a merge job. `start_merge` has already answered its promise when it
  // throws `kMergePanicMarker`, so the marker is not logged; another standard exception is logged,
  // and anything else is swallowed.
  auto on_merge_failure = [](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      if (std::string_view(ex.what()) != kMergePanicMarker)
        log(LogLevel::Error, kTarget, "uncaught merge panic");
    } catch (...) {
    }
  };
  if (!u->merge_pool_.start("merge_thread_", num_merge_threads, true, on_merge_failure))
    return std::unexpected(EngineError::system_error("Failed to spawn segment merging thread"));
  return u;
}

// Runs `job` on the updater thread and delivers its result through the future. `killed_` is tested
// only here, so a job queued before the kill still runs. The captured `self` keeps the updater
// alive until the job is done.
template <class T, class Job>
FutureResult<T> SegmentUpdater::schedule_task(Job job, bool ahead) {
  if (killed_.load())
    return FutureResult<T>::ready(std::unexpected(EngineError::system_error("Segment updater killed")),
                                  std::string(kUpdaterFutureFailure));
  auto promise = std::make_shared<std::promise<std::expected<T, EngineError>>>();
  FutureResult<T> result(promise->get_future(), std::string(kUpdaterFutureFailure));
  updater_pool_.submit(
      [self = shared_from_this(), promise, job = std::move(job)]() mutable { promise->set_value(job(*self)); },
      ahead);
  return result;
}

FutureResult<std::monostate> SegmentUpdater::schedule_add_segment(SegmentRecord entry) {
  return schedule_task<std::monostate>(
      [entry = std::move(entry)](SegmentUpdater& u) mutable -> std::expected<std::monostate, EngineError> {
        u.manager_.add_segment(std::move(entry));
        // The added segment may complete a group that the policy wants merged.
        u.consider_merge_options();
        return std::monostate{};
      },
      /*ahead=*/true);
}

// The order of steps matters. Deletes are applied to copies first, so a failure there leaves the
// manager unchanged. The manager must switch before `save_metas`, which writes only the committed
// map. Collection comes after the new meta has replaced the old one.
FutureResult<index::Opstamp> SegmentUpdater::schedule_commit(index::Opstamp opstamp,
                                                             std::optional<std::string> payload) {
  return schedule_task<index::Opstamp>([opstamp, payload = std::move(payload)](
                                           SegmentUpdater& u) -> std::expected<index::Opstamp, EngineError> {
    std::vector<SegmentRecord> entries = u.manager_.segment_entries();
    if (auto p = u.purge_deletes(entries, opstamp); !p) return std::unexpected(p.error());
    u.manager_.commit(std::move(entries));
    if (auto s = u.save_metas(opstamp, payload); !s) return std::unexpected(s.error());
    u.garbage_collect_files();
    u.consider_merge_options();
    return opstamp;
  },
                                       /*ahead=*/true);
}

// Brings each record up to `opstamp` in place. It stops at the first failure, with the earlier
// records already advanced.
std::expected<void, EngineError> SegmentUpdater::purge_deletes(std::vector<SegmentRecord>& entries,
                                                               index::Opstamp opstamp) {
  for (auto& e : entries) {
    if (auto r = advance_deletes(index::Segment(index_, e.meta), e, opstamp); !r) return r;
  }
  return {};
}

std::expected<void, EngineError> SegmentUpdater::save_metas(index::Opstamp opstamp,
                                                            std::optional<std::string> payload) {
  // Once killed, nothing is written and the result is still success.
  if (killed_.load()) return {};
  // Segments whose meta counts every doc deleted are dropped below; only when their delete file
  // agrees.
  for (const auto& e : manager_.segment_entries()) {
    // With 4 documents and 4 deletes the delete file is opened and checked; with 1 delete, 3
    // documents live and the segment is skipped. A `max_doc` of 0 has no deletes to verify.
    if (e.meta.max_doc() == 0 || e.meta.num_docs() != 0) continue;
    if (auto a = open_alive_bitset(index::Segment(index_, e.meta)); !a) return std::unexpected(a.error());
  }
  // This call also drops the fully deleted segments from the manager, which is why the check above
  // comes first.
  std::vector<index::SegmentMeta> segments = manager_.committed_segment_metas();
  // Largest first, with ties left in id order of the map: sizes 10, 30, 10 become 30, 10, 10.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const auto& a, const auto& b) { return a.max_doc() > b.max_doc(); });
  auto meta = std::make_shared<index::IndexMeta>();
  meta->index_settings = index_.settings();
  meta->schema = index_.schema();
  meta->segments = std::move(segments);
  meta->opstamp = opstamp;
  meta->payload = std::move(payload);
  // Carried over from the active meta. Without it the extensions would vanish from the new one,
  // and `garbage_collect_files` would stop listing their files.
  meta->persisted_custom_extensions = load_meta()->persisted_custom_extensions;
  // Disk first, then memory: if the write fails, `active_meta_` still names the previous state.
  if (auto s = index::save_metas(*meta, index_.directory()); !s) return s;
  std::shared_ptr<const index::IndexMeta> old;  // released after the lock
  std::unique_lock lock(meta_mu_);
  old = std::exchange(active_meta_, std::move(meta));
  return {};
}

void SegmentUpdater::collect_leftover_files() {
  garbage_collect_files();
  if (auto r = index_.directory().remove_atomic_write_leftovers(); !r)
    log(LogLevel::Warn, kTarget, "Failed to remove leftover temporary files: " + r.error().display());
}

void SegmentUpdater::garbage_collect_files() {
  // Copies the extensions rather than holding the meta, since a held meta would keep its segments
  // in the inventory and so their files on the keep list.
  const std::vector<std::string> extra = load_meta()->persisted_custom_extensions;
  (void)index_.directory().garbage_collect([&] { return list_files(index_.inventory().all(), extra); });
}

// Names the files that the given metas may own, whether or not they exist on disk. Collection uses
// the result as its keep list, so an extension missing here would cost a live segment its file.
std::unordered_set<std::string> SegmentUpdater::list_files(
    const std::vector<index::SegmentMeta>& metas, const std::vector<std::string>& extra_extensions) const {
  std::vector<std::string> extensions;
  for (const auto& group : index::builtin_plugin_extensions())
    for (auto ext : group) extensions.emplace_back(ext);
  for (const auto& p : index_.custom_plugins())
    for (auto ext : p->extensions()) extensions.emplace_back(ext);
  // Extensions recorded in the meta are added to those of the registered plugins, so files of a
  // plugin that is not registered now are kept as well.
  extensions.insert(extensions.end(), extra_extensions.begin(), extra_extensions.end());
  std::unordered_set<std::string> files;
  for (const auto& m : metas) {
    for (const auto& ext : extensions) files.insert(m.relative_path(index::SegmentComponent::custom(ext)));
    files.insert(m.relative_path(index::SegmentComponent::delete_file()));
    // Listed only while the meta carries the flag, so the temporary store becomes collectable once
    // no listed meta has it.
    if (m.include_temp_doc_store()) files.insert(m.relative_path(index::SegmentComponent::temp_store()));
  }
  return files;
}

// Returns a snapshot: `save_metas` swaps the pointer and does not alter a meta that a caller still
// holds.
std::shared_ptr<const index::IndexMeta> SegmentUpdater::load_meta() const {
  std::shared_lock lock(meta_mu_);
  return active_meta_;
}

// The returned pointer keeps the policy alive, so candidates can be computed without the lock even
// if `set_merge_policy` replaces it meanwhile.
std::shared_ptr<const index::MergePolicy> SegmentUpdater::get_merge_policy() const {
  std::shared_lock lock(policy_mu_);
  return merge_policy_;
}

void SegmentUpdater::set_merge_policy(std::shared_ptr<const index::MergePolicy> policy) {
  std::unique_lock lock(policy_mu_);
  merge_policy_ = std::move(policy);
}

std::expected<void, EngineError> SegmentUpdater::wait_merging_threads() {
  // Also covers follow-up merges: `end_merge_job` tracks them while the finished operation is
  // still held, so the inventory is not empty in between. Failures of the merges are not reported
  // here.
  merge_inventory_.wait_until_empty();
  return {};
}

void SegmentUpdater::shutdown() {
  kill();
  // Queued updater jobs still run; merges then find the updater killed and end without waiting.
  updater_pool_.stop();
  merge_pool_.stop();
}

// ---- merges ----

void SegmentUpdater::consider_merge_options() {
  // Holds the inputs of each tracked operation, including those still queued in the merge pool.
  std::unordered_set<index::SegmentId, index::SegmentIdHash> in_merge;
  for (const auto& task : merge_inventory_.list())
    for (const auto& id : task->segment_ids) in_merge.insert(id);
  SegmentManager::Mergeable lists = manager_.get_mergeable_segments(in_merge);
  // Rewriting a lone segment pays off only when it sheds deleted documents. One segment without
  // deletes is cleared from the list; one with 3 deletes stays, and so does a list of two or more.
  auto keep_single_only_with_deletes = [](std::vector<index::SegmentMeta>& l) {
    if (l.size() == 1 && !(l[0].has_deletes() && l[0].num_deleted_docs() > 0)) l.clear();
  };
  keep_single_only_with_deletes(lists.committed);
  keep_single_only_with_deletes(lists.uncommitted);
  std::shared_ptr<const index::MergePolicy> policy = get_merge_policy();
  const index::Opstamp current = stamper_->stamp();
  std::vector<MergeTask> tasks;
  track_merge_operations(policy->compute_merge_candidates(lists.uncommitted), merge_inventory_, current,
                         tasks);
  // Committed segments are merged only up to the last commit's opstamp, while uncommitted ones go
  // up to a fresh stamp. If the last commit was 10, a delete at 12 must not reach a committed
  // segment yet, because `end_merge_job` publishes the result under the old opstamp and the delete
  // would show before its commit.
  const index::Opstamp committed_opstamp = load_meta()->opstamp;
  track_merge_operations(policy->compute_merge_candidates(lists.committed), merge_inventory_,
                         committed_opstamp, tasks);
  // The futures can be dropped because `start_merge` logs refused and cancelled merges itself.
  for (auto& t : tasks) (void)start_merge(std::move(t));
}

FutureResult<std::optional<index::SegmentMeta>> SegmentUpdater::start_merge(MergeTask task) {
  using Answer = std::expected<std::optional<index::SegmentMeta>, EngineError>;
  // An empty operation is a programming error and not a failed merge, so it panics instead of
  // returning an error.
  if (task->segment_ids.empty()) panic("Segment_ids cannot be empty.");
  auto entries = manager_.start_merge(task->segment_ids);
  if (!entries) {
    log(LogLevel::Warn, kTarget,
        "Starting the merge failed for the following reason. This is not fatal. " +
            entries.error().display());
    return FutureResult<std::optional<index::SegmentMeta>>::ready(std::unexpected(entries.error()),
                                                                  std::string(kMergeFutureFailure));
  }
  if (log_enabled(LogLevel::Debug))
    log(LogLevel::Debug, kTarget, "Starting merge  - " + segment_ids_debug(task->segment_ids));
  auto promise = std::make_shared<std::promise<Answer>>();
  FutureResult<std::optional<index::SegmentMeta>> result(promise->get_future(),
                                                         std::string(kMergeFutureFailure));
  // The operation lives until the merge ends; its segments are "in merge" as long.
  merge_pool_.submit([self = shared_from_this(), promise, task = std::optional<MergeTask>(std::move(task)),
                      entries = std::move(*entries)]() mutable {
    const std::vector<index::SegmentId> ids = (*task)->segment_ids;
    try {
      auto merged = merge(self->index_, std::move(entries), (*task)->target_opstamp);
      if (merged) {
        // Ownership passes to `end_merge`, which carries the operation into the updater job, so
        // the segments count as in merge until the swap is done.
        MergeTask owned = std::move(*task);
        task.reset();
        promise->set_value(self->end_merge(std::move(owned), std::move(*merged)));
      } else {
        log(LogLevel::Warn, kTarget,
            "Merge of " + segment_ids_debug(ids) + " was cancelled: " + merged.error().debug_string());
        // Dropped before the promise is answered, so a caller that wakes on the result does not
        // find these segments still held by this job.
        task.reset();
        promise->set_value(std::unexpected(merged.error()));
      }
    } catch (const std::exception& e) {
      // The optional is already empty if the exception came out of `end_merge`; resetting it again
      // does nothing.
      task.reset();
      promise->set_value(
          std::unexpected(EngineError::system_error(std::string("Merge thread panicked: ") + e.what())));
      // Thrown on so that the pool's failure handler runs; the marker tells it that the waiter has
      // its answer.
      throw std::runtime_error(std::string(kMergePanicMarker));
    } catch (...) {
      task.reset();
      promise->set_value(std::unexpected(EngineError::system_error("Merge thread panicked: UNKNOWN")));
      throw std::runtime_error(std::string(kMergePanicMarker));
    }
  });
  return result;
}

// Works on its own copies of the records, so an error leaves the manager as it was. An empty
// optional is a success: no live document remains, and the inputs are to be removed without a
// replacement.
std::expected<std::optional<SegmentRecord>, EngineError> SegmentUpdater::merge(
    const index::Index& index, std::vector<SegmentRecord> entries, index::Opstamp target) {
  // Counted from the metas before further deletes are applied: counts of 0 and 0 take the short
  // path, 0 and 3 go on to a real merge.
  uint64_t live = 0;
  for (const auto& e : entries) live += e.meta.num_docs();
  if (live == 0) {
    // Nothing is written: the inputs go on the word of meta.json only when their delete files agree.
    for (const auto& e : entries) {
      if (auto a = open_alive_bitset(index::Segment(index, e.meta)); !a) return std::unexpected(a.error());
    }
    return std::optional<SegmentRecord>();
  }
  index::Segment merged = index.new_segment();
  for (auto& e : entries) {
    if (auto r = advance_deletes(index::Segment(index, e.meta), e, target); !r)
      return std::unexpected(r.error());
  }
  // All inputs have just been advanced to the same target, so the first cursor can stand for them
  // all. Taken before the loop, it would offer the merged segment deletes that its inputs had
  // already absorbed.
  DeleteQueueCursor cursor = entries.front().delete_cursor;
  std::vector<index::SegmentMeta> metas;
  metas.reserve(entries.size());
  for (const auto& e : entries) metas.push_back(e.meta);
  auto merger = SegmentMerger::open(index.schema(), index.settings(), segments_for_metas(index, metas));
  if (!merger) return std::unexpected(merger.error());
  if (auto r = register_segment_files(merged, false); !r) return std::unexpected(r.error());
  auto num_docs = std::move(*merger).write(merged);
  if (!num_docs) return std::unexpected(num_docs.error());
  // Sized by the number of documents written, since deleted ones are not carried over; the new
  // meta starts without deletes.
  index::SegmentMeta meta = index.inventory().new_segment_meta(merged.id(), *num_docs);
  return std::optional<SegmentRecord>(SegmentRecord{std::move(meta), std::nullopt, std::move(cursor)});
}

// Called on a merge thread, and blocks until the updater thread has made the swap. Calling it from
// an updater job would deadlock, as the only thread would wait for itself.
std::expected<std::optional<index::SegmentMeta>, EngineError> SegmentUpdater::end_merge(
    MergeTask task, std::optional<SegmentRecord> entry) {
  std::optional<index::SegmentMeta> kept;
  // Copied before the entry is moved into the job. Deletes that `end_merge_job` applies afterwards
  // do not show in this meta.
  if (entry) kept = entry->meta;
  auto done = schedule_task<std::monostate>([task = std::move(task),
                                             entry = std::move(entry)](SegmentUpdater& u) mutable
                                            -> std::expected<std::monostate, EngineError> {
                auto r = u.end_merge_job(task, std::move(entry));
                if (!r) return std::unexpected(r.error());
                return std::monostate{};
              },
              /*ahead=*/false)
                  .wait();
  if (!done) return std::unexpected(done.error());
  // The merged segments' files go here, on the merge's thread: deleting them takes tens of
  // milliseconds that a commit would otherwise wait for on the updater thread.
  garbage_collect_files();
  return kept;
}

std::expected<void, EngineError> SegmentUpdater::end_merge_job(const MergeTask& task,
                                                               std::optional<SegmentRecord> entry) {
  if (log_enabled(LogLevel::Debug)) {
    std::optional<index::SegmentMeta> m;
    if (entry) m = entry->meta;
    log(LogLevel::Debug, kTarget, "End merge " + meta_debug(m));
  }
  if (entry) {
    const index::Opstamp committed = load_meta()->opstamp;
    const DeleteOp* op = entry->delete_cursor.get();
    // Catches up with a commit that landed during the merge. Say the merge targeted 10 and a
    // commit at 20 followed: a pending delete at 15 is applied now, while one at 25 waits for a
    // later commit. A null `op` means nothing is pending.
    if (op && op->opstamp < committed) {
      if (auto r = advance_deletes(index::Segment(index_, entry->meta), *entry, committed); !r) {
        log(LogLevel::Error, kTarget,
            "Merge of " + segment_ids_debug(task->segment_ids) +
                " was cancelled (advancing deletes failed): " + r.error().debug_string());
        // Returns before the manager is touched, so the inputs stay in place and the merged
        // segment is not registered.
        return r;
      }
    }
  }
  // A merge commits nothing new, so the meta is rewritten with the opstamp and payload of the last
  // commit. No commit can intervene, because this runs on the updater thread.
  std::shared_ptr<const index::IndexMeta> previous = load_meta();
  auto target = manager_.end_merge(task->segment_ids, std::move(entry));
  if (!target) return std::unexpected(target.error());
  // Uncommitted segments are not in the meta file, so merging them changes only the manager.
  if (*target == SegmentManager::Target::Committed) {
    if (auto s = save_metas(previous->opstamp, previous->payload); !s) return s;
  }
  previous.reset();  // the merged segments' metas must not stay alive through the collection
  // The result may itself form a group with other segments, so merges can cascade.
  consider_merge_options();
  return {};
}

}  // namespace skarnel::indexer
