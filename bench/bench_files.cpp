// files_scan and copy_tree on a generated tree, side by side with `find` (listing with sizes and
// times) and `cp -r` on the same tree in the same run; prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "fsops/commands.h"
#include "transfers/transfers.h"

namespace {

namespace fs = std::filesystem;

// Compares an in-process directory scan and tree copy with command-line tools working on the same
// generated tree. tree() builds it on first use below a temporary base folder; both copy
// benchmarks write their targets beside the source in that base, and the base is removed at exit.
// RatioReporter collects times under the bare function names, and main divides the pairs and
// prints the cost of starting a tool next to them.
constexpr int kTop = 20, kSub = 10, kFiles = 20;  // 4,000 files in 220 folders

struct Tree {
  fs::path base, src;
  Tree() {
    // A writable array, because mkdtemp puts the final name into it.
    char tmpl[] = "/tmp/tv-bench-files-XXXXXX";
    base = mkdtemp(tmpl);
    src = base / "src";
    std::string body(2048, 'b');
    for (int a = 0; a < kTop; ++a)
      for (int b = 0; b < kSub; ++b) {
        fs::path dir = src / ("top" + std::to_string(a)) / ("sub" + std::to_string(b));
        // Creates the missing top folder along with the first sub folder in it.
        fs::create_directories(dir);
        for (int f = 0; f < kFiles; ++f) std::ofstream(dir / ("file" + std::to_string(f) + ".txt")) << body;
      }
  }
  ~Tree() { fs::remove_all(base); }
};

Tree& tree() {
  static Tree t;
  return t;
}

void run(const std::string& cmd) {
  // Aborting on a failed command keeps the time of a broken run out of the ratios.
  if (std::system(cmd.c_str()) != 0) std::abort();
}

void BM_FilesScan(benchmark::State& state) {
  tolvenar::fsops::Roots roots;
  tolvenar::fsops::IndexHooks hooks;
  std::vector<tolvenar::fsops::RootArg> args{{"r", tree().src.string(), {}, {}, true}};
  // The roots are set up once ahead of the loop, so the timing covers the scan alone.
  tolvenar::fsops::files_set_roots(args, roots, hooks);
  size_t entries = 0;
  for (auto _ : state) {
    auto r = tolvenar::fsops::files_scan(roots, tree().src.string(), std::nullopt, std::nullopt, hooks);
    entries = (*r)->size();
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(entries);
}

void BM_Find(benchmark::State& state) {
  // -mindepth 1 leaves out the source folder itself, which makes 4,220 lines. Printing size and
  // time makes find look up the attributes of the entries and not just their names.
  std::string cmd = "find '" + tree().src.string() + "' -mindepth 1 -printf '%s %T@ %y %p\\n' > /dev/null";
  for (auto _ : state) run(cmd);
}

void BM_CopyTree(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    // The counter starts again at 0 when the function is called again, which works because each
    // copy is removed within its iteration.
    fs::path to = tree().base / ("copy" + std::to_string(n++));
    if (!tolvenar::transfers::copy_tree(tree().src, to)) std::abort();
    // Deleting the copy is kept out of the measured time, here and in the cp benchmark.
    state.PauseTiming();
    fs::remove_all(to);
    state.ResumeTiming();
  }
}

void BM_CpR(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    // The target must not exist yet: cp -r would otherwise place the source folder inside it
    // instead of making it the copy.
    fs::path to = tree().base / ("cp" + std::to_string(n++));
    run("cp -r '" + tree().src.string() + "' '" + to.string() + "'");
    state.PauseTiming();
    fs::remove_all(to);
    state.ResumeTiming();
  }
}

// What starting a peer tool costs by itself, to read the ratios with.
void BM_Spawn(benchmark::State& state) {
  for (auto _ : state) run("true");
}

// Wall-clock time is needed here, because find and cp do their work in child processes whose
// processor time is not charged to this one.
BENCHMARK(BM_FilesScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_CopyTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_CpR)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_Spawn)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

// Console output plus the real time per iteration of each benchmark (its fastest repetition: the
// machine is shared, slower runs measure the neighbours), for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      // Leaves out the mean, median and similar rows that repetitions add, and avoids dividing by
      // zero iterations.
      if (!r.aggregate_name.empty() || r.iterations <= 0) continue;
      std::string name = r.benchmark_name();
      double t = r.real_accumulated_time / static_cast<double>(r.iterations);
      // The options add suffixes, as in "BM_Find/repeats:3/real_time". Cutting at the first slash
      // gives "BM_Find", the name main looks up.
      auto [it, fresh] = seconds.emplace(name.substr(0, name.find('/')), t);
      if (!fresh && t < it->second) it->second = t;
    }
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* ours, const char* peer) {
    auto a = reporter.seconds.find(ours), b = reporter.seconds.find(peer);
    // A filtered run may lack one side of a pair, and then no ratio is printed for it.
    if (a == reporter.seconds.end() || b == reporter.seconds.end() || b->second <= 0) return;
    std::printf("ratio %s / %s = %.2f (%.2f ms vs %.2f ms; below 1 is faster)\n", ours, peer,
                a->second / b->second, a->second * 1e3, b->second * 1e3);
  };
  ratio("BM_FilesScan", "BM_Find");
  ratio("BM_CopyTree", "BM_CpR");
  if (auto spawn = reporter.seconds.find("BM_Spawn"); spawn != reporter.seconds.end())
    std::printf("(starting a peer tool costs %.2f ms of its time)\n", spawn->second * 1e3);
  benchmark::Shutdown();
  return 0;
}
