/*
 * Drives the real worker threads and coordinator with a fake index and a scripted recognition, so
 * no file is read and no text engine is needed. Each test sets the probe's answer, runs a batch of
 * jobs and then compares the handled count with the documents and with the calls per worker. Some
 * tests change the index from inside a job to see how a run stops halfway. The results are read
 * after run_workers returns, when both threads have been joined.
 */
#include "ocr_workers/workers.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

namespace tolvenar::ocr {
namespace {

using namespace std::chrono;

// The content index as the workers see it, with a scripted load probe.
struct FakeIndex : OcrIndex {
  // Guards the fields that the worker threads reach. Stamps, documents and counters are used only
  // by the coordinator, which runs on the test's own thread, so they go without it.
  std::mutex mu;
  load::Answer answer;
  bool on = true;
  bool wake = false;
  int probes = 0;
  // Probes are counted from 1, so -1 is never reached and the index stays on.
  int disable_after_probes = -1;  // ends a run that would otherwise pause for good
  std::optional<fulltext::PauseReason> paused;
  std::map<std::string, fulltext::Stamp> stamps;
  std::vector<OcrDocument> docs;
  int done = 0, dirty = 0;

  bool enabled() override {
    std::lock_guard l(mu);
    return on;
  }
  bool wake_pending() override {
    std::lock_guard l(mu);
    return wake;
  }
  void rest(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
  load::Answer probe() override {
    std::lock_guard l(mu);
    if (++probes == disable_after_probes) on = false;
    return answer;
  }
  void set_paused(std::optional<fulltext::PauseReason> r) override {
    std::lock_guard l(mu);
    paused = r;
  }
  fulltext::Stamp* stamp(const std::string& key) override {
    auto it = stamps.find(key);
    return it == stamps.end() ? nullptr : &it->second;
  }
  Res<void> add_document(const OcrDocument& d) override {
    docs.push_back(d);
    return {};
  }
  void mark_dirty() override { ++dirty; }
  void ocr_page_done() override { ++done; }
  Res<void> commit() override { return {}; }
};

// Gives each file one job for page 3 and a stamp that lists pages 1 and 3, so a finished job must
// leave just page 1.
std::vector<OcrJob> jobs_for(FakeIndex& index, int n) {
  std::vector<OcrJob> jobs;
  for (int i = 0; i < n; ++i) {
    std::string key = fmt::format(
        "r\x1f"
        "dir/f{}.pdf",
        i);
    index.stamps[key] = fulltext::Stamp{1, 2, {1, 3}, true};
    // The place is left empty, so the path is not opened first and recognition is called even
    // though the file does not exist.
    jobs.push_back({key, "r", fmt::format("dir/f{}.pdf", i), "/nonexistent", 3, false, 0});
  }
  return jobs;
}

struct Recorder {
  std::mutex mu;
  std::map<unsigned, int> by_worker;
  // Runs inside a job but outside `mu`, so a test can change the index in the middle of a run.
  std::function<void(unsigned)> during;
  WorkerOptions options(std::string text = "Text 3 , 50") {
    WorkerOptions o;
    o.pause_step = milliseconds(1);
    // Captures this recorder by pointer, so the recorder must outlive the run.
    o.recognize = [this, text](unsigned w, const OcrJob&,
                               reader::ReaderProcess&) -> std::optional<std::string> {
      {
        std::lock_guard l(mu);
        ++by_worker[w];
      }
      if (during) during(w);
      // Gives the other worker time to take jobs too; otherwise one thread could empty the queue
      // alone.
      std::this_thread::sleep_for(milliseconds(5));
      return text;
    };
    return o;
  }
};

TEST(OcrWorkers, IdleUserLetsBothWorkersRun) {
  FakeIndex index;
  index.answer = {2, std::nullopt};
  Recorder rec;
  uint64_t handled = 0;
  ASSERT_TRUE(run_workers(index, jobs_for(index, 40), handled, rec.options()));
  EXPECT_EQ(handled, 40u);
  EXPECT_GT(rec.by_worker[0], 0);
  EXPECT_GT(rec.by_worker[1], 0);
  ASSERT_EQ(index.docs.size(), 40u);
  const auto& d = index.docs[0];
  // Outcomes arrive in no fixed order, so the name is checked against the document's own path,
  // less the four characters of "dir/".
  EXPECT_EQ(d.name, d.rel.substr(4));
  EXPECT_EQ(d.page, 3u);
  EXPECT_EQ(d.unit, 1u);
  EXPECT_EQ(d.body, "Text 3 , 50");  // as received
  EXPECT_EQ(index.stamps.begin()->second.o, std::vector<uint32_t>{1});
  EXPECT_EQ(index.done, 40);
}

TEST(OcrWorkers, RecentInputLeavesWorkerOneOutAndTheRunStillEnds) {
  FakeIndex index;
  index.answer = {1, std::nullopt};
  Recorder rec;
  uint64_t handled = 0;
  ASSERT_TRUE(run_workers(index, jobs_for(index, 10), handled, rec.options()));
  EXPECT_EQ(handled, 10u);
  EXPECT_EQ(rec.by_worker[0], 10);
  // Uses count, because operator[] would insert the entry it is looking for.
  EXPECT_EQ(rec.by_worker.count(1), 0u);
}

TEST(OcrWorkers, BatteryPausesBothAndTheStatusSaysSo) {
  FakeIndex index;
  index.answer = {2, fulltext::PauseReason::kBattery};
  // The pause reason holds back both workers although two are allowed, and the queue never
  // empties. Switching off at the 50th probe is what ends the run.
  index.disable_after_probes = 50;
  Recorder rec;
  uint64_t handled = 0;
  ASSERT_TRUE(run_workers(index, jobs_for(index, 5), handled, rec.options()));
  EXPECT_EQ(handled, 0u);
  EXPECT_TRUE(rec.by_worker.empty());
  EXPECT_EQ(index.paused, fulltext::PauseReason::kBattery);
}

TEST(OcrWorkers, AWakeUpEndsBothAfterTheirCurrentJob) {
  FakeIndex index;
  index.answer = {2, std::nullopt};
  Recorder rec;
  rec.during = [&](unsigned) {
    std::lock_guard l(index.mu);
    index.wake = true;
  };
  uint64_t handled = 0;
  ASSERT_TRUE(run_workers(index, jobs_for(index, 30), handled, rec.options()));
  EXPECT_GE(handled, 1u);
  // The flag is set during the first job and checked before the next one. The second worker may
  // have seen it before taking a job at all, so one is enough.
  EXPECT_LE(handled, 2u);  // each worker finished the job it held
}

TEST(OcrWorkers, BlankTextAddsNoDocumentButTheJobCounts) {
  FakeIndex index;
  index.answer = {1, std::nullopt};
  Recorder rec;
  uint64_t handled = 0;
  auto jobs = jobs_for(index, 3);
  // Three jobs run, but the one without a stamp is not counted, which leaves two handled.
  index.stamps.erase(jobs[2].key);  // this file left the index: its outcome is dropped
  ASSERT_TRUE(run_workers(index, jobs, handled, rec.options(" \n\t ")));
  EXPECT_TRUE(index.docs.empty());
  EXPECT_EQ(handled, 2u);
  // The page is struck off although its text was blank.
  EXPECT_EQ(index.stamps[jobs[0].key].o, std::vector<uint32_t>{1});
}

TEST(OcrWorkers, SwitchedOffStopsTheWorkers) {
  FakeIndex index;
  index.answer = {1, std::nullopt};
  Recorder rec;
  rec.during = [&](unsigned) {
    std::lock_guard l(index.mu);
    index.on = false;
  };
  uint64_t handled = 0;
  ASSERT_TRUE(run_workers(index, jobs_for(index, 10), handled, rec.options()));
  // Only worker 0 may run. It switches the index off during its first job, still delivers that
  // outcome and then stops before taking a second.
  EXPECT_EQ(handled, 1u);
}

}  // namespace
}  // namespace tolvenar::ocr
