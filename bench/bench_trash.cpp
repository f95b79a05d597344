// files_apply trashing 10,000 small files in one batch, side by side with the desktop trash's own
// tool (`trash-put`, given the same set through xargs) in the same run, and purging 1,000 items
// from a trash of 10,000. Prints the ratio and the time per purge at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "fsops/batch.h"
#include "ratio_reporter.h"
#include "platform/mounts/mounts.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvenar;

constexpr int kFiles = 10'000;
constexpr int kPurges = 1'000;

// Owns one temporary directory for the whole run. The file set, the trash and the index data sit
// below it as "root", "xdg" and "data", so the destructor's single remove_all clears them
// together.
struct Scratch {
  fs::path base;
  Scratch() {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/tv-bench-trash-XXXXXX";
    base = mkdtemp(tmpl);
  }
  ~Scratch() { fs::remove_all(base); }
  fs::path root() const { return base / "root"; }
  fs::path xdg() const { return base / "xdg"; }
  // Puts every iteration at the same start. A trash run empties root and leaves entries in xdg and
  // data, and the ids "id0", "id1" and so on are used again, so all three go before the files are
  // written anew.
  void fill() const {
    fs::remove_all(root());
    fs::remove_all(xdg());
    fs::remove_all(base / "data");
    fs::create_directories(root());
    for (int i = 0; i < kFiles; ++i)
      std::ofstream(root() / ("file " + std::to_string(i) + ".txt")) << "small";
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

// Everything files_apply needs, bound to the scratch folders. Construct it after fill(), which
// deletes the data folder the trash index is loaded from.
struct App {
  fsops::Roots roots;
  fsops::IndexHooks hooks;
  fsops::BatchServices services;
  std::shared_ptr<fsops::TrashIndex> trash;
  App() {
    roots.replace({{"r", scratch().root().string()}}, {});
    auto mounts = std::make_shared<platform::mounts::CurrentMounts>();
    platform::trash::TrashConfig c;
    c.data_home = scratch().xdg().string();
    c.uid = static_cast<uint32_t>(::getuid());
    // The lambda holds its own shared_ptr, so the mount table outlives this constructor.
    c.mounts = [mounts] { return mounts->get(); };
    c.now_seconds = [] { return static_cast<int64_t>(std::time(nullptr)); };
    services.recycle = std::make_shared<fsops::RecycleBin>(
        std::make_shared<const platform::trash::SystemTrash>(std::move(c)));
    // Every environment lookup comes back empty, which keeps the caller's settings out of the
    // result.
    services.env = [](const char*) { return std::nullopt; };
    trash = fsops::TrashIndex::load(scratch().base / "data" / "trash-index.json");
  }
  // One failed operation aborts the process, so no printed time can stand for a partly finished
  // batch.
  std::vector<fsops::OpResult> run(const std::vector<fsops::Op>& ops) {
    auto results = fsops::files_apply(ops, roots, *trash, hooks, services);
    for (const auto& r : results)
      if (!r.ok) std::abort();
    return results;
  }
};

// Pairs each id with a file name fill() wrote. The purge benchmark later finds its items by these
// same ids.
std::vector<fsops::Op> trash_ops() {
  std::vector<fsops::Op> ops;
  for (int i = 0; i < kFiles; ++i)
    ops.push_back(fsops::OpTrash{"id" + std::to_string(i),
                                 (scratch().root() / ("file " + std::to_string(i) + ".txt")).string(),
                                 {},
                                 /*confirmed=*/true,
                                 false});
  return ops;
}

void BM_FilesApplyTrash(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    scratch().fill();
    App app;
    auto ops = trash_ops();
    state.ResumeTiming();
    app.run(ops);
  }
}

void BM_TrashPut(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    scratch().fill();
    // The names contain spaces ("file 0.txt"), so find and xargs pass them separated by NUL. The
    // pipeline's status is that of xargs, which is non-zero when a trash-put fails.
    std::string cmd = "cd '" + scratch().root().string() +
                      "' && find . -maxdepth 1 -type f -print0 | XDG_DATA_HOME='" + scratch().xdg().string() +
                      "' xargs -0 trash-put";
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
}

void BM_FilesApplyPurge(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    scratch().fill();
    App app;
    app.run(trash_ops());
    std::vector<fsops::Op> purges;
    // Ids run 0, 7, 14 up to 6,993, all below kFiles, so each purge names a different trashed item
    // and they are spread through the trash.
    for (int i = 0; i < kPurges; ++i) purges.push_back(fsops::OpPurge{"id" + std::to_string(i * 7), true});
    state.ResumeTiming();
    app.run(purges);
  }
  // The rate is purges per second and kInvert turns it over: 1,000 purges in 0.5 s read as 0.5 ms
  // each.
  state.counters["per_purge_us"] = benchmark::Counter(
      static_cast<double>(kPurges) * state.iterations(),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

// Wall time is used because trash-put works in child processes, whose CPU time is not this
// process's own.
BENCHMARK(BM_FilesApplyTrash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_TrashPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_FilesApplyPurge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& s = reporter.seconds;
  // A benchmark filter can leave either name out. Testing with count first avoids dividing by an
  // entry that operator[] would create as zero.
  if (s.count("BM_FilesApplyTrash") && s.count("BM_TrashPut"))
    std::printf(
        "ratio files_apply trash / trash-put = %.2f (%.0f ms vs %.0f ms for %d files; below 1 is faster)\n",
        s["BM_FilesApplyTrash"] / s["BM_TrashPut"], s["BM_FilesApplyTrash"] * 1e3, s["BM_TrashPut"] * 1e3,
        kFiles);
  if (s.count("BM_FilesApplyPurge"))
    std::printf("purge from a trash of %d: %.3f ms per purge (%d purges in one batch)\n", kFiles,
                s["BM_FilesApplyPurge"] * 1e3 / kPurges, kPurges);
  benchmark::Shutdown();
  return 0;
}
