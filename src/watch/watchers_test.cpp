/*
 * Checks how notices become messages, how messages are gathered into batches, and when places are
 * watched or rescanned. Most tests run on one thread: set_roots installs the places, the fake
 * notifier raises notices, sent() hands over the resulting messages, batch() processes them and
 * queued() gives the rescans asked for since it was last read. Time moves only when a test sets
 * clock.elapsed, so the limits can be tested to the second. The last test starts the real threads
 * instead.
 */
#include <dirent.h>

#include "watch/test_util.h"

namespace tolvenar::watch {
namespace {

using namespace std::chrono_literals;
using testing::text_of;
using testing::WatchFixture;
namespace notify = platform::notify;
using Kind = WatchMessage::Kind;

class Watching : public WatchFixture {};

// Each row replays arrival times and compares the batch sizes and the moment the first batch
// closes. In the last row a message every 250 ms keeps putting off the 300 ms quiet period, so the
// 2 s bound closes the batch: the eight arrivals from 0 to 1750 ms are in it.
TEST(BatchGatherer, QuietPeriodAndUpperBound) {
  struct Row {
    const char* name;
    std::vector<int> arrivals_ms;
    std::vector<size_t> batch_sizes;
    int first_closes_ms;
  };
  const Row rows[] = {
      {"three 200 ms apart: one batch, 300 ms after the third", {0, 200, 400}, {3}, 700},
      {"400 ms after the previous: a new batch", {0, 400}, {1, 1}, 300},
      {"a message every 250 ms: closed at 2 s",
       {0, 250, 500, 750, 1000, 1250, 1500, 1750, 2000, 2250},
       {8, 2},
       2000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    BatchGatherer g;
    const Instant t0{};
    std::vector<size_t> sizes;
    std::optional<Instant> first_close;
    for (int ms : row.arrivals_ms) {
      Instant at = t0 + std::chrono::milliseconds(ms);
      // A message arriving exactly at the closing time belongs to the next batch, which is why the
      // one at 2000 ms is counted with 2250 ms.
      if (!g.empty() && at >= g.closes_at()) {
        if (!first_close) first_close = g.closes_at();
        sizes.push_back(g.take().size());
      }
      g.add(WatchMessage::tick(), at);
    }
    // Rows with a single batch never close it inside the loop. The time has to be read before
    // take() empties the gatherer.
    if (!first_close) first_close = g.closes_at();
    sizes.push_back(g.take().size());
    EXPECT_EQ(sizes, row.batch_sizes);
    EXPECT_EQ(*first_close - t0, std::chrono::milliseconds(row.first_closes_ms));
  }
}

// Four notices give four messages, but not one each: the create sends its two paths, the access
// sends none, the modify with the rescan flag sends the place key in place of its path, and the
// error sends a rescan too.
TEST_F(Watching, HandlersTurnNoticesIntoMessages) {
  dir.file("p/x");
  started();
  set_roots({{"r", "p"}});
  const std::string p = dir.at("p");
  ASSERT_EQ(fake->watched().size(), 1u);
  fake->raise(p, notify::Event{notify::EventKind::kCreate, {p + "/a", p + "/b"}, false});
  fake->raise(p, notify::Event{notify::EventKind::kAccess, {p + "/c"}, false});
  fake->raise(p, notify::Event{notify::EventKind::kModify, {p + "/d"}, true});
  fake->raise(p, std::unexpected(ENOENT));
  auto got = sent();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].kind, Kind::kPath);
  EXPECT_EQ(got[0].text, p + "/a");
  EXPECT_EQ(got[1].text, p + "/b");
  EXPECT_EQ(got[2].kind, Kind::kRescan);
  EXPECT_EQ(got[2].text, key_of("p"));
  EXPECT_EQ(got[3].kind, Kind::kRescan);
}

// The second root lies inside the first, so both belong to the place p and one recursive notifier
// covers them. A single change is then reported once for each root, as the changed file's folder
// relative to that root.
TEST_F(Watching, TwoRootsInOnePlaceShareANotifier) {
  dir.file("p/sub/y");
  started();
  set_roots({{"r1", "p"}, {"r2", "p/sub"}});
  auto w = fake->watched();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].folder, dir.at("p"));
  EXPECT_TRUE(w[0].recursive);
  EXPECT_TRUE(watchers->is_watched(key_of("p")));
  dir.file("p/sub/z");
  fake->raise(dir.at("p"), notify::Event{notify::EventKind::kCreate, {dir.at("p/sub/z")}, false});
  EXPECT_EQ(text_of(batch(sent())), "r1:\"sub\" r2:\"\" ");
  EXPECT_TRUE(indexed("r2", "z"));
  ASSERT_EQ(emitter.payloads("files-changed").size(), 1u);
  EXPECT_EQ(emitter.payloads("files-changed")[0],
            R"([{"rootId":"r1","rel":"sub"},{"rootId":"r2","rel":""}])");
}

