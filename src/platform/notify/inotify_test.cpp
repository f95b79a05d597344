/*
 * Drives the inotify notifiers with real files in temporary folders, and the fake notifiers by
 * hand. Handlers run on the backend's reader thread, so a recorder gathers the notices under a
 * lock and the tests wait on it with a time limit. To show that something is not reported, a test
 * makes a later marker file, waits for it, and then searches all that came before. Notifiers are
 * declared after their recorders and so are destroyed first, as the handlers point into the
 * recorder.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/notify/fake_notify.h"
#include "platform/notify/notify.h"

namespace tolvenar::platform::notify {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/tv-notify-XXXXXX";
    path = fs::path(mkdtemp(tmpl)).string();
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

// On a new file this causes three events: create, modify, and close after writing.
void touch(const std::string& p) { std::ofstream(p) << "x"; }

// Collects what a handler receives; waits with a hard limit so a missing event fails, not hangs.
class Recorder {
 public:
  // The handler keeps a bare pointer to this recorder, which must therefore outlive the notifier
  // that calls it.
  Handler handler() {
    return [this](const Notice& n) {
      std::lock_guard lock(mu_);
      notices_.push_back(n);
      cv_.notify_all();
    };
  }
  bool saw_path(const std::string& p, std::chrono::milliseconds limit = 5s) {
    return wait(limit, [&](const Notice& n) {
      return n && std::find(n->paths.begin(), n->paths.end(), p) != n->paths.end();
    });
  }
  // A Notice holds either an event or an error number; only the second kind can match here.
  bool saw_error(int err, std::chrono::milliseconds limit = 5s) {
    return wait(limit, [&](const Notice& n) { return !n && n.error() == err; });
  }
  bool saw_rescan(std::chrono::milliseconds limit = 5s) {
    return wait(limit, [&](const Notice& n) { return n && n->rescan; });
  }
  // Flattens the events' paths in order of arrival and keeps repeats, so a test can count how
  // often a path was reported.
  std::vector<std::string> paths() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& n : notices_)
      if (n) out.insert(out.end(), n->paths.begin(), n->paths.end());
    return out;
  }
  size_t count() {
    std::lock_guard lock(mu_);
    return notices_.size();
  }

 private:
  // Searches the whole history, so a notice that arrived before the call counts too. The check
  // runs under the lock before the first sleep, so no wake-up can be missed.
  template <class P>
  bool wait(std::chrono::milliseconds limit, P pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return std::any_of(notices_.begin(), notices_.end(), pred); });
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Notice> notices_;
};

size_t thread_count() {
  size_t n = 0;
  // Linux lists one entry per thread of the process in this folder.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(Inotify, RecursiveWatchFollowsNewFoldersAndNeverLinks) {
  TempDir d, other;
  fs::create_directories(d.path + "/a/b");
  // The link sits inside the watched tree but leads out of it; following it would report z.txt
  // below.
  fs::create_directory_symlink(other.path, d.path + "/a/link");
  Recorder rec;
  auto factory = inotify_notifiers();
  auto n = factory->create(rec.handler());
  ASSERT_TRUE(n);
  ASSERT_TRUE((*n)->watch(d.path, true));

  touch(d.path + "/a/b/x.txt");
  EXPECT_TRUE(rec.saw_path(d.path + "/a/b/x.txt"));
  fs::create_directories(d.path + "/a/new/deeper");
  EXPECT_TRUE(rec.saw_path(d.path + "/a/new"));
  // The new folder is watched before it is listed: a file made right after it shows up.
  std::this_thread::sleep_for(100ms);
  touch(d.path + "/a/new/deeper/y.txt");
  EXPECT_TRUE(rec.saw_path(d.path + "/a/new/deeper/y.txt"));
  // Nothing can be waited for here, as no notice should come; the marker made next closes the
  // window.
  touch(other.path + "/z.txt");
  std::ifstream(d.path + "/a/b/x.txt").get();  // reading is no change
  touch(d.path + "/a/b/marker");
  // Events come in the order they were queued, so a notice for z.txt would have arrived by now.
  ASSERT_TRUE(rec.saw_path(d.path + "/a/b/marker"));
  for (const auto& p : rec.paths()) EXPECT_EQ(p.find("z.txt"), std::string::npos) << p;
  auto paths = rec.paths();
  // x.txt lies in a folder watched from the start, so no listing adds a copy, and the read above
  // would show up as a fourth entry.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), d.path + "/a/b/x.txt"), 3);  // create, modify, close
}

// A folder filled before its watch exists (made and filled at once, or moved in filled) tells of
// everything in it and below it, or the index never reads those entries.
TEST(Inotify, EntriesOfANewFolderMadeBeforeItsWatchAreReported) {
  for (const bool moved_in : {false, true}) {
    SCOPED_TRACE(moved_in ? "moved in" : "made in place");
    TempDir d, outside;
    Recorder rec;
    auto factory = inotify_notifiers();
    auto n = factory->create(rec.handler());
    ASSERT_TRUE(n);
    ASSERT_TRUE((*n)->watch(d.path, true));
    // In the second pass the folder is filled outside the tree, so the rename is the only event
    // the watch gets, and every name must come from listing the folder.
    const std::string where = moved_in ? outside.path + "/Gross" : d.path + "/Gross";
    std::vector<std::string> names;
    fs::create_directory(where);
    for (int i = 0; i < 300; ++i) names.push_back("Plan " + std::to_string(i) + ".txt");
    for (int i = 0; i < 30; ++i) names.push_back("Unter/Tief/" + std::to_string(i) + ".txt");
    // The folders must exist before the loop below, since opening a file for writing does not
    // create its parents.
    fs::create_directories(where + "/Unter/Tief");
    for (const auto& name : names) touch(where + "/" + name);
    if (moved_in) fs::rename(where, d.path + "/Gross");
    std::vector<std::string> missing;
    // The entries may arrive spread over several notices, so the full history is checked again
    // every 50 ms, for up to 10 s.
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      auto seen = rec.paths();
      std::sort(seen.begin(), seen.end());
      // Built anew each round, so after the loop it holds what the last look still lacked.
      missing.clear();
      for (const auto& name : names)
        if (!std::binary_search(seen.begin(), seen.end(), d.path + "/Gross/" + name)) missing.push_back(name);
      if (missing.empty()) break;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(missing.size(), 0u) << (missing.empty() ? "" : missing.front());
  }
}

TEST(Inotify, PathsBelowARenamedFolderAreTheNewOnes) {
  TempDir d;
  fs::create_directories(d.path + "/root/a/c");
  // This folder lies beside the watched "root", so a move into it leaves the tree.
  fs::create_directories(d.path + "/away");
  Recorder rec;
  auto factory = inotify_notifiers();
  auto n = factory->create(rec.handler());
  ASSERT_TRUE(n);
  ASSERT_TRUE((*n)->watch(d.path + "/root", true));
  // The kernel reports this as two events with one cookie, by which the backend hangs the existing
  // node under its new name instead of dropping it.
  fs::rename(d.path + "/root/a", d.path + "/root/b");
  ASSERT_TRUE(rec.saw_path(d.path + "/root/b"));
  // The watch on c was set while its parent was called a; the path comes out right because it is
  // put together from the current names.
  touch(d.path + "/root/b/c/x.txt");
  EXPECT_TRUE(rec.saw_path(d.path + "/root/b/c/x.txt"));
  // Moved out of the tree: nothing below it is reported any more.
  fs::rename(d.path + "/root/b", d.path + "/away/b");
  ASSERT_TRUE(rec.saw_path(d.path + "/root/b"));
  touch(d.path + "/away/b/c/gone.txt");
  // Queued after any event for gone.txt, so its arrival ends the wait for something that should
  // not come.
  touch(d.path + "/root/marker");
  ASSERT_TRUE(rec.saw_path(d.path + "/root/marker"));
  for (const auto& p : rec.paths()) EXPECT_EQ(p.find("gone.txt"), std::string::npos) << p;
}

TEST(Inotify, DirectEntriesOnlyWhenNotRecursive) {
  TempDir d;
  fs::create_directories(d.path + "/sub");
  Recorder rec;
  auto n = inotify_notifiers()->create(rec.handler());
  ASSERT_TRUE(n);
  ASSERT_TRUE((*n)->watch(d.path, false));
  touch(d.path + "/sub/deep.txt");
  // The new folder itself is a direct entry and is reported, but without recursion it gets no
  // watch, so inner.txt must stay unseen.
  fs::create_directory(d.path + "/made");
  ASSERT_TRUE(rec.saw_path(d.path + "/made"));
  touch(d.path + "/made/inner.txt");
  touch(d.path + "/top.txt");
  ASSERT_TRUE(rec.saw_path(d.path + "/top.txt"));
  for (const auto& p : rec.paths()) {
    EXPECT_EQ(p.find("deep.txt"), std::string::npos);
    EXPECT_EQ(p.find("inner.txt"), std::string::npos);
  }
}

TEST(Inotify, TwoNotifiersOnOneFolderKeepEachOthersWatch) {
  TempDir d;
  Recorder a, b;
  // Both notifiers must come from one factory: only within a single inotify instance does the same
  // folder yield the same watch descriptor.
  auto factory = inotify_notifiers();
  auto na = factory->create(a.handler());
  auto nb = factory->create(b.handler());
  ASSERT_TRUE(na && nb);
  ASSERT_TRUE((*na)->watch(d.path, true));
  ASSERT_TRUE((*nb)->watch(d.path, false));
  // The arrow reaches the unique_ptr inside the expected, so this destroys the notifier. It gives
  // up its hold on the descriptor, while the watch lasts because the other one still holds it.
  na->reset();
  touch(d.path + "/x");
  EXPECT_TRUE(b.saw_path(d.path + "/x"));
  EXPECT_EQ(a.count(), 0u);
}

TEST(Inotify, ErrorsOfTheWatchedFolder) {
  TempDir d;
  Recorder rec;
  auto n = inotify_notifiers()->create(rec.handler());
  ASSERT_TRUE(n);
  auto missing = (*n)->watch(d.path + "/missing", true);
  ASSERT_FALSE(missing);
  // A failure on the watched folder itself is returned to the caller; for a folder below it, one
  // that vanished would merely be skipped.
  EXPECT_EQ(missing.error(), ENOENT);
  fs::create_directory(d.path + "/place");
  ASSERT_TRUE((*n)->watch(d.path + "/place", true));
  fs::remove(d.path + "/place");
  // Once the folder is gone the kernel ends the watch, and the backend turns that into this error
  // for a watched folder.
  EXPECT_TRUE(rec.saw_error(ENOENT));
}

TEST(Inotify, LostEventsAskForARescan) {
  TempDir d;
  std::mutex gate;
  // Taken before the notifier exists, so that even the first handler call has to wait.
  std::unique_lock hold(gate);
  Recorder rec;
  auto record = rec.handler();
  // The first call blocks the reader until the queue has overflowed.
  auto n = inotify_notifiers()->create([&](const Notice& notice) {
    std::lock_guard wait(gate);
    record(notice);
  });
  ASSERT_TRUE(n);
  ASSERT_TRUE((*n)->watch(d.path, true));
  touch(d.path + "/first");
  // Gives the reader time to fetch the first event and block in the handler; from then on nothing
  // empties the queue.
  std::this_thread::sleep_for(200ms);
  // Stays at this value if the file below cannot be opened.
  int limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  // Each new file causes three events, so half the limit in files is more than enough: for 16384
  // that is 8292 files and 24876 events.
  for (int i = 0; i < limit / 2 + 100; ++i) touch(d.path + "/f" + std::to_string(i));
  // The reader goes on, works through the full queue and meets the overflow mark at its end.
  hold.unlock();
  EXPECT_TRUE(rec.saw_rescan(20s));
}

TEST(Inotify, NoHandlerCallAfterDropAndTheReaderEnds) {
  // Counted before the factory exists; no earlier backend may still be alive, or its reader would
  // be included.
  const size_t before = thread_count();
  {
    TempDir d;
    Recorder rec;
    auto factory = inotify_notifiers();
    auto n = factory->create(rec.handler());
    ASSERT_TRUE(n);
    ASSERT_TRUE((*n)->watch(d.path, true));
    touch(d.path + "/x");
    ASSERT_TRUE(rec.saw_path(d.path + "/x"));
    n->reset();
    // Dropping takes the lock under which handlers run, so a call in progress has finished and
    // this count is final.
    size_t seen = rec.count();
    touch(d.path + "/y");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rec.count(), seen);
  }
  // The block's end released the last owner of the backend, whose destructor wakes the reader and
  // joins it.
  EXPECT_EQ(thread_count(), before);
}

TEST(FakeNotifiers, RaisesToTheWatchersOfAFolderAndFailsOnRequest) {
  // The factory hands out shared pointers to itself, so it has to be made as one.
  auto fake = std::make_shared<FakeNotifiers>();
  Recorder rec;
  auto n = fake->create(rec.handler());
  ASSERT_TRUE(n);
  ASSERT_TRUE((*n)->watch("/p", true));
  EXPECT_TRUE(fake->raise("/p", Event{EventKind::kCreate, {"/p/x"}, false}));
  EXPECT_FALSE(fake->raise("/q", Event{}));
  EXPECT_EQ(rec.paths(), std::vector<std::string>{"/p/x"});
  fake->fail_watch(ENOSPC);
  EXPECT_EQ((*n)->watch("/r", true).error(), ENOSPC);
  fake->fail_create(EMFILE);
  // The failed attempt is not counted, which is why the total below stays at 1.
  EXPECT_EQ(fake->create(rec.handler()).error(), EMFILE);
  n->reset();
  // The dropped notifier took its entry along, and with it the watch on "/p".
  EXPECT_TRUE(fake->watched().empty());
  EXPECT_EQ(fake->created(), 1u);
}

}  // namespace
}  // namespace tolvenar::platform::notify
