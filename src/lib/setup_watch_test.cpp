// The file watchers as set up for the app: real inotify on a temporary folder, changes made by
// other processes, events as the page would receive them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "index/file_index.h"
#include "lib/setup.h"
#include "lib/test_app.h"
#include "platform/shell/fake_shell.h"
#include "watch/watch.h"

namespace tolvenar::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Stands in for the page: it keeps each "files-changed" payload with its arrival time and lets
// other events pass with true. The lock and the condition let emit() run on another thread than
// the test that waits in next().
class Changes : public Emitter {
 public:
  bool emit(std::string_view event, std::string payload) override {
    if (event != "files-changed") return true;
    std::lock_guard lock(mu_);
    seen_.push_back({Clock::now(), std::move(payload)});
    cv_.notify_all();
    return true;
  }
  // The next "files-changed" payload not yet taken, waiting at most `limit`.
  std::optional<std::pair<Clock::time_point, std::string>> next(std::chrono::milliseconds limit = 10s) {
    // The predicate is checked before the first wait, so an event that came in before this call is
    // returned at once. Payloads are handed out in order of arrival, one for each call.
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return taken_ < seen_.size(); })) return std::nullopt;
    return seen_[taken_++];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<Clock::time_point, std::string>> seen_;  // guarded by mu_
  // Index of the next entry to hand out; entries stay in seen_, so taken_ < seen_.size() means one
  // is waiting.
  size_t taken_ = 0;                                             // guarded by mu_
};

// Runs a command line in another process, as another program changing the disk would.
void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

class WatchedApp : public testing::HeadlessAppTest {
 protected:
  // SetUp() of the base calls this right before setup(), so the emitter is in place for events
  // sent from the very start.
  void before_setup() override { app_.emitter = changes_; }
  void TearDown() override {
    // Scans still running need the temporary folder, which the base class deletes next; so wait
    // first.
    app_.states.get<index::FileIndex>()->wait_scans();
    HeadlessAppTest::TearDown();
  }
  std::string at(const std::string& rel) const { return (dir_ / rel).string(); }
  // Registers (id, path below the temporary folder) pairs as the roots and returns once their
  // scans are done, so a finds() right after it sees the filled index. Ids and paths go into the
  // JSON unescaped and must hold no quotes or backslashes.
  void set_roots(const std::vector<std::pair<std::string, std::string>>& roots) {
    std::string list;
    for (const auto& [id, rel] : roots)
      list += std::string(list.empty() ? "" : ",") + R"({"id":")" + id + R"(","path":")" + at(rel) + R"("})";
    std::string r = call(R"({"name":"files_set_roots","body":{"roots":[)" + list + "]}}");
    ASSERT_EQ(r.rfind("ok [", 0), 0u) << r;
    app_.states.get<index::FileIndex>()->wait_scans();
  }
  // True when a hit has exactly this "rel": the quotes on both sides keep "x/f.txt" from matching
  // "inner/x/f.txt".
  bool finds(const std::string& query, const std::string& rel) {
    std::string r = call(R"({"name":"files_index_search","body":{"query":")" + query + R"("}})");
    return r.find(R"("rel":")" + rel + "\"") != std::string::npos;
  }
  bool watched(const std::string& rel) { return app_.states.get<watch::Watchers>()->is_watched(at(rel)); }

  std::shared_ptr<Changes> changes_ = std::make_shared<Changes>();
};

