/*
 * Drives the segment updater, its segment manager and the job pool beneath them against an index
 * held in memory. Most tests build a `Fixture`, write small segments straight into its index, hand
 * them over as `SegmentRecord`s and wait on the returned future before they look at the manager's
 * id sets or at the stored meta. Merge candidates are watched through `SpyPolicy`, which proposes
 * nothing unless it wraps another policy, so most merges here are started by hand. `GatePlugin`
 * holds a merge open, or makes it throw, at a known point. Several checks rely on a job's side
 * effects being finished when its future is answered.
 */
#include "skarnel/indexer/segment_updater.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "skarnel/indexer/job_pool.h"
#include "skarnel/indexer/merger.h"
#include "skarnel/indexer/plugin_test_util.h"
#include "skarnel/indexer/writer_test_util.h"

namespace skarnel::indexer {
namespace {

using namespace skarnel::indexer::testing;
using index::SegmentId;
using index::SegmentMeta;

// Jobs submitted ahead pass the queued ones that were not, in their own order; the running job
// finishes first.
TEST(JobPool, JobsAheadRunBeforeQueuedOnesInTheirOrder) {
  JobPool pool;
  ASSERT_TRUE(pool.start("test_pool", 1, false, nullptr));
  // Two signals pin the single thread inside the first job: `running` says it has got there,
  // `release` lets it go on. Without them the thread could take "merge end 1" before the jobs that
  // should pass it are queued.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> running;
  std::mutex mu;
  std::vector<std::string> order;
  auto note = [&](std::string name) {
    // The name is copied into the job because the parameter is gone once `note` returns.
    return [&, name] {
      std::lock_guard lock(mu);
      order.push_back(name);
    };
  };
  ASSERT_TRUE(pool.submit([&] {
    running.set_value();
    released.wait();
    note("running")();
  }));
  running.get_future().wait();
  for (auto [name, ahead] : {std::pair{"merge end 1", false}, std::pair{"segment", true},
                             std::pair{"merge end 2", false}, std::pair{"commit", true}})
    ASSERT_TRUE(pool.submit(note(name), ahead));
  // By now the queue holds all four jobs behind the running one. `stop` has to run them before it
  // joins, or `order` would come out short.
  release.set_value();
  pool.stop();
  EXPECT_EQ(order, (std::vector<std::string>{"running", "segment", "commit", "merge end 1", "merge end 2"}));
}

// Records what it is asked and proposes what the wrapped policy proposes (nothing by default).
class SpyPolicy final : public index::MergePolicy {
 public:
  explicit SpyPolicy(std::shared_ptr<const index::MergePolicy> inner = nullptr) : inner_(std::move(inner)) {}
  std::string debug_string() const override { return "Spy"; }
  std::vector<index::MergeGroup> compute_merge_candidates(
      std::span<const SegmentMeta> segments) const override {
    std::vector<index::MergeGroup> out;
    // The wrapped policy is asked before the lock is taken, so `mu_` covers just the recording.
    if (inner_) out = inner_->compute_merge_candidates(segments);
    std::lock_guard lock(mu_);
    std::vector<SegmentId> ids;
    for (const auto& s : segments) ids.push_back(s.id());
    asked_.push_back(std::move(ids));
    for (const auto& g : out) proposed_.push_back(g.segment_ids);
    return out;
  }
  std::vector<std::vector<SegmentId>> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }
  std::vector<std::vector<SegmentId>> proposed() const {
    std::lock_guard lock(mu_);
    return proposed_;
  }

 private:
  std::shared_ptr<const index::MergePolicy> inner_;
  // `compute_merge_candidates` is const and runs on the updater thread while a test reads the
  // lists from its own, hence the mutable members and the lock.
  mutable std::mutex mu_;
  mutable std::vector<std::vector<SegmentId>> asked_;
  mutable std::vector<std::vector<SegmentId>> proposed_;
};

// A plugin without files whose merge waits until the test opens its gate, so that a merge can be
// held while the test changes the segment lists.
class GatePlugin final : public index::SegmentPlugin {
 public:
  // The extension is declared although no such file is written; `register_segment_files` lists it
  // with the segment's other files.
  std::vector<std::string_view> extensions() const override { return {"gate"}; }
  std::expected<std::unique_ptr<index::SegmentPluginWriter>, EngineError> create_writer(
      const index::Segment&) const override {
    return std::make_unique<testing::NullPluginWriter>();
  }
  std::expected<void, EngineError> merge(const PluginMergeContext&) const override {
    if (throws) throw std::runtime_error("boom");
    // A promise can be set once, so one gate serves one merge; a second merge through it would
    // throw here.
    entered.set_value();
    open.wait();
    return {};
  }
  std::expected<index::SpaceReport, EngineError> space_usage(const SegmentReader&) const override {
    return {};
  }

