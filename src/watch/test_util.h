// Helpers of the watcher tests: a clock moved by hand, an emitter that records, a temporary
// folder, and watchers on fake notifiers beside a real file index.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "fsops/roots.h"
#include "index/file_index.h"
#include "platform/notify/fake_notify.h"
#include "watch/watch.h"

namespace tolvenar::watch::testing {

// Holds two independent times: advance moves the steady clock, while unix_ms is set directly.
// Neither moves by itself.
class ManualClock : public Clock {
 public:
  int64_t now_unix_ms() const override { return unix_ms; }
  // Starts an hour past the epoch, so a reading at elapsed 0 differs from a default Instant.
  Instant steady_now() const override { return Instant{} + std::chrono::hours(1) + elapsed; }
  void advance(std::chrono::milliseconds d) { elapsed += d; }
  std::chrono::milliseconds elapsed{0};
  int64_t unix_ms = 0;
};

// Keeps every event in order and reports success each time. The lock lets threads emit while a
// test reads, and payloads hands out copies.
class RecordingEmitter : public Emitter {
 public:
  bool emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(event), std::move(payload));
    return true;
  }
  std::vector<std::string> payloads(std::string_view event) {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& [e, p] : events)
      if (e == event) out.push_back(p);
    return out;
  }
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
};

struct TempDir {
  TempDir() {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array.
    char tmpl[] = "/tmp/tv-watch-XXXXXX";
    path = std::filesystem::path(mkdtemp(tmpl)).string();
  }
  ~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string at(const std::string& rel) const { return path + "/" + rel; }
  // Creates the parent folders as needed and overwrites a file that is already there.
  void file(const std::string& rel) const {
    std::filesystem::create_directories(std::filesystem::path(at(rel)).parent_path());
    std::ofstream(at(rel)) << "x";
  }
  std::string path;
};

// Each record ends in a space, and null stands for a whole root: folder "A" of root r gives r:"A"
// and the root as a whole r:null.
inline std::string text_of(const std::vector<ChangedPath>& changed) {
  std::string out;
  for (const auto& c : changed) out += c.root_id + ":" + (c.rel ? "\"" + *c.rel + "\"" : "null") + " ";
  return out;
}

// Watchers on fake notifiers with a manual clock, a real index, and the channels the threads
// would use; batches and rescans are run by hand.
class WatchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    WatchOptions o;
    o.notifiers = fake;
    o.clock = &clock;
    // A fixed count keeps the rescan plan the same on every machine.
    o.hardware_threads = 2;
    // Looks in the set at the time of the call, so a test may add network folders after SetUp.
    o.is_network = [this](const std::string& p) { return network.contains(p); };
    watchers = std::make_shared<Watchers>(o);
  }
  // What watch::start does for the channel, without starting threads.
  void started() { watchers->set_sender(control); }
  // Registers roots (id, folder below the temporary folder) and waits for their first scans.
  std::shared_ptr<const fsops::RootList> set_roots(
      const std::vector<std::pair<std::string, std::string>>& roots) {
    std::vector<std::pair<std::string, std::string>> abs;
    for (const auto& [id, rel] : roots) abs.emplace_back(id, dir.at(rel));
    auto list = std::make_shared<const fsops::RootList>(fsops::build_root_list(
        abs, [](const std::string& p) { return p; }, false, false));
    // The watchers and the index get the same list; returning after the first scans means tests
    // start from a filled index.
    watchers->update_roots(list);
    index->sync_roots(list);
    index->wait_scans();
    return list;
  }
  // Place keys in these tests are plain absolute paths.
  std::string key_of(const std::string& rel) const { return dir.at(rel); }
  // Empties the channel, so the next call answers just what was sent since.
  std::vector<WatchMessage> sent() {
    std::vector<WatchMessage> out;
    while (auto m = control->try_recv()) out.push_back(std::move(*m));
    return out;
  }
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    while (auto k = rescans.try_recv()) out.push_back(std::move(*k));
    return out;
  }
  // Runs one batch on the calling thread and waits for the index, so that indexed sees its effect.
  std::vector<ChangedPath> batch(const std::vector<WatchMessage>& messages) {
    auto out = handle_batch(messages, *watchers, *index, rescans, emitter);
    index->wait_scans();
    return out;
  }
  bool indexed(const std::string& root_id, const std::string& rel) {
    return index->stat(root_id, rel).has_value();
  }

  // The watchers keep a pointer to the clock and a callback that reads the network set. Members
  // are destroyed in reverse order, so both have to stay declared before watchers.
  TempDir dir;
  ManualClock clock;
  std::set<std::string> network;
  std::shared_ptr<platform::notify::FakeNotifiers> fake = std::make_shared<platform::notify::FakeNotifiers>();
  std::shared_ptr<Watchers> watchers;
  std::shared_ptr<index::FileIndex> index = index::FileIndex::create(std::nullopt);
  // Reaches the watchers only through started; a test that skips it has watchers without a sender.
  std::shared_ptr<ControlChannel> control = std::make_shared<ControlChannel>();
  RescanChannel rescans;
  RecordingEmitter emitter;
};

}  // namespace tolvenar::watch::testing
