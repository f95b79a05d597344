/*
 * Tests the reader against small in-memory indexes whose commits, broken segments and change
 * notices are set off by hand. Each test commits, builds a reader and checks segment counts and
 * generation ids after reloads that succeed, fail, arrive with an older stamp or wait for the meta
 * lock. A recording warmer notes which generations it saw, on which threads, and what the
 * collection passes reported; the passes are called directly, so no test has to wait for the
 * background thread.
 */
#include "skarnel/reader/index_reader.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "skarnel/common/log.h"
#include "skarnel/core/test_index.h"
#include "skarnel/skarnel.h"

namespace skarnel::reader {
namespace {

using testing::TestIndex;

IndexReader build(const TestIndex& t, ReloadMode mode = ReloadMode::Manual,
                  std::vector<std::weak_ptr<Warmer>> warmers = {}, size_t threads = 1) {
  auto r = reader_builder(t.index())
               .reload_mode(mode)
               .warmers(std::move(warmers))
               .num_warming_threads(threads)
               .build();
  // The error is read only if the check fails, as the streamed part of a passing EXPECT_TRUE is
  // not evaluated.
  EXPECT_TRUE(r.has_value()) << r.error().display();
  return std::move(*r);
}

size_t num_segments(const IndexReader& r) { return r.searcher().segment_readers().size(); }

// Linux lists one directory per thread of the process under this path.
size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(IndexReader, ManualReloadAndSearchersSideBySide) {
  TestIndex t;
  t.add_segment({{"a"}});
  t.commit();
  // Taken before the reader is built, so the check at the end covers both building and reloading.
  const size_t threads_before = thread_count();
  auto reader = build(t);
  // Holding this searcher keeps generation 0 and its segment open across the reload, which is why
  // it can still read a document afterwards.
  const auto old = reader.searcher();
  t.add_segment({{"a b"}});
  t.commit();
  EXPECT_EQ(num_segments(reader), 1u);  // nothing happens until reload
  ASSERT_TRUE(reader.reload().has_value());
  const auto fresh = reader.searcher();
  EXPECT_EQ(fresh.segment_readers().size(), 2u);
  EXPECT_EQ(old.segment_readers().size(), 1u);
  EXPECT_EQ(old.doc({0, 0}).has_value(), true);
  EXPECT_EQ(fresh.generation()->generation_id, 1u);
  EXPECT_EQ(old.generation()->generation_id, 0u);
  // No warmers: neither building nor reloading starts a thread.
  EXPECT_EQ(thread_count(), threads_before);
}

TEST(IndexReader, ReloadNeverGoesBackToAnOlderCommit) {
  struct Case {
    const char* name;
    bool older;  // the second meta.json carries an older opstamp than the current searcher's
    size_t segments_after;
  };
  // With stamp - 1 the new searcher is built but then discarded, leaving one segment; with an
  // equal stamp it replaces the current one and shows two. The reload reports success in both
  // cases.
  for (const auto& c : {Case{"older commit is ignored", true, 1}, Case{"same stamp swaps", false, 2}}) {
    TestIndex t;
    t.add_segment({{"a"}});
    const auto stamp = t.commit();
    auto reader = build(t);
    t.add_segment({{"b"}});
    t.commit_with_opstamp(c.older ? stamp - 1 : stamp);
    ASSERT_TRUE(reader.reload().has_value()) << c.name;
    EXPECT_EQ(num_segments(reader), c.segments_after) << c.name;
  }
}

TEST(IndexReader, FailedReloadKeepsTheCurrentSearcher) {
  TestIndex t;
  t.add_segment({{"a"}});
  t.commit();
  auto reader = build(t);
  // The commit names a segment that cannot be opened, so the reload fails before it has a searcher
  // to publish.
  t.add_missing_segment();
  t.commit();
  auto r = reader.reload();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(num_segments(reader), 1u);
  // A failed segment open uses up no generation id.
  t.drop_last_segment();
  t.add_segment({{"b"}});
  t.commit();
  ASSERT_TRUE(reader.reload().has_value());
  // The first searcher had id 0, so seeing 1 here shows that the failed attempt in between did not
  // take a number.
  EXPECT_EQ(reader.searcher().generation()->generation_id, 1u);
}

// Collects log lines while it is in scope. The sink holds a pointer to this object, so the
// destructor has to remove it; the mutex is there because messages can come from other threads.
struct LogCapture {
  LogCapture() {
    set_log_sink([this](LogLevel level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mu);
      lines.push_back(std::string(target) + " " + std::string(message));
    });
  }
  ~LogCapture() { set_log_sink({}); }
  // Returns a copy; the lines also stay in the capture.
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return lines;
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST(IndexReader, OnCommitReloadsOnEveryChangeNotice) {
  TestIndex t;
  t.add_segment({{"a"}});
  t.commit();
  auto reader = build(t, ReloadMode::OnCommit);
  t.add_segment({{"b"}});
  t.commit();
  // The commit alone changes nothing, even under OnCommit: the reload runs when the watchers are
  // notified.
  EXPECT_EQ(num_segments(reader), 1u);
  t.ram().notify_watchers();  // waits for the callbacks
  EXPECT_EQ(num_segments(reader), 2u);

  // A failing reload after a commit is logged and the searcher stays.
  LogCapture log;
  t.add_missing_segment();
  t.commit();
  t.ram().notify_watchers();
  EXPECT_EQ(num_segments(reader), 2u);
  const auto lines = log.take();
  // Counts only lines with this target and prefix, so other messages do not disturb the test, and
  // exactly one is expected for the single notice.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.starts_with(
                                "skarnel::reader Error while loading searcher after commit was detected. ");
                          }),
            1);

  // A manual reader does not follow the notices.
  t.drop_last_segment();
  t.commit();
  // Built with segments a and b, so it stays at 2, while the same notice takes the OnCommit reader
  // to 3.
  auto manual = build(t);
  t.add_segment({{"c"}});
  t.commit();
  t.ram().notify_watchers();
  EXPECT_EQ(num_segments(manual), 2u);
  EXPECT_EQ(num_segments(reader), 3u);
}