  // A plain bool without a lock: set it before the fixture is built, when there is no merge thread
  // yet to read it.
  bool throws = false;
  mutable std::promise<void> entered;
  // `open` is made from this promise in its initializer, so the promise must stay declared first.
  // A shared future is used because its `wait` can be called from the const `merge`.
  std::promise<void> opener;
  std::shared_future<void> open = opener.get_future().share();
};

// An index in memory with a delete queue, a stamp counter and an updater of four merge threads.
// The stamper is shared with the updater, so a test can see how many stamps the updater drew.
struct Fixture {
  index::Index index;
  DeleteQueue queue;
  std::shared_ptr<OpstampCounter> stamper = std::make_shared<OpstampCounter>(0);
  std::shared_ptr<SegmentUpdater> updater;
  std::shared_ptr<SpyPolicy> spy;

  explicit Fixture(std::shared_ptr<const index::MergePolicy> inner = nullptr,
                   std::vector<index::SharedPlugin> plugins = {})
      : index(ram_index(std::make_unique<directory::RamDirectory>(), std::move(plugins))) {
    auto u = SegmentUpdater::create(index, stamper, queue.cursor(), 4);
    EXPECT_TRUE(u.has_value());
    updater = std::move(*u);
    spy = std::make_shared<SpyPolicy>(std::move(inner));
    // Set before a test schedules its first job, so the considerations that a test causes go
    // through the spy.
    updater->set_merge_policy(spy);
  }
  ~Fixture() {
    // Joins the pool threads while the index, the queue and the stamper are still alive; the
    // members are destroyed after this body has run.
    if (updater) updater->shutdown();
  }
  SegmentRecord record(const index::Segment& s) {
    // The cursor is taken when the record is made. Tests that want a delete to reach a segment
    // therefore make the record first and push the delete afterwards.
    return SegmentRecord{s.meta(), std::nullopt, queue.cursor()};
  }
  SegmentRecord record(const SegmentMeta& m) { return SegmentRecord{m, std::nullopt, queue.cursor()}; }
  std::string meta_json() {
    auto b = index.directory().atomic_read("meta.json");
    return std::string(b->begin(), b->end());
  }
};

std::vector<SegmentId> ids_of(const std::vector<SegmentMeta>& metas) {
  std::vector<SegmentId> out;
  for (const auto& m : metas) out.push_back(m.id());
  return out;
}

// The segment with every document deleted, its delete file written.
SegmentMeta delete_all(const index::Index& index, const index::Segment& segment, index::Opstamp opstamp) {
  // As many deletes as documents, so none is left alive. The opstamp becomes part of the delete
  // file's name, which is why the file is opened through a segment built from the new meta and not
  // through `segment`.
  SegmentMeta meta = segment.meta().with_delete_meta(segment.meta().max_doc(), opstamp);
  auto sink = index::Segment(index, meta).open_write(index::SegmentComponent::delete_file());
  EXPECT_TRUE(sink);
  // The file holds the set of living documents, here one with no member.
  EXPECT_TRUE(BitSet::with_max_value(meta.max_doc()).serialize(**sink));
  EXPECT_TRUE((*sink)->terminate());
  return meta;
}

TEST(SegmentUpdater, KilledUpdaterAnswersAtOnce) {
  Fixture f;
  f.updater->kill();
  auto c = f.updater->schedule_commit(5, std::nullopt).wait();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().display(), "System error.'Segment updater killed'");
  // Writing the segment goes to the index directly and works with a killed updater; it is the
  // hand-over that must be refused, leaving the manager untouched.
  auto seg = write_segment(f.index, {{"a", 0}});
  auto a = f.updater->schedule_add_segment(f.record(seg)).wait();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message, "Segment updater killed");
  EXPECT_TRUE(f.updater->segment_manager().uncommitted_ids().empty());
}