TEST_F(WatchedApp, AFileMadeByAnotherProgramIsAnnouncedAndFound) {
  fs::create_directories(at("root/a/c"));
  set_roots({{"r", "root"}});
  ASSERT_TRUE(watched("root"));
  auto made = Clock::now();
  sh("echo x > '" + at("root/a/neuedatei.txt") + "'");
  auto got = changes_->next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->second, R"([{"rootId":"r","rel":"a"}])");
  EXPECT_GE(got->first - made, 300ms);  // the quiet period of the batch
  EXPECT_TRUE(finds("neuedatei", "a/neuedatei.txt"));

  sh("mv '" + at("root/a") + "' '" + at("root/b") + "'");
  got = changes_->next();
  ASSERT_TRUE(got);
  // A rename changes the entries of the parent folder. Here that is the root itself, whose rel is
  // the empty string.
  EXPECT_EQ(got->second, R"([{"rootId":"r","rel":""}])");
  sh("echo x > '" + at("root/b/c/unten.txt") + "'");
  got = changes_->next();
  ASSERT_TRUE(got);
  // The subfolder c was moved along with its parent and must still be watched, now reported under
  // its new path b/c.
  EXPECT_EQ(got->second, R"([{"rootId":"r","rel":"b/c"}])");
  EXPECT_TRUE(finds("unten", "b/c/unten.txt"));
  // Each change gave one announcement; a second one for any of them would still be waiting here.
  EXPECT_FALSE(changes_->next(500ms));
}

TEST_F(WatchedApp, AMissingRootFolderMadeByAnotherProgramIsScannedAndAnnounced) {
  fs::create_directories(at("base"));
  // Neither folder exists yet and r2 lies inside r1, so a single mkdir -p brings both roots into
  // being.
  set_roots({{"r1", "base/missing/deep"}, {"r2", "base/missing/deep/inner"}});
  EXPECT_FALSE(watched("base/missing/deep"));
  sh("mkdir -p '" + at("base/missing/deep/inner/x") + "' && echo x > '" +
     at("base/missing/deep/inner/x/f.txt") + "'");
  auto got = changes_->next();
  ASSERT_TRUE(got);
  // A root that has just appeared is announced with rel null, unlike the empty rel of a change
  // directly in a root, and both roots come in one payload.
  EXPECT_EQ(got->second, R"([{"rootId":"r1","rel":null},{"rootId":"r2","rel":null}])");
  EXPECT_TRUE(watched("base/missing/deep"));
  app_.states.get<index::FileIndex>()->wait_scans();
  // Relative to r1 the file would be inner/x/f.txt, so this hit proves that r2 has an index of its
  // own.
  EXPECT_TRUE(finds("f.txt", "x/f.txt"));
}

TEST_F(WatchedApp, ARootFolderMadeByTheProgramIsWatchedAtOnceWithoutAnnouncement) {
  fs::create_directories(at("base"));
  set_roots({{"r", "base/later"}});
  EXPECT_EQ(call(R"({"name":"files_mkdirp","body":{"path":")" + at("base/later") + R"("}})"), "ok null");
  EXPECT_TRUE(watched("base/later"));
  // One second is well beyond the 300 ms quiet period, so a batch started by the app's own mkdir
  // would have arrived by now.
  EXPECT_FALSE(changes_->next(1s));
}