TEST(IndexReader, ReloadWaitsForTheMetaLock) {
  TestIndex t;
  t.add_segment({{"a"}});
  t.commit();
  auto reader = build(t);
  // Stands in for another holder of the lock, such as garbage collection; the reload has to wait
  // before it reads the metas.
  auto held = t.index().directory().acquire_lock(directory::meta_lock_file());
  ASSERT_TRUE(held.has_value());
  std::atomic<bool> done = false;
  std::thread reloader([&] {
    EXPECT_TRUE(reader.reload().has_value());
    done = true;
  });
  // Gives the reload time to finish if it wrongly ignored the lock. A thread that starts late can
  // only let the check pass, not make it fail by chance.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  *held = directory::HeldLock();
  // Overwriting the held lock with an empty one released it, so the reload can go on and the join
  // returns.
  reloader.join();
  EXPECT_TRUE(done.load());
}

// Notes each call for later checks. Its own mutex is needed because calls can come from the test
// thread, a pool thread or the collection thread.
class RecordingWarmer final : public Warmer {
 public:
  std::expected<void, EngineError> warm(const core::Searcher& searcher) override {
    std::lock_guard lock(mu);
    // 16 bytes is the longest thread name on Linux, terminator included.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    warmed.push_back(searcher.generation()->generation_id);
    threads.insert(std::this_thread::get_id());
    thread_names.insert(name);
    // Comes after the recording, so a failing call still leaves its generation id in warmed.
    if (fail) return std::unexpected(EngineError::system_error("warm failed"));
    return {};
  }
  void garbage_collect(std::span<const core::TrackedGeneration> live) override {
    std::lock_guard lock(mu);
    std::vector<uint64_t> ids;
    for (const auto& g : live) ids.push_back(g->generation_id);
    // Sorted so that the expected lists do not depend on the order in which the inventory returns
    // generations.
    std::sort(ids.begin(), ids.end());
    collections.push_back(ids);
  }
  std::mutex mu;
  std::vector<uint64_t> warmed;
  std::set<std::thread::id> threads;
  std::set<std::string> thread_names;
  std::vector<std::vector<uint64_t>> collections;
  bool fail = false;
};