TEST(SegmentUpdater, EmptyCommitRewritesMetaAndCollectsGarbage) {
  Fixture f;
  // Written through the index's directory and named by no segment, so the commit's collection has
  // to take it.
  ASSERT_TRUE(f.index.directory().atomic_write("orphan.idx", std::vector<uint8_t>{1}));
  auto c = f.updater->schedule_commit(42, std::string("note")).wait();
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ(*c, 42u);
  auto meta = f.index.load_metas();
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->opstamp, 42u);
  EXPECT_EQ(meta->payload, "note");
  // No extra wait is needed: the collection is part of the commit job and is over once the future
  // is answered.
  EXPECT_FALSE(*f.index.directory().exists("orphan.idx"));
}

TEST(SegmentUpdater, MetaListsLiveSegmentsLargestFirst) {
  Fixture f;
  auto small = write_segment(f.index, {{"a", 0}});
  auto big = write_segment(f.index, {{"b", 1}, {"c", 2}, {"d", 3}});
  auto empty = write_segment(f.index, {{"e", 4}, {"f", 5}});
  // Two documents and two deletes: it has more documents than `small`, yet nothing alive, so it
  // must vanish from the meta and from the manager alike.
  SegmentMeta all_deleted = delete_all(f.index, empty, 6);
  for (auto r : {f.record(small), f.record(big), f.record(all_deleted)})
    ASSERT_TRUE(f.updater->schedule_add_segment(std::move(r)).wait());
  ASSERT_TRUE(f.updater->schedule_commit(10, std::nullopt).wait());
  auto meta = f.index.load_metas();
  ASSERT_TRUE(meta);
  // A vector is compared here, so the order counts: three documents before one, although `small`
  // was added first.
  EXPECT_EQ(ids_of(meta->segments), (std::vector<SegmentId>{big.id(), small.id()}));
  EXPECT_EQ(f.updater->segment_manager().committed_ids(), (std::set<SegmentId>{big.id(), small.id()}));
}

TEST(SegmentUpdater, CommitWhoseDeletesFailChangesNothing) {
  Fixture f;
  auto good = write_segment(f.index, {{"a", 0}});
  ASSERT_TRUE(f.updater->schedule_add_segment(f.record(good)).wait());
  ASSERT_TRUE(f.updater->schedule_commit(3, std::nullopt).wait());
  const std::string before = f.meta_json();
  // A segment without files and a pending delete: opening it for the delete fails.
  SegmentMeta ghost = f.index.inventory().new_segment_meta(SegmentId::generate_random(), 4);
  SegmentRecord r = f.record(ghost);
  // Pushed after the record took its cursor and stamped 4, below the commit's 5, so the commit has
  // to apply it. The null query does no harm because opening the segment's files fails before a
  // query is needed.
  f.queue.push(DeleteOp{4, nullptr});
  ASSERT_TRUE(f.updater->schedule_add_segment(std::move(r)).wait());
  auto c = f.updater->schedule_commit(5, std::nullopt).wait();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, EngineError::Kind::OpenReadError);
  // The failure comes before the manager's maps are swapped: the ghost is still uncommitted, and
  // the earlier commit stands, down to the bytes of meta.json.
  EXPECT_EQ(f.updater->segment_manager().uncommitted_ids(), std::set<SegmentId>{ghost.id()});
  EXPECT_EQ(f.updater->segment_manager().committed_ids(), std::set<SegmentId>{good.id()});
  EXPECT_EQ(f.meta_json(), before);
}

TEST(SegmentUpdater, WaitMergingThreadsWaitsForTheLastOperation) {
  Fixture f;
  EXPECT_TRUE(f.updater->wait_merging_threads());  // none alive: at once
  // Held in an optional so that the last handle can be dropped at a chosen moment while `waiting`
  // is blocked.
  std::optional<MergeTask> task =
      f.updater->merge_inventory().track(MergeOperation{1, {SegmentId::generate_random()}});
  auto waiting = std::async(std::launch::async, [&] { return f.updater->wait_merging_threads(); });
  // A slow machine cannot break this check: as long as `task` lives, the waiter has no reason to
  // return.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  task.reset();
  EXPECT_TRUE(waiting.get());
}

