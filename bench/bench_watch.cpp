// File watcher benchmarks.
//   bench_watch                  mapping a burst of 100,000 reports to roots (Google Benchmark)
//   bench_watch --burst DIR      the burst alone
//   bench_watch --compare DIR    on generated trees below DIR, in one run:
//                                - registering a recursive watch on 51,020 folders against
//                                  `inotifywait -r -m` until it prints "Watches established.";
//                                - a rescan of an unchanged place of 101,010 folders against
//                                  `find PLACE -type d -printf '%T@\n'`;
//                                - 100,000 files created in 1,000 folders: time until name search
//                                  finds the last one, index updates per place per batch, and
//                                  name searches during the burst against the quiet index.
// bench/watch.sh runs the comparison.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fsops/roots.h"
#include "index/file_index.h"
#include "platform/notify/fake_notify.h"
#include "platform/notify/notify.h"
#include "watch/mapping.h"
#include "watch/rescan.h"
#include "watch/watch.h"

namespace {

using namespace tolvenar;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Relies on the steady clock, so a change of the system time cannot distort a measurement.
double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// a x b x c folders below `root`: a + a*b + a*b*c in all.
size_t make_folders(const std::string& root, size_t a, size_t b, size_t c) {
  size_t n = 0;
  for (size_t i = 0; i < a; ++i)
    for (size_t j = 0; j < b; ++j)
      for (size_t k = 0; k < c; ++k) {
        // Creates missing parents too and accepts folders that exist, so a tree left by an earlier
        // run is reused.
        fs::create_directories(root + "/Projekt " + std::to_string(i) + "/Teil " + std::to_string(j) +
                               "/Ordner " + std::to_string(k));
        ++n;
      }
  // Computed from the arguments, not from what was newly created: 20 x 50 x 50 gives 50,000 + 20 +
  // 1,000 = 51,020.
  return n + a + a * b;
}

// Runs a command with its standard output discarded and returns the wall time from start to exit
// in ms, or -1 if it could not be started. The exit status is not examined.
double run_quiet(std::vector<std::string> args) {
  std::vector<char*> argv;
  // argv points into the strings of args, which therefore must not change or go away before the
  // spawn. The null after the loop ends the list.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  return ms_since(t0);
}

// Starts `inotifywait -r -m tree`, waits for "Watches established." on its standard error, stops it.
double inotifywait_ms(const std::string& tree) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  std::vector<std::string> args{"inotifywait", "-r", "-m", tree};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // The child's standard error becomes the pipe, where the ready message arrives. The child also
  // drops the read end, which only the parent uses.
  posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, pipe_fds[0]);
  auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return -1;
  ::close(pipe_fds[1]);
  std::string seen;
  char buf[512];
  double ms = -1;
  // The parent has closed its own write end by now, so if inotifywait exits early, read returns 0
  // and the loop ends with ms still at -1.
  for (ssize_t got; (got = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) {
    // Text is gathered across reads because the message may be split between two of them.
    seen.append(buf, static_cast<size_t>(got));
    if (seen.find("Watches established.") != std::string::npos) {
      ms = ms_since(t0);
      break;
    }
  }
  ::kill(pid, SIGTERM);
  // The time was taken when the message appeared, so stopping the child and reaping it here is not
  // part of the result.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(pipe_fds[0]);
  posix_spawn_file_actions_destroy(&fa);
  return ms;
}

// Counts "files-changed" events instead of delivering them. A payload containing the text "null"
// is counted as one that reports a whole root.
class CountingEmitter : public Emitter {
 public:
  bool emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mu);
    if (event == "files-changed") {
      ++batches;
      whole_roots += payload.find("null") != std::string::npos;
    }
    return true;
  }
  // Public so that burst() can hold it while reading the counters, as the watcher threads may
  // still be emitting then.
  std::mutex mu;
  size_t batches = 0, whole_roots = 0;
};

// A list with a single root, whose path is passed through unchanged by the identity function.
std::shared_ptr<const fsops::RootList> roots_at(const std::string& folder) {
  return std::make_shared<const fsops::RootList>(fsops::build_root_list(
      {{"root:company", folder}}, [](const std::string& p) { return p; }, false, false));
}