TEST(IndexReader, WarmersRunOnTheCallerOrOnAPool) {
  struct Case {
    size_t warmers, threads;
    bool on_caller;
  };
  // The pool size is the smaller of the two numbers, and a pool is used only above 1: 1 and 4 give
  // 1, 3 and 2 give 2, 2 and 1 give 1.
  for (const auto& c : {Case{1, 4, true}, Case{3, 2, false}, Case{2, 1, true}}) {
    TestIndex t;
    t.commit();
    std::vector<std::shared_ptr<RecordingWarmer>> owned;
    std::vector<std::weak_ptr<Warmer>> weak;
    // The vector of shared pointers keeps the warmers alive; the reader gets weak ones and would
    // skip any that had expired.
    for (size_t i = 0; i < c.warmers; ++i)
      weak.push_back(owned.emplace_back(std::make_shared<RecordingWarmer>()));
    auto reader = build(t, ReloadMode::Manual, weak, c.threads);
    std::set<std::string> names;
    for (const auto& w : owned) {
      EXPECT_EQ(w->warmed, (std::vector<uint64_t>{0}));
      EXPECT_EQ(w->threads.contains(std::this_thread::get_id()), c.on_caller)
          << c.warmers << "/" << c.threads;
      names.insert(w->thread_names.begin(), w->thread_names.end());
    }
    if (!c.on_caller) {
      // rfind with position 0 can match only at the start, so this is a prefix test on the pool's
      // thread names.
      for (const auto& n : names) EXPECT_EQ(n.rfind("skarnel-warm-", 0), 0u) << n;
    }
  }
}

TEST(IndexReader, DroppedWarmersAndGenerationCollection) {
  TestIndex t;
  t.commit();
  auto kept = std::make_shared<RecordingWarmer>();
  auto dropped = std::make_shared<RecordingWarmer>();
  auto reader = build(t, ReloadMode::Manual, {kept, dropped});
  std::weak_ptr<RecordingWarmer> dropped_weak = dropped;
  // Removes the only strong reference. The reader must neither keep this warmer alive nor fail the
  // next reload because of it.
  dropped.reset();
  ASSERT_TRUE(reader.reload().has_value());  // generation 1; generation 0 is no longer held
  EXPECT_EQ(kept->warmed, (std::vector<uint64_t>{0, 1}));
  EXPECT_TRUE(dropped_weak.expired());

  auto held = reader.searcher();
  // Warmed is {0, 1} and only 1 is alive, so the pass reports {1}. If the background thread gets
  // there first, it makes the same report and this call finds nothing to do, so the result is the
  // same.
  reader.collect_warmers_for_test();
  EXPECT_EQ(kept->collections, (std::vector<std::vector<uint64_t>>{{1}}));
  // While every warmed generation is alive, a pass calls nothing.
  reader.collect_warmers_for_test();
  EXPECT_EQ(kept->collections.size(), 1u);
  ASSERT_TRUE(reader.reload().has_value());
  // The assignment drops the last searcher of generation 1. Warmed {1, 2} against live {2} then
  // triggers a second report.
  held = reader.searcher();  // generation 1 goes
  reader.collect_warmers_for_test();
  EXPECT_EQ(kept->collections.back(), (std::vector<uint64_t>{2}));
}

TEST(IndexReader, WarmingFailureFailsBuildAndReload) {
  TestIndex t;
  t.commit();
  auto warmer = std::make_shared<RecordingWarmer>();
  warmer->fail = true;
  // Uses the builder directly, because the helper above expects success.
  auto failed = reader_builder(t.index()).reload_mode(ReloadMode::Manual).warmers({warmer}).build();
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().display().find("warm failed"), std::string::npos);

  warmer->fail = false;
  auto reader = build(t, ReloadMode::Manual, {warmer});
  warmer->fail = true;
  // This attempt has already taken id 1 when the warmer fails, but its searcher is never
  // published, so generation 0 stays current.
  EXPECT_FALSE(reader.reload().has_value());
  EXPECT_EQ(reader.searcher().generation()->generation_id, 0u);
}

}  // namespace
}  // namespace skarnel::reader