TEST(SegmentUpdater, ListFilesNamesDeleteFilesAndTempStoreOnlyWhenFlagged) {
  Fixture f;
  SegmentMeta plain = f.index.inventory().new_segment_meta(SegmentId::generate_random(), 3);
  // A new meta starts with the temporary store flagged; `temp` keeps the flag and so lists one
  // file more than `plain`.
  plain.untrack_temp_docstore();
  SegmentMeta temp = f.index.inventory().new_segment_meta(SegmentId::generate_random(), 3);
  SegmentMeta deleted = plain.with_delete_meta(1, 9);
  deleted.untrack_temp_docstore();
  // `deleted` has the id of `plain`, so its other names fall together with those of `plain` in the
  // set and it adds just ".9.del".
  auto files = f.updater->list_files({plain, temp, deleted}, {"custom"});
  const std::string p = plain.id().uuid_string(), t = temp.id().uuid_string();
  for (const std::string& name :
       {p + ".idx", p + ".pos", p + ".term", p + ".fieldnorm", p + ".fast", p + ".store", p + ".custom",
        p + ".0.del", p + ".9.del", t + ".store.temp", t + ".0.del"})
    EXPECT_TRUE(files.contains(name)) << name;
  EXPECT_FALSE(files.contains(p + ".store.temp"));
  EXPECT_EQ(files.size(), 18u);  // 8 + 9 (temp store) + the second delete file
}

TEST(ConsiderMerges, SingleSegmentIsOfferedOnlyWithDeletes) {
  Fixture f;
  auto committed = write_segment(f.index, {{"a", 0}, {"b", 1}});
  SegmentMeta with_deletes = committed.meta().with_delete_meta(1, 2);
  // Put into the manager directly and not by a scheduled commit, which would run a consideration
  // of its own and add to what the spy recorded.
  f.updater->segment_manager().commit({f.record(with_deletes)});
  auto fresh = write_segment(f.index, {{"c", 3}});
  ASSERT_TRUE(f.updater->schedule_add_segment(f.record(fresh)).wait());
  // The consideration after the add asked first about the uncommitted list (emptied: one segment,
  // no deletes), then about the committed one (offered: it has deletes).
  auto asked = f.spy->asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(asked[0].empty());
  EXPECT_EQ(asked[1], std::vector<SegmentId>{committed.id()});
}

TEST(ConsiderMerges, EachConsiderationTakesOneStamp) {
  Fixture f;
  // `write_segment` gets its opstamps from the test and the commit's 7 is passed in as well, so
  // whatever the counter gains comes from the considerations.
  const index::Opstamp before = f.stamper->peek();
  auto seg = write_segment(f.index, {{"a", 0}});
  ASSERT_TRUE(f.updater->schedule_add_segment(f.record(seg)).wait());
  EXPECT_EQ(f.stamper->peek(), before + 1);
  ASSERT_TRUE(f.updater->schedule_commit(7, std::nullopt).wait());
  EXPECT_EQ(f.stamper->peek(), before + 2);
}

TEST(Merges, SegmentsWithoutLiveDocumentsMergeIntoNothing) {
  Fixture f;
  auto a = write_segment(f.index, {{"a", 0}});
  auto b = write_segment(f.index, {{"b", 1}});
  for (const auto& s : {a, b})
    ASSERT_TRUE(f.updater->schedule_add_segment(f.record(delete_all(f.index, s, 2))).wait());
  // Each segment has one document and one delete. The outer result is a success and the inner
  // optional is empty, which tells "nothing left" from a failure; the sources still leave the
  // maps.
  auto merged =
      f.updater->start_merge(f.updater->merge_inventory().track(MergeOperation{3, {a.id(), b.id()}})).wait();
  ASSERT_TRUE(merged) << merged.error().display();
  EXPECT_FALSE(merged->has_value());
  EXPECT_TRUE(f.updater->segment_manager().uncommitted_ids().empty());
  EXPECT_TRUE(f.updater->segment_manager().committed_ids().empty());
}

