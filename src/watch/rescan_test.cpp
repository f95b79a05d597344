/*
 * Tests the rescan from its pure helpers up to whole runs on a temporary folder. The fixture sets
 * folder times relative to a manual clock, so the age of a change is chosen by the test and not by
 * how fast it runs. Each run goes through begin_rescan and rescan_place on the test's own thread,
 * and the results are read from the returned records, the index, the fake notifiers and the
 * recorded events.
 */
#include "watch/rescan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "watch/test_util.h"

namespace tolvenar::watch {
namespace {

using namespace std::chrono_literals;
using testing::text_of;

TEST(PlanWorkers, TwoToEightWorkersInConsecutiveChunks) {
  struct Row {
    size_t folders;
    unsigned hardware;
    size_t workers, chunk;
  };
  // 100 folders on 16 threads are capped at 8 workers of 13 folders, the last taking the remaining
  // 9. One thread is raised to 2 workers, and 0 means 4.
  const Row rows[] = {{3, 8, 3, 1}, {100, 1, 2, 50},  {100, 0, 4, 25},
                      {1, 8, 1, 1}, {100, 16, 8, 13}, {9, 2, 2, 5}};
  for (const auto& r : rows) {
    auto plan = plan_workers(r.folders, r.hardware);
    EXPECT_EQ(plan.workers, r.workers) << r.folders << "/" << r.hardware;
    EXPECT_EQ(plan.chunk, r.chunk) << r.folders << "/" << r.hardware;
  }
}

TEST(ToRootRelative, InsideAtOrOutsideTheRoot) {
  struct Row {
    const char *folder, *prefix;
    std::optional<std::string> want;
  };
  // "BC/x" shares its first letter with the root "B" but is not inside it, and "b/c" matches only
  // when case is folded, as checked below.
  const Row rows[] = {{"B/C", "B", "C"},         {"D", "B", std::nullopt}, {"B", "B", ""},
                      {"B/C", "", "B/C"},        {"", "B", std::nullopt},  {"BC/x", "B", std::nullopt},
                      {"b/c", "B", std::nullopt}};
  for (const auto& r : rows) EXPECT_EQ(to_root_relative(r.folder, r.prefix, false), r.want) << r.folder;
  EXPECT_EQ(to_root_relative("b/c", "B", true), "c");
}

class Rescans : public testing::WatchFixture {
 protected:
  // Gives the folder a modification time `age` before the rescan's reference time.
  void age_folder(const std::string& rel, std::chrono::milliseconds age) {
    int64_t ms = clock.unix_ms - age.count();
    // Sets access and modification time alike, the milliseconds split into whole seconds and
    // nanoseconds.
    timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000}, {ms / 1000, (ms % 1000) * 1000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.at(rel).c_str(), times, 0), 0);
  }
  std::vector<ChangedPath> rescan(const std::string& place) {
    // Fails if an earlier rescan of the place was not ended.
    EXPECT_TRUE(watchers->begin_rescan(key_of(place)));
    auto out = rescan_place(key_of(place), *watchers, *index, emitter);
    // Lets the index finish before the test looks for files in it.
    index->wait_scans();
    return out;
  }
  void SetUp() override {
    WatchFixture::SetUp();
    // Folders get their times from the real clock, so the manual one has to start there. Left at
    // 0, it would make each new folder look like one from the future, which never counts as stale.
    clock.unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  }
};

TEST_F(Rescans, RecentChangeIsRepairedAnOldOneMakesThePlaceUnreliable) {
  for (auto f : {"p/A/x", "p/B/x", "p/C/x"}) dir.file(f);
  started();
  set_roots({{"r", "p"}});
  const std::string key = key_of("p");
  const size_t notifiers = fake->created();
  EXPECT_TRUE(rescan("p").empty());  // nothing differs after a scan

  dir.file("p/A/new5.txt");
  // Must follow the file's creation, which itself updates the folder's time.
  age_folder("p/A", 5s);
  EXPECT_EQ(text_of(rescan("p")), "r:\"A\" ");
  EXPECT_TRUE(indexed("r", "A/new5.txt"));
  EXPECT_FALSE(watchers->state(key)->unreliable);
  EXPECT_EQ(fake->created(), notifiers);
  EXPECT_TRUE(rescan("p").empty());  // the repaired folder's time was recorded

  dir.file("p/B/new11.txt");
  // 11 s is past the 10 s limit, while the 5 s above were within it.
  age_folder("p/B", 11s);
  EXPECT_EQ(text_of(rescan("p")), "r:\"B\" ");
  EXPECT_TRUE(watchers->state(key)->unreliable);
  // The new notifier does not help here: an unreliable place does not count as watched.
  EXPECT_FALSE(watchers->is_watched(key));
  EXPECT_EQ(fake->created(), notifiers + 1);  // a new notifier at once
  EXPECT_EQ(fake->watched().size(), 1u);
  // Two events for four rescans, since a rescan without changes emits nothing.
  EXPECT_EQ(emitter.payloads("files-changed").size(), 2u);
}