// Takes the best of three rounds for each side, alternating between them, so one disturbed round
// does not decide the ratio.
void registration(const std::string& dir) {
  const std::string tree = dir + "/watch-tree";
  size_t folders = make_folders(tree, 20, 50, 50);
  run_quiet({"find", tree, "-type", "d"});  // both start from a warm cache
  double ours = 1e18, theirs = 1e18;
  for (int round = 0; round < 3; ++round) {
    {
      // The inner block destroys the notifier and its factory before inotifywait takes its turn on
      // the same tree.
      auto factory = platform::notify::inotify_notifiers();
      auto n = factory->create([](const platform::notify::Notice&) {});
      auto t0 = Clock::now();
      auto r = (*n)->watch(tree, true);
      ours = std::min(ours, ms_since(t0));
      if (!r) std::printf("watch failed: errno %d\n", r.error());
    }
    theirs = std::min(theirs, inotifywait_ms(tree));
  }
  std::printf(
      "watch registration: %zu folders in %.0f ms; inotifywait -r -m %.0f ms; ratio ours/inotifywait %.2f\n",
      folders, ours, theirs, ours / theirs);
}

// 10 x 100 x 100 leaf folders make 100,000 + 10 + 1,000 = 101,010 in all.
void rescan(const std::string& dir) {
  const std::string tree = dir + "/rescan-tree";
  size_t folders = make_folders(tree, 10, 100, 100);
  auto idx = index::FileIndex::create(std::nullopt);
  auto list = roots_at(tree);
  idx->sync_roots(list);
  // The index must know the whole tree first. Otherwise the rescan would meet new folders instead
  // of an unchanged place.
  idx->wait_scans();
  watch::WatchOptions o;
  o.notifiers = std::make_shared<platform::notify::FakeNotifiers>();
  watch::Watchers w(o);
  w.update_roots(list);
  CountingEmitter emitter;
  double ours = 1e18, theirs = 1e18;
  size_t changed = 0;
  for (int round = 0; round < 3; ++round) {
    // Printing the modification time makes find stat every folder. The doubled backslash leaves \n
    // for find itself to interpret.
    theirs = std::min(theirs, run_quiet({"find", tree, "-type", "d", "-printf", "%T@\\n"}));
    // Called before each rescan_place and kept outside the measured time.
    w.begin_rescan(tree);
    auto t0 = Clock::now();
    // Adds up the changes of all three rounds, so an unchanged tree should print 0.
    changed += watch::rescan_place(tree, w, *idx, emitter).size();
    ours = std::min(ours, ms_since(t0));
  }
  std::printf(
      "rescan of an unchanged place: %zu folders in %.0f ms on %u threads (%zu changes); find -type d "
      "-printf %.0f "
      "ms; ratio ours/find %.2f\n",
      folders, ours, w.rescan_threads(), changed, theirs, ours / theirs);
}