TEST(Merges, MergeOfSegmentsInBothMapsIsRefused) {
  Fixture f;
  LogCapture logs;
  auto a = write_segment(f.index, {{"a", 0}});
  auto b = write_segment(f.index, {{"b", 1}});
  // One segment in each map, so neither map holds both ids and `start_merge` cannot take the
  // entries from a single one.
  f.updater->segment_manager().commit({f.record(a)});
  f.updater->segment_manager().add_segment(f.record(b));
  auto r =
      f.updater->start_merge(f.updater->merge_inventory().track(MergeOperation{3, {a.id(), b.id()}})).wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "Merge operation sent for segments that are not all uncommitted or committed.");
  EXPECT_TRUE(logs.contains(LogLevel::Warn,
                            "Starting the merge failed for the following reason. This is not fatal. "
                            "An invalid argument was passed: 'Merge operation sent"));
  // This matters beyond tidiness: a live operation would keep both segments marked as in merge and
  // make `wait_merging_threads` block.
  EXPECT_EQ(f.updater->merge_inventory().live_count(), 0u);  // the operation was dropped
}

TEST(SegmentManager, EndMergeOfVanishedSegmentsWarnsAndKeepsTheMaps) {
  Fixture f;
  LogCapture logs;
  SegmentManager& m = f.updater->segment_manager();
  auto a = write_segment(f.index, {{"a", 0}});
  m.add_segment(f.record(a));
  auto gone = SegmentId::generate_random();
  // The id is in neither map, so the merge result is turned away too: `a` remains the one entry
  // known.
  auto r = m.end_merge({gone}, f.record(write_segment(f.index, {{"x", 1}})));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, EngineError::Kind::InvalidArgument);
  EXPECT_NE(r.error().message.find("could not be found in the SegmentManager"), std::string::npos);
  EXPECT_EQ(m.uncommitted_ids(), std::set<SegmentId>{a.id()});
  EXPECT_TRUE(m.committed_ids().empty());
  auto records = logs.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].target, "skarnel::indexer::segment_manager");
  EXPECT_EQ(records[0].message, "segment_ids: [" + gone.debug_string() +
                                    "], committed_ids: [], uncommitted_ids [" + a.id().debug_string() + "]");
  EXPECT_EQ(records[1].message, "couldn't find segment in SegmentManager");
}

TEST(SegmentManager, EndMergeReplacesInTheMapHoldingTheSegments) {
  Fixture f;
  SegmentManager& m = f.updater->segment_manager();
  auto a = write_segment(f.index, {{"a", 0}});
  auto b = write_segment(f.index, {{"b", 1}});
  auto c = write_segment(f.index, {{"c", 2}});
  m.commit({f.record(a), f.record(b)});
  // Both sources are committed, so the result takes their place there and the uncommitted map is
  // not involved.
  auto r = m.end_merge({a.id(), b.id()}, f.record(c));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, SegmentManager::Target::Committed);
  EXPECT_EQ(m.committed_ids(), std::set<SegmentId>{c.id()});
  // No ids at all: the result goes to the uncommitted map.
  auto d = write_segment(f.index, {{"d", 3}});
  // An `expected` equals a plain value just when it holds one, so this also checks that the call
  // succeeded.
  EXPECT_EQ(m.end_merge({}, f.record(d)), SegmentManager::Target::Uncommitted);
  EXPECT_EQ(m.uncommitted_ids(), std::set<SegmentId>{d.id()});
}