// With no channel yet, rebuild returns before making a notifier and the focus message is lost
// rather than kept for later. Once ticks are handled the notifier exists, and since p was never
// missing, nothing is announced.
TEST_F(Watching, NothingBeforeStartThenTheFirstTick) {
  dir.file("p/x");
  set_roots({{"r", "p"}});
  watchers->window_focused();
  EXPECT_TRUE(fake->watched().empty());
  EXPECT_TRUE(watchers->rebuild().empty());
  started();
  EXPECT_TRUE(sent().empty());  // the focus before the start went nowhere
  EXPECT_TRUE(batch({WatchMessage::tick(), WatchMessage::tick()}).empty());
  EXPECT_EQ(fake->watched().size(), 1u);
  EXPECT_TRUE(emitter.payloads("files-changed").empty());
  EXPECT_TRUE(queued().empty());
}

// The watch fails at 0 s, which marks the place unreliable and puts off the next attempt to 300 s.
// Rescans follow their own interval of 180 s in the meantime.
TEST_F(Watching, FailedNotifierIsRetriedAfter300sAndRescannedEvery180s) {
  dir.file("p/x");
  started();
  fake->fail_watch(ENOSPC);
  set_roots({{"r", "p"}});
  const std::string key = key_of("p");
  EXPECT_FALSE(watchers->is_watched(key));
  EXPECT_TRUE(watchers->state(key)->unreliable);
  const size_t tried = fake->created();
  EXPECT_EQ(batch({WatchMessage::tick()}).size(), 0u);
  EXPECT_EQ(queued(), std::vector<std::string>{key});  // unreliable and never rescanned
  EXPECT_EQ(fake->created(), tried);                   // no new attempt before 300 s
  // Stands for a finished scan: last_rescan becomes 0 s, so 170 s is too early and 180 s is due.
  watchers->end_rescan(key);
  fake->fail_watch(std::nullopt);
  const std::pair<int, bool> steps[] = {{170, false}, {180, true}};
  for (auto [at, due] : steps) {
    clock.elapsed = std::chrono::seconds(at);
    batch({WatchMessage::tick()});
    EXPECT_EQ(queued().size(), due ? 1u : 0u) << at;
  }
  // Ends the second rescan at 180 s. The steps at 299 s and 300 s then differ only in whether a
  // notifier is attempted.
  watchers->end_rescan(key);
  clock.elapsed = 299s;
  batch({WatchMessage::tick()});
  EXPECT_EQ(fake->created(), tried);
  clock.elapsed = 300s;
  batch({WatchMessage::tick()});
  EXPECT_EQ(fake->created(), tried + 1);
  EXPECT_EQ(fake->watched().size(), 1u);
  EXPECT_FALSE(watchers->is_watched(key));  // unreliable stays
}

// The parameter is the errno value raised. The handler does not tell the values apart, so both
// must lead to the same result.
class NotifierErrors : public WatchFixture, public ::testing::WithParamInterface<int> {};

