// The state store's costs next to a peer doing the same work in the same run:
// - one journal append forced to disk (state_append) against one SQLite commit in WAL mode with
//   synchronous=FULL of the same bytes;
// - saving and loading (gzip) a 50 MB state; bench/state_gzip.sh sets these against `gzip -1`;
//   the save beside a plain write and fsync of the same bytes, which is what the disk costs, so
//   the rest of the save (its checks) can be set against `gzip -1` apart.
// After the runs it prints the ratios. `--emit-state PATH` writes the 50 MB state and exits.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "statefile/statefile.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvenar;

fs::path temp_dir() {
  char tmpl[] = "/tmp/tv-bench-state-XXXXXX";
  return mkdtemp(tmpl);
}

const std::string& journal_line() {
  static const std::string line =
      R"({"seq":1,"op":"set","path":["projekte","P-2041","aufgaben",17],"value":{"titel":"Angebot prüfen",)"
      R"("faellig":"2026-03-04","erledigt":false,"zugewiesen":["anna","ben"]}})";
  return line;
}

// A state of about 50 MB: many small records, as the front end keeps them.
const std::string& big_state() {
  static const std::string state = [] {
    std::string s = "{\"seq\":1,\"projekte\":[";
    for (int i = 0; s.size() < 50'000'000; ++i) {
      if (i) s += ',';
      s += fmt::format(
          R"({{"id":"P-{}","name":"Projekt {} Neubau Halle {}","budget":{},"status":"{}","notizen":"Besprechung am )"
          R"({:02}.{:02}. mit Bauherr, Rückfragen zu Los {}","tags":["bau","{}"]}})",
          i, i, i % 97, (i * 7919) % 1000000, i % 3 ? "aktiv" : "ruhend", i % 28 + 1, i % 12 + 1, i % 40,
          i % 5 ? "statik" : "tga");
    }
    s += "]}";
    return s;
  }();
  return state;
}

void BM_StateAppendFsync(benchmark::State& st) {
  fs::path dir = temp_dir();
  statefile::StateStore store(dir);
  for (auto _ : st) {
    auto r = statefile::state_append(store, statefile::RawBody(journal_line()));
    if (!r) st.SkipWithError(r.error().c_str());
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(journal_line().size()));
  fs::remove_all(dir);
}
BENCHMARK(BM_StateAppendFsync)->UseRealTime()->MinTime(2.0);

void BM_SqliteWalCommit(benchmark::State& st) {
  fs::path dir = temp_dir();
  sqlite3* db = nullptr;
  sqlite3_open((dir / "journal.db").c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE j(line BLOB);", nullptr,
               nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO j(line) VALUES (?)", -1, &insert, nullptr);
  for (auto _ : st) {
    sqlite3_bind_blob(insert, 1, journal_line().data(), static_cast<int>(journal_line().size()),
                      SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) st.SkipWithError(sqlite3_errmsg(db));
    sqlite3_reset(insert);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(journal_line().size()));
  sqlite3_finalize(insert);
  sqlite3_close(db);
  fs::remove_all(dir);
}
BENCHMARK(BM_SqliteWalCommit)->UseRealTime()->MinTime(2.0);

void BM_StateSave50MB(benchmark::State& st) {
  fs::path dir = temp_dir();
  statefile::StateStore store(dir);
  const std::string& state = big_state();
  for (auto _ : st) {
    // The body arrives in a string of its own (the request's), which the save takes over: its
    // copy here is no part of the save.
    st.PauseTiming();
    statefile::RawBody body(state);
    st.ResumeTiming();
    auto r = statefile::state_save(store, body, {});
    if (!r) st.SkipWithError(r.error().c_str());
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(state.size()));
  fs::remove_all(dir);
}
BENCHMARK(BM_StateSave50MB)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

// What any save of these bytes costs: one write of the whole file and its fsync.
void BM_PlainWriteFsync50MB(benchmark::State& st) {
  fs::path dir = temp_dir();
  const std::string& state = big_state();
  const std::string file = (dir / "state.json").string();
  for (auto _ : st) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    for (std::string_view rest = state; ok && !rest.empty();) {
      ssize_t n = ::write(fd, rest.data(), rest.size());
      ok = n > 0;
      if (ok) rest.remove_prefix(static_cast<size_t>(n));
    }
    ok = ok && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) st.SkipWithError("write");
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(state.size()));
  fs::remove_all(dir);
}
BENCHMARK(BM_PlainWriteFsync50MB)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

void BM_StateLoadGzip50MB(benchmark::State& st) {
  fs::path dir = temp_dir();
  statefile::StateStore store(dir);
  const std::string& state = big_state();
  (void)statefile::state_save(store, statefile::RawBody(state), {});
  size_t out = 0;
  for (auto _ : st) out = statefile::state_load(store, true).size();
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(state.size()));
  st.counters["ratio"] = static_cast<double>(out) / static_cast<double>(state.size());
  fs::remove_all(dir);
}
BENCHMARK(BM_StateLoadGzip50MB)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

// Keeps each run's real time per iteration, in nanoseconds, to print ratios afterwards.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred) ns[r.benchmark_name()] = r.GetAdjustedRealTime() * multiplier(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
  static double multiplier(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kNanosecond:
        return 1;
      case benchmark::kMicrosecond:
        return 1e3;
      case benchmark::kMillisecond:
        return 1e6;
      default:
        return 1e9;
    }
  }
  std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--emit-state") {
    std::ofstream(argv[2], std::ios::binary) << big_state();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& ns = reporter.ns;
  auto find = [&](std::string_view prefix) -> double {
    for (auto& [name, t] : ns)
      if (name.starts_with(prefix)) return t;
    return 0;
  };
  double append = find("BM_StateAppendFsync"), sqlite = find("BM_SqliteWalCommit");
  if (append > 0 && sqlite > 0)
    std::printf("state_append %.1f us vs SQLite WAL commit %.1f us: ratio %.2f (below 1 = faster)\n",
                append / 1e3, sqlite / 1e3, append / sqlite);
  double save = find("BM_StateSave50MB"), load = find("BM_StateLoadGzip50MB");
  double plain = find("BM_PlainWriteFsync50MB");
  if (save > 0) std::printf("state_save 50 MB: %.1f ms\n", save / 1e6);
  if (save > 0 && plain > 0)
    std::printf("plain write+fsync of the same 50 MB: %.1f ms; state_save beyond it: %.1f ms\n", plain / 1e6,
                (save - plain) / 1e6);
  if (load > 0) std::printf("state_load gzip 50 MB: %.1f ms\n", load / 1e6);
  if (const char* gz = std::getenv("TV_GZIP1_MS"); gz && load > 0 && save > 0) {
    double peer = std::atof(gz);
    std::printf(
        "gzip -1 of the same 50 MB: %.1f ms; state_load gzip / gzip -1 = %.2f, state_save / gzip -1 = %.2f\n",
        peer, load / 1e6 / peer, save / 1e6 / peer);
    if (plain > 0)
      std::printf("state_save beyond the plain write+fsync / gzip -1 = %.2f\n", (save - plain) / 1e6 / peer);
  }
  benchmark::Shutdown();
  return 0;
}
