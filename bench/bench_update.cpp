// Verifying a 100 MiB update package against `minisign -Vm` on the same file, and the diagnostics
// bundle of two 2 MiB logs against `zip -6` of the same files, in the same run; ratios printed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bench/ratio_reporter.h"
#include "diagzip/diagzip.h"
#include "platform/updater/updater.h"

namespace fs = std::filesystem;

namespace {

// Filled by prepare() before the benchmarks run and only read by them. The package exists both in
// memory and as g_dir/pkg, with the same bytes.
fs::path g_dir;
std::string g_package, g_sig_b64, g_pub_b64;

// Returns the command's standard output byte for byte, including any final newline. The exit
// status is not reported, so a command that prints nothing gives an empty string.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  ::pclose(f);
  return out;
}

// Makes the key pair, the signed package and the two logs. It returns false as soon as one of the
// minisign calls fails.
bool prepare() {
  g_dir = fs::temp_directory_path() / ("bench-update-" + std::to_string(::getpid()));
  fs::create_directories(g_dir / "data");
  std::string d = g_dir.string();
  // -W creates the key without a password, so neither this call nor the signing below stops at a
  // prompt.
  if (std::system(("minisign -G -W -p " + d + "/k.pub -s " + d + "/k.sec >/dev/null 2>&1").c_str()) != 0)
    return false;
  g_package.resize(100u << 20);
  // A xorshift generator with a fixed start gives the same package each run. The start must not be
  // zero, because zero shifts and xors to zero for good.
  uint64_t x = 88172645463325252ull;
  for (auto& c : g_package) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // minisign signs it.
  std::ofstream(g_dir / "pkg", std::ios::binary) << g_package;
  if (std::system(
          ("minisign -S -s " + d + "/k.sec -m " + d + "/pkg -t version:2.0.0 >/dev/null 2>&1").c_str()) != 0)
    return false;
  // -w0 turns line wrapping off, which gives one unbroken base64 string.
  g_sig_b64 = capture("base64 -w0 " + d + "/pkg.minisig");
  g_pub_b64 = capture("base64 -w0 " + d + "/k.pub");
  for (const char* name : {"app.log", "app.1.log"}) {
    std::ofstream out(g_dir / "data" / name, std::ios::binary);
    size_t written = 0;
    // Stops after the line that reaches 2 MiB, so a log exceeds that size by less than one line.
    for (int i = 0; written < (2u << 20); ++i) {
      std::string line = "2026-03-04 05:06:07Z info  [ablage] Datei \"Bericht " + std::to_string(i) +
                         ".pdf\" nach C:\\Users\\Anna Maier\\Projekte\\P" + std::to_string(i % 97) +
                         "\\Plan.pdf: kopiert in 12 ms, Warteschlange 3\n";
      out << line;
      written += line.size();
    }
  }
  return true;
}

void BM_verify_ours(benchmark::State& state) {
  for (auto _ : state) {
    // The last argument matches the "version:2.0.0" comment the package was signed with in
    // prepare().
    auto ok =
        tolvenar::platform::updater::verify_minisign(g_package, g_sig_b64, g_pub_b64, std::string("2.0.0"));
    if (!ok) state.SkipWithError(ok.error().c_str());
  }
}
// This time includes starting the process and reading the package from disk, whereas
// BM_verify_ours works on the copy in memory.
void BM_verify_minisign(benchmark::State& state) {
  std::string cmd = "minisign -Vq -m " + (g_dir / "pkg").string() + " -p " + (g_dir / "k.pub").string();
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("minisign failed");
}
void BM_bundle_ours(benchmark::State& state) {
  tolvenar::diagzip::BundleEnv env;
  env.data = g_dir / "data";
  env.version = "1.0.0";
  // An empty environment and a fixed timestamp give every iteration the same input.
  env.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  env.timestamp = [] { return std::string("2026-03-04 05:06:07Z"); };
  for (auto _ : state)
    if (!tolvenar::diagzip::app_log_bundle(env, "{}")) state.SkipWithError("bundle failed");
}
void BM_zip6(benchmark::State& state) {
  std::string d = (g_dir / "data").string();
  // zip would update an archive that already exists, so the old one is removed to make each
  // iteration build it from nothing.
  std::string cmd = "cd " + d + " && rm -f peer.zip && zip -6 -q peer.zip app.log app.1.log";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("zip failed");
}

BENCHMARK(BM_verify_ours)->Unit(benchmark::kMillisecond)->Repetitions(3)->Iterations(3);
BENCHMARK(BM_verify_minisign)->Unit(benchmark::kMillisecond)->Repetitions(3)->Iterations(3);
BENCHMARK(BM_bundle_ours)->Unit(benchmark::kMillisecond)->Repetitions(3)->Iterations(5);
BENCHMARK(BM_zip6)->Unit(benchmark::kMillisecond)->Repetitions(3)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Has to come before the benchmarks, whose bodies read the globals. Failure here still exits
  // with 0, so a machine without minisign does not count as an error.
  if (!prepare()) {
    std::printf("minisign not installed; skipped\n");
    return 0;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("BM_verify_ours", "BM_verify_minisign");
  reporter.print_ratio("BM_bundle_ours", "BM_zip6");
  // Only now, since the minisign, bundle and zip benchmarks use files in this folder.
  fs::remove_all(g_dir);
  return 0;
}