TEST_F(WatchedApp, TheMainWindowsFocusRescansThePlaces) {
  fs::create_directories(at("root"));
  set_roots({{"r", "root"}});
  shell::FakeShell fake;
  fake.add_window("main");
  app_.shell = &fake;
  install_main_window_events(app_);
  auto watchers = app_.states.get<watch::Watchers>();
  EXPECT_FALSE(watchers->state(at("root"))->last_rescan);
  fake.raise_window_event("main", shell::WindowEvent::kDestroyed);
  fake.raise_window_event("main", shell::WindowEvent::kFocusGained);
  // The rescan does not run inside raise_window_event, so poll for it: 500 rounds of 10 ms, about
  // 5 s at most.
  for (int i = 0; i < 500 && !watchers->state(at("root"))->last_rescan; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(watchers->state(at("root"))->last_rescan);
  // fake is a local and dies before the fixture's app_, which must not keep a pointer to it.
  app_.shell = nullptr;
}

TEST_F(WatchedApp, FilesScanAnswersFromTheIndexOnlyForAWatchedPlace) {
  fs::create_directories(at("root/sub"));
  set_roots({{"r", "root"}});
  // A file the index cannot know yet: the disk walk would list it, the index does not.
  fs::path hidden = at("root/sub/late.txt");
  auto watchers = app_.states.get<watch::Watchers>();
  ASSERT_TRUE(watchers->is_watched(at("root")));
  auto& w = *watchers;
  std::ofstream(hidden) << "x";
  // Asked right after the write, inside the quiet period of the watcher, so the index has not
  // taken the file in. Its absence from the reply shows that no disk walk was made.
  std::string from_index = call(R"({"name":"files_scan","body":{"root":")" + at("root") + R"("}})");
  EXPECT_EQ(from_index.find("late.txt"), std::string::npos) << from_index;
  w.missed_changes(at("root"));  // unreliable from now on: the disk answers
  std::string from_disk = call(R"({"name":"files_scan","body":{"root":")" + at("root") + R"("}})");
  EXPECT_NE(from_disk.find("late.txt"), std::string::npos) << from_disk;
}

// A folder replaced by another of the same name is read anew, whoever replaced it.
TEST_F(WatchedApp, AFolderReplacedByAnotherOfTheSameNameShowsItsOwnFiles) {
  // root -> who replaces root/Angebote with root/Angebote-neu
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> ways = {
      {"by-app",
       [&](const std::string& root) {
         // One batch, run in order: the old folder has to be gone before the move can take its
         // name.
         std::string r =
             call(R"({"name":"files_apply","body":{"ops":[{"op":"trash","id":"t","path":")" +
                  at(root + "/Angebote") + R"(","members":[],"confirmed":true,"permanent":true},)" +
                  R"({"op":"move","from":")" + at(root + "/Angebote-neu") + R"(","to":")" +
                  at(root + "/Angebote") + R"("}]}})");
         ASSERT_EQ(r, R"(ok [{"ok":true},{"ok":true}])");
       }},
      {"by-other-program",
       [&](const std::string& root) {
         // The old folder goes to a name beside the root, outside the watched tree; the && makes
         // the second move wait for the first to succeed.
         sh("mv '" + at(root + "/Angebote") + "' '" + at(root + "-weg") + "' && mv '" +
            at(root + "/Angebote-neu") + "' '" + at(root + "/Angebote") + "'");
       }},
  };
  for (const auto& [root, replace] : ways) {
    SCOPED_TRACE(root);
    fs::create_directories(at(root + "/Angebote/alt"));
    std::ofstream(at(root + "/Angebote/alt/altedatei.txt")) << "x";
    // The index tells folders apart by birth time in whole milliseconds.
    std::this_thread::sleep_for(5ms);
    fs::create_directories(at(root + "/Angebote-neu/neu"));
    std::ofstream(at(root + "/Angebote-neu/neu/neuedatei.txt")) << "x";
    set_roots({{"r", root}});
    ASSERT_TRUE(watched(root));
    ASSERT_TRUE(finds("altedatei", "Angebote/alt/altedatei.txt"));
    // Each pass takes one announcement, and the loop ends after a full second without one. The
    // replacement below must then be noticed by itself and cannot profit from a rescan already
    // under way.
    while (changes_->next(1s)) {
    }  // the first rescan after registration has run
    replace(root);
    bool fresh = false;
    // Both conditions must hold in the same round: the new file is found and the old one is gone.
    // Finding only the new one would also fit an index that mixed the two folders. The limit is
    // about 5 s.
    for (int i = 0; i < 500 && !fresh; ++i) {
      fresh = finds("neuedatei", "Angebote/neu/neuedatei.txt") &&
              !finds("altedatei", "Angebote/alt/altedatei.txt");
      if (!fresh) std::this_thread::sleep_for(10ms);
    }
    // The query "datei" is part of both file names, so a failure prints whichever of the two the
    // index still holds.
    EXPECT_TRUE(fresh) << call(R"({"name":"files_index_search","body":{"query":"datei"}})");
  }
}

}  // namespace
}  // namespace tolvenar::lib