// ENOSPC: a new folder below hit the watch limit; ENOENT: the place folder itself went away.
TEST_P(NotifierErrors, MakeThePlaceUnreliable) {
  dir.file("p/x");
  started();
  set_roots({{"r", "p"}});
  const std::string key = key_of("p");
  ASSERT_TRUE(watchers->is_watched(key));
  // The handler raises the shared flag at once, and is_watched reads it directly. The state's own
  // unreliable mark follows only when rebuild runs.
  fake->raise(dir.at("p"), std::unexpected(GetParam()));
  EXPECT_FALSE(watchers->is_watched(key));
  auto messages = sent();
  messages.push_back(WatchMessage::tick());  // the next tick marks the place
  EXPECT_EQ(text_of(batch(messages)), "r:null ");
  EXPECT_TRUE(watchers->state(key)->unreliable);  // rescanned every 180 s from now on
  EXPECT_EQ(queued(), std::vector<std::string>{key});
  EXPECT_EQ(fake->watched().size(), 1u);  // the notifier stays until a rescan finds it missed changes
}
INSTANTIATE_TEST_SUITE_P(Watching, NotifierErrors, ::testing::Values(ENOSPC, ENOENT));

TEST_F(Watching, NetworkPlaceAfter120sThenEvery1800s) {
  dir.file("p/x");
  // Has to come before set_roots, because update_roots asks whether a place is on the network only
  // when it first creates the state.
  network.insert(dir.at("p"));
  started();
  set_roots({{"r", "p"}});
  const std::string key = key_of("p");
  EXPECT_TRUE(watchers->state(key)->network);
  // Watching starts at 0 s, so 119 s is too early and 120 s is due. The rescan ends at 120 s,
  // which makes 1919 s only 1799 s later and 1920 s the full 1800 s.
  const std::pair<int, bool> steps[] = {{119, false}, {120, true}, {1919, false}, {1920, true}};
  for (auto [at, due] : steps) {
    clock.elapsed = std::chrono::seconds(at);
    batch({WatchMessage::tick()});
    EXPECT_EQ(queued().size(), due ? 1u : 0u) << at;
    if (due) watchers->end_rescan(key);
  }
}

TEST_F(Watching, FocusRescansOncePerTwoMinutesAndNeverTwiceInFlight) {
  dir.file("p/x");
  dir.file("q/x");
  started();
  set_roots({{"r", "p"}, {"s", "q"}});
  EXPECT_EQ(queued().size(), 0u);
  batch({WatchMessage::focus()});
  // Neither place has ever been rescanned, so the first focus makes both due whatever the time.
  EXPECT_EQ(queued(), (std::vector<std::string>{key_of("p"), key_of("q")}));
  watchers->end_rescan(key_of("p"));  // q's rescan is still running
  clock.elapsed = 60s;
  batch({WatchMessage::focus(), WatchMessage::focus()});
  EXPECT_TRUE(queued().empty());
  // Both places are now 180 s past their last rescan, more than the two minutes. Only p is queued,
  // because begin_rescan refuses q while its first rescan has not ended.
  clock.elapsed = 180s;
  batch({WatchMessage::focus()});
  EXPECT_EQ(queued(), std::vector<std::string>{key_of("p")});
}

// Nothing below the test folder exists at first, so a non-recursive notifier on that folder stands
// in for the place.
TEST_F(Watching, MissingRootFolderComesBackWithinOneBatch) {
  started();
  set_roots({{"r1", "gone/deeper"}, {"r2", "gone/deeper/inner"}});
  auto w = fake->watched();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].folder, dir.path);  // the nearest existing ancestor, its entries only
  EXPECT_FALSE(w[0].recursive);
  EXPECT_FALSE(watchers->is_watched(key_of("gone/deeper")));
  dir.file("gone/deeper/inner/made.txt");
  // The notice names only the top folder, and the handler passes on just a tick. Rebuild then
  // finds the whole path present, swaps the parent notifier for a recursive one and reports the
  // place, so both roots are announced as wholes.
  fake->raise(dir.path, notify::Event{notify::EventKind::kCreate, {dir.at("gone")}, false});
  auto messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, Kind::kTick);
  EXPECT_EQ(text_of(batch(messages)), "r1:null r2:null ");
  w = fake->watched();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].folder, dir.at("gone/deeper"));
  EXPECT_TRUE(w[0].recursive);
  EXPECT_TRUE(indexed("r2", "made.txt"));  // the place was scanned as a whole
}