TEST_F(Rescans, AStoredZeroIsReadAgainButNotStale) {
  dir.file("p/A/x");
  started();
  set_roots({{"r", "p"}});
  index->set_folder_times(key_of("p"), {{"A", 0}});
  // An hour would be far past the limit if the stored time were not 0.
  age_folder("p/A", 1h);
  EXPECT_EQ(text_of(rescan("p")), "r:\"A\" ");
  EXPECT_FALSE(watchers->state(key_of("p"))->unreliable);
}

TEST_F(Rescans, ChangedFoldersPerRoot) {
  for (auto f : {"p/B/C/x", "p/D/x"}) dir.file(f);
  started();
  set_roots({{"r1", "p"}, {"r2", "p/B"}});
  age_folder("p/B/C", 2s);
  age_folder("p/D", 2s);
  // Both roots lie in the place "p". "B/C" is inside both, "D" only inside r1.
  EXPECT_EQ(text_of(rescan("p")), "r1:\"B/C\" r1:\"D\" r2:\"C\" ");
  age_folder("p/B", 2s);
  // "B" is the folder of r2 itself, hence the empty path. The folders repaired before do not show
  // up again.
  EXPECT_EQ(text_of(rescan("p")), "r1:\"B\" r2:\"\" ");
}

TEST_F(Rescans, MoreThan32FoldersOfARootAreAnnouncedAsTheRoot) {
  for (int i = 0; i < 40; ++i) dir.file("p/f" + std::to_string(i) + "/x");
  started();
  set_roots({{"r", "p"}});
  for (int i = 0; i < 32; ++i) age_folder("p/f" + std::to_string(i), 1s);
  EXPECT_EQ(rescan("p").size(), 32u);
  // The first 32 differ again because their recorded time was 1 s before the clock and is now 2 s
  // before it.
  for (int i = 0; i < 40; ++i) age_folder("p/f" + std::to_string(i), 2s);
  EXPECT_EQ(text_of(rescan("p")), "r:null ");
}

TEST_F(Rescans, APlaceNotReadyOnlyDoesTheBookkeeping) {
  started();
  // No root was registered here, so the index has no folders to list for this key.
  const std::string key = key_of("nowhere");
  clock.elapsed = 42s;
  EXPECT_TRUE(watchers->begin_rescan(key));
  EXPECT_FALSE(watchers->begin_rescan(key));  // in flight
  clock.elapsed = 50s;
  EXPECT_TRUE(rescan_place(key, *watchers, *index, emitter).empty());
  // The end of the rescan at 50 s has replaced the 42 s noted when it was requested.
  EXPECT_EQ(watchers->state(key)->last_rescan, clock.steady_now());
  EXPECT_TRUE(watchers->begin_rescan(key));  // no longer in flight
  EXPECT_TRUE(emitter.payloads("files-changed").empty());
}

TEST(FolderChangedOnDisk, TimesAndMissingFolders) {
  testing::TempDir d;
  d.file("A/x");
  struct stat st;
  ASSERT_EQ(::stat(d.at("A").c_str(), &st), 0);
  uint64_t ms = uint64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  EXPECT_FALSE(folder_changed_on_disk(d.path, {"A", ms}));
  // One millisecond of difference is enough.
  auto c = folder_changed_on_disk(d.path, {"A", ms - 1});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->rel, "A");
  EXPECT_EQ(c->disk_ms, ms);
  // A missing folder gives no change, whatever time was stored.
  EXPECT_FALSE(folder_changed_on_disk(d.path, {"gone", 5}));
  EXPECT_TRUE(folder_changed_on_disk(d.path, {"", 5}));
}

}  // namespace
}  // namespace tolvenar::watch
