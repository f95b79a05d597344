/*
 * Exercises the checksum, the polling watcher and the callback router against real files and
 * threads. The watcher tests replace a file in a temporary folder, poll every 5 ms and learn of
 * broadcasts through `Calls`, which the callback thread updates under a mutex. The router tests
 * need no file: they call `broadcast` directly and wait for its answer.
 */
#include "skarnel/directory/watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "skarnel/common/log.h"

namespace skarnel::directory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes beside the target and renames over it, so a poll sees either the old or the new content,
// never half of it. The temporary stream is destroyed, and thereby flushed and closed, at the end
// of its statement, before the rename.
void write_file(const fs::path& p, std::string_view text) {
  fs::path tmp = p;
  tmp += ".new";
  std::ofstream(tmp, std::ios::binary) << text;
  fs::rename(tmp, p);
}

// Counts calls and lets a test wait for the next one.
struct Calls {
  std::mutex mu;
  std::condition_variable cv;
  int n = 0;
  void hit() {
    std::lock_guard l(mu);
    ++n;
    cv.notify_all();
  }
  // `target` is a total since construction, not a number of further calls, so a hit that came
  // before the wait still counts. Returns false when the limit passes first.
  bool wait_for(int target, std::chrono::milliseconds limit = 5s) {
    std::unique_lock l(mu);
    return cv.wait_for(l, limit, [&] { return n >= target; });
  }
  int count() {
    std::lock_guard l(mu);
    return n;
  }
};

struct WatchFolder {
  WatchFolder() {
    std::string tmpl = (fs::temp_directory_path() / "skarnel-watch-XXXXXX").string();
    // `mkdtemp` replaces the X characters inside `tmpl` itself, hence the writable buffer.
    path = ::mkdtemp(tmpl.data());
  }
  ~WatchFolder() { fs::remove_all(path); }
  fs::path path;
};

TEST(MetaFileChecksum, IgnoresLineEndsAndEmptyLines) {
  WatchFolder t;
  const fs::path p = t.path / "meta.json";
  write_file(p, "{\n  \"a\": 1\n}\n");
  const uint32_t lf = *meta_file_checksum(p.string());
  write_file(p, "{\r\n  \"a\": 1\r\n}");
  EXPECT_EQ(*meta_file_checksum(p.string()), lf);
  write_file(p, "{\n\n  \"a\": 1\n}\n\n");
  EXPECT_EQ(*meta_file_checksum(p.string()), lf);
  write_file(p, "{\n  \"a\": 2\n}\n");
  EXPECT_NE(*meta_file_checksum(p.string()), lf);
  // The byte 0xff cannot occur in UTF-8.
  write_file(p, "\xff\n");
  EXPECT_EQ(meta_file_checksum(p.string()).error().kind, IoErrorKind::InvalidData);
}

TEST(FileWatcher, FirstPollBroadcastsAndOnlyRealChangesAfter) {
  WatchFolder t;
  const fs::path p = t.path / "meta.json";
  write_file(p, "{\n}\n");
  FileWatcher watcher(p.string(), 5ms);
  Calls calls;
  auto sub = watcher.watch([&] { calls.hit(); });
  ASSERT_TRUE(calls.wait_for(1));
  write_file(p, "{\r\n}");  // line ends only
  // Leaves room for several 5 ms polls. Old and new text both feed the bytes "{}" to the checksum,
  // so the count must stay at 1.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(calls.count(), 1);
  write_file(p, "{\n\"x\": 1}\n");
  ASSERT_TRUE(calls.wait_for(2));
  watcher.stop();
}

TEST(FileWatcher, DroppedSubscriptionIsNotCalledAgain) {
  WatchFolder t;
  const fs::path p = t.path / "meta.json";
  write_file(p, "1");
  FileWatcher watcher(p.string(), 5ms);
  Calls kept, dropped;
  auto sub_kept = watcher.watch([&] { kept.hit(); });
  // Held by pointer so the subscription can be ended in mid-test while its `Calls` object lives
  // on.
  auto sub_dropped = std::make_unique<WatchSubscription>(watcher.watch([&] { dropped.hit(); }));
  // The first poll may come between the two subscriptions; a change reaches both.
  write_file(p, "2");
  ASSERT_TRUE(kept.wait_for(1));
  ASSERT_TRUE(dropped.wait_for(1));
  sub_dropped.reset();
  const int seen = dropped.count();
  const int before = kept.count();
  write_file(p, "3");
  // The kept callback proves that a further broadcast ran; without it, an unchanged count for the
  // dropped one could just mean that nothing was polled.
  ASSERT_TRUE(kept.wait_for(before + 1));
  EXPECT_EQ(dropped.count(), seen);
  watcher.stop();
}

TEST(FileWatcher, MissingFileWarnsAndBroadcastsOnceItExists) {
  WatchFolder t;
  const fs::path p = t.path / "meta.json";
  // Shared: the watcher thread may still be logging when the test ends.
  auto warnings = std::make_shared<std::atomic<int>>(0);
  set_log_sink([warnings](LogLevel level, std::string_view, std::string_view message) {
    if (level == LogLevel::Warn && message.starts_with("Failed to open meta file ")) ++*warnings;
  });
  FileWatcher watcher(p.string(), 5ms);
  Calls calls;
  auto sub = watcher.watch([&] { calls.hit(); });
  while (*warnings < 2) std::this_thread::sleep_for(1ms);
  // A second warning means the first failed poll went through its whole round without
  // broadcasting.
  EXPECT_EQ(calls.count(), 0);
  write_file(p, "x");
  ASSERT_TRUE(calls.wait_for(1));
  watcher.stop();
  set_log_sink(nullptr);
}

TEST(WatchEventRouter, EmptyBroadcastAnswersAtOnce) {
  WatchEventRouter router;
  EXPECT_TRUE(router.broadcast().wait());
  {
    // The subscription dies with the block but leaves an expired entry in the router, which the
    // next broadcast must discard and still answer with success.
    auto sub = router.subscribe([] {});
  }
  EXPECT_TRUE(router.broadcast().wait());
}

TEST(WatchEventRouter, ThrowingCallbackStopsTheRestAndFailsTheWait) {
  WatchEventRouter router;
  int after = 0;
  auto a = router.subscribe([] { throw std::runtime_error("boom"); });
  auto b = router.subscribe([&] { ++after; });
  auto r = router.broadcast().wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "System error.'One of the callback panicked.'");
  // `b` was subscribed after the throwing callback, so it is the one skipped.
  EXPECT_EQ(after, 0);
}

TEST(WatchEventRouter, CallbackMaySubscribeWithoutDeadlock) {
  WatchEventRouter router;
  std::vector<WatchSubscription> more;
  // The new callback joins the list after this broadcast took its copy, so it is not run now.
  // `more` owns the subscription, and `wait` orders the callback's write before the size is read.
  auto a = router.subscribe([&] { more.push_back(router.subscribe([] {})); });
  EXPECT_TRUE(router.broadcast().wait());
  EXPECT_EQ(more.size(), 1u);
}

}  // namespace
}  // namespace skarnel::directory