// Name searches on another thread until `stop`: the time of each, in ms.
std::vector<double> read_times(index::FileIndex& idx, const std::atomic<bool>& stop) {
  // The flag is looked at between searches only, so a search under way when stop is set still
  // finishes and is recorded. The 2 ms pause is not part of the recorded times.
  std::vector<double> out;
  while (!stop.load()) {
    auto t0 = Clock::now();
    auto r = idx.search("Datei_5", {}, 10);
    benchmark::DoNotOptimize(r);
    out.push_back(ms_since(t0));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return out;
}

// Takes the vector by value because it sorts it. The index is p times the size, rounded down and
// capped at the last element: for five values, p = 0.5 gives index 2, the median. An empty vector
// gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Measures the whole path from file creation through watcher and index to a search hit, while a
// second thread keeps searching.
void burst(const std::string& dir) {
  const std::string place = dir + "/burst";
  // The folders exist before the watch starts, so the burst consists of new files alone.
  for (int f = 0; f < 1000; ++f) fs::create_directories(place + "/Ordner " + std::to_string(f));
  auto idx = index::FileIndex::create(std::nullopt);
  std::atomic<size_t> updates{0};
  // The counter is atomic because this callback can run on another thread while burst() resets and
  // reads it.
  idx->set_on_change([&](const std::string&) { ++updates; });
  auto list = roots_at(place);
  idx->sync_roots(list);
  idx->wait_scans();
  auto watchers = std::make_shared<watch::Watchers>();
  watchers->update_roots(list);
  auto emitter = std::make_shared<CountingEmitter>();
  auto threads = watch::start(watchers, idx, emitter);
  watchers->rebuild();
  // Drops the updates counted during the initial scan and the rebuild, leaving those that follow.
  updates = 0;
  std::atomic<bool> stop{false};
  std::vector<double> busy;
  std::thread reader([&] { busy = read_times(*idx, stop); });
  auto t0 = Clock::now();
  for (int f = 0; f < 1000; ++f)
    for (int i = 0; i < 100; ++i) {
      // Numbers run from 0 to 99,999 without repeats: folder 12, file 34 is Datei_1234. The last
      // file created is Datei_99999, the name polled for below.
      std::string p =
          place + "/Ordner " + std::to_string(f) + "/Datei_" + std::to_string(f * 100 + i) + ".txt";
      int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
  double made = ms_since(t0);
  // Stays -1 if the last file does not turn up within 120 seconds.
  double found = -1;
  while (ms_since(t0) < 120'000) {
    auto r = idx->search("Datei_99999", {}, 10);
    if (!r.items.empty()) {
      found = ms_since(t0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  // The reader assigns busy when it returns, so the vector may be read only after this join.
  reader.join();
  const double burst_ms = ms_since(t0);
  // The pause and the wait let remaining updates settle, so that the second set of reads meets an
  // idle index.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  idx->wait_scans();
  // The same reads on the same index, now quiet, for as long.
  stop = false;
  std::vector<double> quiet;
  std::thread quiet_reader([&] { quiet = read_times(*idx, stop); });
  // Reads for as long as the burst took, but at most 5 seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(std::min(burst_ms, 5000.0))));
  stop = true;
  quiet_reader.join();
  std::lock_guard lock(emitter->mu);
  std::printf(
      "burst of 100,000 files in 1,000 folders: made in %.0f ms, the last one found by name search after "
      "%.0f ms; "
      "%zu batches announced (%zu with a whole root), %zu index updates of the place (%.2f per batch)\n",
      made, found, emitter->batches, emitter->whole_roots, updates.load(),
      emitter->batches ? double(updates.load()) / double(emitter->batches) : 0.0);
  const double b99 = percentile(busy, 0.99), q99 = percentile(quiet, 0.99);
  std::printf(
      "name search during the burst: %zu reads, p50 %.2f ms, p99 %.2f ms, max %.2f ms; quiet: %zu reads, p50 "
      "%.2f ms, p99 %.2f ms; ratio of p99 burst/quiet %.1f\n",
      busy.size(), percentile(busy, 0.5), b99, busy.empty() ? 0 : *std::max_element(busy.begin(), busy.end()),
      quiet.size(), percentile(quiet, 0.5), q99, q99 > 0 ? b99 / q99 : 0.0);
}

int compare(const std::string& dir) {
  registration(dir);
  rescan(dir);
  burst(dir);
  return 0;
}

// ---- Google Benchmark ----

void BM_MapBurst(benchmark::State& state) {
  auto list = roots_at("/place");
  std::vector<watch::WatchMessage> batch;
  // These 100,000 paths exist only as strings. No file is created, so the loop below times the
  // mapping alone.
  for (int f = 0; f < 1000; ++f)
    for (int i = 0; i < 100; ++i)
      batch.push_back(
          watch::WatchMessage::path("/place/Ordner " + std::to_string(f) + "/Datei_" + std::to_string(i)));
  size_t applied = 0;
  for (auto _ : state) {
    auto m = watch::map_changes_to_roots(batch, *list, [&](const auto&, const auto&) { ++applied; });
    benchmark::DoNotOptimize(m);
  }
  state.counters["reports"] = double(batch.size());
  // The callback's count grows over all iterations, so it is divided by them to give the number
  // for one batch.
  state.counters["updates_per_batch"] = double(applied) / double(state.iterations());
}
BENCHMARK(BM_MapBurst)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The program's own options are handled before Google Benchmark sees the arguments. Without
  // exactly one folder after them, control falls through to the benchmarks.
  if (argc == 3 && std::string(argv[1]) == "--compare") return compare(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--burst") {
    burst(argv[2]);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