TEST_F(Watching, FolderMadeByTheProgramGetsItsNotifierWithoutAnnouncement) {
  started();
  auto list = set_roots({{"r", "later"}});
  std::filesystem::create_directories(dir.at("later"));
  // The rebuild inside update_roots makes the notifier and its list of returned places is
  // discarded. The next tick finds nothing newly returned and so announces nothing.
  watchers->update_roots(list);  // what files_mkdirp does after creating it
  ASSERT_EQ(fake->watched().size(), 1u);
  EXPECT_TRUE(fake->watched()[0].recursive);
  EXPECT_TRUE(batch({WatchMessage::tick()}).empty());
}

TEST_F(Watching, OverflowScansEveryPlaceAndAnnouncesOnlyWholeRoots) {
  dir.file("p/x");
  dir.file("q/x");
  started();
  set_roots({{"r", "p"}, {"s", "q"}});
  // No notice names this file, so it can be indexed only if the overflow leads to a full scan.
  dir.file("p/deep/er/unseen.txt");
  fake->raise(dir.at("p"), notify::Event{notify::EventKind::kCreate, {dir.at("p/x")}, false});
  fake->overflow();
  // The path message for p/x adds no entry of its own, as the whole of r is already announced.
  EXPECT_EQ(text_of(batch(sent())), "r:null s:null ");
  EXPECT_TRUE(indexed("r", "deep/er/unseen.txt"));
}

TEST_F(Watching, UpdateRootsDropsWhatBelongsToVanishedPlaces) {
  dir.file("p/x");
  dir.file("q/x");
  started();
  set_roots({{"r", "p"}, {"s", "q"}, {"t", "missing"}});
  // The missing place is watched through its parent folder. Dropping the roots must remove that
  // notifier as well as p's, along with both states.
  EXPECT_EQ(fake->watched().size(), 3u);  // two places and one parent notifier
  set_roots({{"s", "q"}});
  auto w = fake->watched();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].folder, dir.at("q"));
  EXPECT_FALSE(watchers->state(key_of("p")));
  EXPECT_FALSE(watchers->state(key_of("missing")));
}

// Threads of this process, less the index's scan threads (they end on their own, a moment after
// the index stops waiting for them).
size_t thread_count() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::ifstream(e.path() / "comm") >> name;
    n += !name.empty() && name != "tolvenar-index";  // empty: ended while we looked
  }
  return n;
}

TEST_F(Watching, StartedThreadsHandleABatchAndAreGoneAfterShutdown) {
  dir.file("p/x");
  set_roots({{"r", "p"}});
  // Counted before the start, so that the three threads can be seen to appear and, once the inner
  // block ends and destroys `threads`, to be gone.
  const size_t before = thread_count();
  auto emitter_ptr = std::make_shared<testing::RecordingEmitter>();
  {
    auto threads = start(watchers, index, emitter_ptr);
    ASSERT_TRUE(threads);
    EXPECT_EQ(thread_count(), before + 3);
    watchers->window_focused();  // reaches the batch thread, which queues a rescan
    // Waits up to 2 s (200 times 10 ms) for another thread to act. The time appears as soon as
    // begin_rescan claims the place, so the scan need not have finished.
    for (int i = 0; i < 200 && !watchers->state(key_of("p"))->last_rescan; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(watchers->state(key_of("p"))->last_rescan);
  }
  EXPECT_EQ(thread_count(), before);
  watchers->window_focused();  // no channel any more: nothing happens
}

}  // namespace
}  // namespace tolvenar::watch