TEST(Merges, CommitDuringAnUncommittedMergeMovesItToCommitted) {
  auto gate = std::make_shared<GatePlugin>();
  Fixture f(nullptr, {gate});
  auto a = write_segment(f.index, {{"a1", 0}, {"a2", 1}});
  auto b = write_segment(f.index, {{"b1", 2}});
  for (const auto& s : {a, b}) ASSERT_TRUE(f.updater->schedule_add_segment(f.record(s)).wait());
  auto merging =
      f.updater->start_merge(f.updater->merge_inventory().track(MergeOperation{3, {a.id(), b.id()}}));
  // Once the merge thread is at the gate it has taken its copies of the entries, so what follows
  // changes the lists under a running merge.
  gate->entered.get_future().wait();
  // Stamp 4 lies above the merge's target of 3 and below the commit's 5: the merge leaves "a1" in,
  // while the commit deletes it from `a`.
  f.queue.push(delete_of(f.index, "a1", 4));
  // The commit finishes with the gate still shut, which shows that the updater thread does not
  // wait for the merge.
  ASSERT_TRUE(f.updater->schedule_commit(5, std::string("pay")).wait());
  EXPECT_EQ(f.updater->segment_manager().committed_ids(), (std::set<SegmentId>{a.id(), b.id()}));
  gate->opener.set_value();
  // The end of the merge has to find its sources in the committed map by now, carry the delete
  // over to the result and write the meta again under the commit's own opstamp and payload.
  auto merged = merging.wait();
  ASSERT_TRUE(merged) << merged.error().display();
  ASSERT_TRUE(merged->has_value());
  EXPECT_EQ(f.updater->segment_manager().committed_ids(), std::set<SegmentId>{(*merged)->id()});
  EXPECT_TRUE(f.updater->segment_manager().uncommitted_ids().empty());
  auto meta = f.index.load_metas();
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->opstamp, 5u);
  EXPECT_EQ(meta->payload, "pay");
  ASSERT_EQ(meta->segments.size(), 1u);
  // Two documents and one: "a1" was copied into the result and is marked deleted there, not
  // dropped.
  EXPECT_EQ(meta->segments[0].max_doc(), 3u);
  EXPECT_EQ(meta->segments[0].num_deleted_docs(), 1u);  // the delete committed during the merge
  EXPECT_EQ(committed_docs(f.index),
            (std::vector<std::pair<std::string, std::string>>{{"a2", "text"}, {"b1", "text"}}));
}

TEST(Merges, UnexpectedFailureInsideAMergeIsAnsweredAndNotLoggedTwice) {
  auto gate = std::make_shared<GatePlugin>();
  // Makes `merge` throw before it touches the gate's promises, so nobody has to open the gate.
  gate->throws = true;
  Fixture f(nullptr, {gate});
  LogCapture logs;
  auto a = write_segment(f.index, {{"a", 0}});
  auto b = write_segment(f.index, {{"b", 1}});
  for (const auto& s : {a, b}) ASSERT_TRUE(f.updater->schedule_add_segment(f.record(s)).wait());
  auto r =
      f.updater->start_merge(f.updater->merge_inventory().track(MergeOperation{3, {a.id(), b.id()}})).wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "System error.'Merge thread panicked: boom'");
  ASSERT_TRUE(f.updater->wait_merging_threads());
  // A failed merge leaves its sources where they were, ready to be merged again.
  EXPECT_EQ(f.updater->segment_manager().uncommitted_ids(), (std::set<SegmentId>{a.id(), b.id()}));
  // The fixture's destructor calls `shutdown` again, so it must bear a second call.
  f.updater->shutdown();  // the pool's failure handler has run by now
  EXPECT_FALSE(logs.contains(LogLevel::Error, "uncaught merge panic"));
}

TEST(Merges, EightSmallSegmentsMergeOnceAndANinthWaits) {
  Fixture f(std::make_shared<index::LogMergePolicy>());
  std::vector<SegmentId> first_eight;
  for (int i = 0; i < 9; ++i) {
    auto s = write_segment(f.index, {{"d" + std::to_string(i), static_cast<index::Opstamp>(i)}});
    if (i < 8) first_eight.push_back(s.id());
    // Each add is followed by a consideration. The eighth brings the group the policy merges; at
    // the ninth the eight are either still in merge, and so withheld, or already replaced by one
    // segment. Both ways there are too few for another group.
    ASSERT_TRUE(f.updater->schedule_add_segment(f.record(s)).wait());
  }
  ASSERT_TRUE(f.updater->wait_merging_threads());
  auto proposed = f.spy->proposed();
  ASSERT_EQ(proposed.size(), 1u);
  // Sorted on both sides because the policy may name the segments in another order than they were
  // added.
  std::sort(proposed[0].begin(), proposed[0].end());
  std::sort(first_eight.begin(), first_eight.end());
  EXPECT_EQ(proposed[0], first_eight);
  EXPECT_EQ(f.updater->segment_manager().uncommitted_ids().size(), 2u);  // the merge result and the ninth
}

}  // namespace
}  // namespace skarnel::indexer
