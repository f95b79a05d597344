// File index benchmarks.
//   bench_index                      in-memory trees of 1,000,000 nodes: name search per keystroke,
//                                    folder listing, index file encode and read (Google Benchmark)
//   bench_index --keystrokes         each keystroke's search time from the name index and from reading
//                                    every name, with a check that both answer the same
//   bench_index --generate DIR       writes the 1,000,000-entry sample tree below DIR
//   bench_index --tree DIR [--plocate-db DB] [--scan-only]
//                                    scan of DIR against `find -printf` (with the processor time
//                                    each spent in user and kernel mode), memory per node, index
//                                    file save/load and size, listing of the 100,000-entry folder,
//                                    and search p50/p99 per keystroke against plocate over the same
//                                    tree; with --scan-only the scan alone (for profiles); with
//                                    --search-only N one scan, then the keystrokes N times each,
//                                    slowest first (for profiles)
// bench/index.sh runs the last two in one go.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fsops/atomic.h"
#include "index/file_index.h"
#include "index/fold.h"
#include "index/index_file.h"
#include "index/scan.h"

namespace {

using namespace tolvenar;
using Clock = std::chrono::steady_clock;

// Measures scanning, listing, searching and storing a file index of a million entries. layout
// describes the sample tree once and hands it to callbacks: generate turns it into real folders
// and files, memory_tree into index nodes, so disk and in-memory runs see the same names.
// index_over wraps a finished tree in a searchable index, and keystrokes supplies the queries for
// the search measurements. main picks the mode from the command line and passes unrecognised
// arguments on to Google Benchmark.
constexpr size_t kTotal = 1'000'000;
constexpr size_t kBigFolder = 100'000;
// file_name indexes this table with % 16 and kExts with % 8, and layout takes 10 sections from
// kSections, so the table sizes and those numbers must change together.
const char* kWords[] = {"Bericht",   "Plan",    "Angebot", "Rechnung", "Protokoll", "Übersicht",
                        "Grundriss", "Schnitt", "Ansicht", "Detail",   "Lageplan",  "Statik",
                        "Foto",      "Notiz",   "Vertrag", "Größe"};
const char* kExts[] = {".pdf", ".dwg", ".docx", ".xlsx", ".jpg", ".txt", ".msg", ".ifc"};
const char* kSections[] = {"01 Pläne",      "02 Berichte", "03 Verträge",   "04 Fotos",         "05 Statik",
                           "06 Protokolle", "07 Angebote", "08 Rechnungen", "09 Korrespondenz", "10 Archiv"};

// Derives a name from a serial number alone, so the tree is the same on every run. Number 17 gives
// "Plan 2002-17.dwg": word 1, a space since 17 is not divisible by 3, year 2000 + 17 / 7,
// extension 1. The serial number inside keeps names unique within a folder.
std::string file_name(size_t i) {
  std::string n = kWords[i % 16];
  n += (i % 3 == 0) ? "_" : " ";
  n += std::to_string(2000 + (i / 7) % 30);
  n += "-";
  n += std::to_string(i);
  n += kExts[(i / 16) % 8];
  return n;
}

// Visits the sample layout: one folder of 100,000 files, then 30 projects x 10 sections x 10
// parts with files spread evenly, 1,000,000 entries in all.
template <class Folder, class File>
void layout(Folder folder, File file) {
  // Folders are announced before anything inside them; the callbacks depend on that, because mkdir
  // needs the parent to exist and memory_tree looks up the parent's node.
  size_t count = 0, serial = 0;
  folder("Großer Ordner");
  ++count;
  for (size_t i = 0; i < kBigFolder; ++i, ++count) file("Großer Ordner", file_name(serial++));
  const size_t projects = 30, sections = 10, parts = 10;
  size_t leaves = projects * sections * parts;
  size_t folders = projects + projects * sections + leaves;
  // Leaves 1,000,000 - 100,001 - 3,330 = 896,669 files for the 3,000 part folders.
  size_t files_left = kTotal - count - folders;
  size_t leaf = 0;
  for (size_t p = 0; p < projects; ++p) {
    // Even numbers get one ending and odd numbers the other, as in Projekt_100_Brücke and
    // Projekt_101_Schule. BM_ListBigFolderCold spells these names out again and must follow any
    // change.
    std::string proj = "Projekt_" + std::to_string(100 + p) + (p % 2 ? "_Schule" : "_Brücke");
    folder(proj);
    for (size_t s = 0; s < sections; ++s) {
      std::string sec = proj + "/" + kSections[s];
      folder(sec);
      for (size_t t = 0; t < parts; ++t, ++leaf) {
        std::string part = sec + "/Teil_" + std::to_string(t + 1);
        folder(part);
        // The remainder goes to the first folders: 896,669 / 3,000 is 298 with 2,669 left over, so
        // 2,669 folders get 299 files and the rest 298.
        size_t n = files_left / leaves + (leaf < files_left % leaves ? 1 : 0);
        for (size_t i = 0; i < n; ++i) file(part, file_name(serial++));
      }
    }
  }
}

int generate(const std::string& dir) {
  ::mkdir(dir.c_str(), 0755);
  auto t0 = Clock::now();
  // The result of mkdir is not looked at, so folders left from an earlier run are simply used
  // again.
  layout([&](const std::string& rel) { ::mkdir((dir + "/" + rel).c_str(), 0755); },
         [&](const std::string& folder, const std::string& name) {
           // The files are created empty, and O_TRUNC empties one that already exists.
           int fd = ::open((dir + "/" + folder + "/" + name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
           if (fd >= 0) ::close(fd);
         });
  std::printf("generated %zu entries in %.1f s\n", kTotal,
              std::chrono::duration<double>(Clock::now() - t0).count());
  return 0;
}

index::RootTree memory_tree() {
  auto t = index::RootTree::make(
      "/bench", std::make_shared<const scope::PlaceScope>(scope::make_scope({""}, {}, false)));
  // Maps a folder's relative path to its node number. The empty path is the root at number 0,
  // which is also why a million entries need room for one node more.
  std::map<std::string, uint32_t> ids{{"", 0}};
  t.reserve(kTotal + 1, kTotal * 56);
  layout(
      [&](const std::string& rel) {
        // A path without a slash hangs below the root. For "Projekt_100_Brücke/01 Pläne" the
        // parent is looked up under "Projekt_100_Brücke" and the node is named "01 Pläne".
        auto cut = rel.rfind('/');
        uint32_t parent = cut == std::string::npos ? 0 : ids[rel.substr(0, cut)];
        std::string name = cut == std::string::npos ? rel : rel.substr(cut + 1);
        index::NodeData d;
        d.parent = parent;
        d.folder = true;
        ids[rel] = t.add_node(d, name, index::fold_for_search(name));
      },
      [&](const std::string& folder, const std::string& name) {
        index::NodeData d;
        d.parent = ids[folder];
        // Size and time depend on the length of the name alone, so they are repeatable and many
        // files tie when sorted by them. An 18-byte name gives size 18,000.
        d.size = name.size() * 1000;
        d.modified_ms = 1'700'000'000'000ull + name.size() * 7919;
        t.add_node(d, name, index::fold_for_search(name));
      });
  // Runs after the last add_node, when the child lists are complete.
  index::sort_child_lists(t, 8);
  t.shrink_to_fit();
  return t;
}

// Takes the tree over and registers its path under the id "root:company". The list_page calls in
// this program name that id, so it has to stay the same in both places.
std::shared_ptr<index::FileIndex> index_over(index::RootTree tree) {
  auto idx = index::FileIndex::create(std::nullopt);
  auto list = std::make_shared<fsops::RootList>();
  list->places.push_back({tree.path, tree.path, {"root:company"}});
  list->locations["root:company"] = {tree.path, "", tree.path};
  // The key is copied first, because the tree and the path inside it are moved away in the next
  // call.
  std::string key = tree.path;
  idx->put_tree(key, std::move(tree));
  idx->sync_roots(list);
  return idx;
}

// Returns each word typed letter by letter, 44 queries in all. A prefix ending in a space is left
// out, as it adds no new letters to the query before it. The words are plain ASCII, so cutting at
// any byte is valid; "ubersicht" is typed with a plain u, although the sample names spell it with
// an umlaut.
std::vector<std::string> keystrokes() {
  std::vector<std::string> out;
  for (std::string word : {"grundriss", "bericht 2024", "ubersicht", "rechnung_20", "xyzq"})
    for (size_t i = 1; i <= word.size(); ++i)
      if (word[i - 1] != ' ') out.push_back(word.substr(0, i));
  return out;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Pcts {
  double p50, p99;
};
// Works on its own sorted copy, so callers keep their order. The rank is rounded to the nearest
// sample: of 5 values p50 is index 2 and p99 index 4, the slowest. The list must hold at least one
// value, since size() - 1 would wrap on an empty one.
Pcts percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))];
  };
  return {at(0.5), at(0.99)};
}

// Processor time in user and kernel mode, milliseconds.
struct Cpu {
  double user = 0, sys = 0;
};
Cpu cpu_of(const rusage& r) {
  // Seconds and microseconds are both brought to milliseconds: 1 s and 250,000 µs make 1,250.
  return {r.ru_utime.tv_sec * 1e3 + r.ru_utime.tv_usec / 1e3,
          r.ru_stime.tv_sec * 1e3 + r.ru_stime.tv_usec / 1e3};
}
// RUSAGE_SELF adds up the threads of this process, so worker threads of a scan are included, but
// child processes are not.
Cpu own_cpu() {
  rusage r;
  ::getrusage(RUSAGE_SELF, &r);
  return cpu_of(r);
}

// Runs a command with its standard output thrown away and returns the wall time in milliseconds,
// start of the process included, or -1 if it could not be started. The optional cpu receives the
// child's processor time.
double run_quiet(std::vector<std::string> args, Cpu* cpu = nullptr) {
  std::vector<char*> argv;
  // argv points into the strings of args, which is why args is taken by value and must not change
  // until the child is started.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // wait4 reports the usage of this one child, so earlier children do not add to the figures.
  rusage r{};
  ::wait4(pid, &status, 0, &r);
  posix_spawn_file_actions_destroy(&fa);
  if (cpu) *cpu = cpu_of(r);
  return ms_since(t0);
}

// Declared ahead because compare hands over to it in search-only mode.
int search_times(std::shared_ptr<index::FileIndex> idx, int reps);

// Runs the measurements over a tree on disk in sequence. The tree moves along: scanned, then
// written and read back as a file, then given to the index for listing and searching, so steps
// that need it directly come before index_over.
int compare(const std::string& dir, const std::string& plocate_db, bool scan_only, int search_reps) {
  // Scan against find -printf (both warm: the tree was just written or read).
  double find_ms = 1e18, find_bg_ms = 1e18, scan_ms = 1e18;
  Cpu find_cpu, scan_cpu;  // of the fastest run
  index::RootTree tree;
  // Two rounds, of which the fastest times count; search-only mode needs the tree alone and scans
  // once.
  for (int round = 0; round < (search_reps ? 1 : 2); ++round) {
    Cpu c;
    double ms = 0;
    if (!scan_only && !search_reps) {
      ms = run_quiet({"find", dir, "-printf", "%p %s %T@ %A@\\n"}, &c);
      // The processor time is replaced together with the wall time, so the printed pair belongs to
      // the same run.
      if (ms < find_ms) find_ms = ms, find_cpu = c;
      // The scan's workers run at background priority; so does this run of find.
      find_bg_ms = std::min(find_bg_ms, run_quiet({"nice", "-n", "19", "ionice", "-c", "3", "find", dir,
                                                   "-printf", "%p %s %T@ %A@\\n"}));
    }
    std::atomic<uint64_t> progress{0};
    // getrusage counts from the start of the process, so the scan's share is the difference
    // between two readings.
    const Cpu before = own_cpu();
    auto t0 = Clock::now();
    auto r = index::scan_tree(dir, index::folder_lister(fsops::listing_attributes),
                              std::make_shared<const scope::PlaceScope>(scope::make_scope({""}, {}, false)),
                              progress, std::thread::hardware_concurrency());
    ms = ms_since(t0);
    const Cpu after = own_cpu();
    if (ms < scan_ms) scan_ms = ms, scan_cpu = {after.user - before.user, after.sys - before.sys};
    if (!r) {
      std::printf("scan failed: %s\n", r.error().c_str());
      return 1;
    }
    // A later round replaces the tree of the earlier one; the remaining steps use the last scan.
    tree = std::move(*r);
  }
  // Leaves out the root node, which is not an entry of the folder.
  size_t nodes = tree.nodes.size() - 1;
  if (search_reps) return search_times(index_over(std::move(tree)), search_reps);
  if (scan_only) {
    std::printf("scan: %zu entries in %.0f ms, processor time user %.0f ms, kernel %.0f ms\n", nodes, scan_ms,
                scan_cpu.user, scan_cpu.sys);
    return 0;
  }
  std::printf(
      "scan: %zu entries in %.0f ms; find -printf %.0f ms (at background priority %.0f ms); ratio scan/find "
      "%.2f "
      "(%.2f)\n",
      nodes, scan_ms, find_ms, find_bg_ms, scan_ms / find_ms, scan_ms / find_bg_ms);
  std::printf("processor time: scan user %.0f ms, kernel %.0f ms; find user %.0f ms, kernel %.0f ms\n",
              scan_cpu.user, scan_cpu.sys, find_cpu.user, find_cpu.sys);
  std::printf("memory: %.1f bytes per node (%zu MiB)\n", double(tree.memory_bytes()) / double(nodes),
              tree.memory_bytes() >> 20);

  // Index file.
  std::string file = dir + ".file-index.bin";
  auto t0 = Clock::now();
  // Both the encoding and the write count towards the save time.
  std::string bytes = index::encode_index({{"/place", &tree}});
  auto w = fsops::write_atomic(file, bytes);
  double save_ms = ms_since(t0);
  // Loaded as the index does at start: the whole file read, then the parse.
  t0 = Clock::now();
  std::string read_back = index::read_index_bytes(file).value_or("");
  auto back = index::read_index_file(read_back);
  double load_ms = ms_since(t0);
  size_t loaded_nodes = back ? (*back)[0].second.nodes.size() - 1 : 0;
  std::printf("file-index.bin: %.1f MiB, save %.0f ms%s, load %.0f ms (%zu nodes)\n",
              double(bytes.size()) / (1 << 20), save_ms, w ? "" : " (write failed)", load_ms, loaded_nodes);
  if (loaded_nodes)
    std::printf("memory after load: %.1f bytes per node\n",
                double((*back)[0].second.memory_bytes()) / double(loaded_nodes));
  std::remove(file.c_str());

  auto idx = index_over(std::move(tree));
  // Listing of the 100,000-entry folder: the first page sorts, later pages come from the cache.
  for (auto [key, label] : {std::pair{index::SortKey::kName, "name"},
                            {index::SortKey::kModified, "modified"},
                            {index::SortKey::kSize, "size"},
                            {index::SortKey::kType, "type"}}) {
    t0 = Clock::now();
    // The first call for a sort key pays for the ordering. The second asks for the same key and
    // direction at entry 50,000, the middle of the folder.
    auto first = idx->list_page("root:company", "Großer Ordner", key, true, 0, 200);
    double cold = ms_since(t0);
    t0 = Clock::now();
    auto next = idx->list_page("root:company", "Großer Ordner", key, true, 50'000, 200);
    double warm = ms_since(t0);
    std::printf("list 100k folder by %-8s: first page %.2f ms, cached page %.3f ms (total %llu)\n", label,
                cold, warm, first ? (unsigned long long)first->total : 0ull);
    (void)next;
  }

  // Name search per keystroke.
  auto keys = keystrokes();
  std::vector<double> ours;
  for (int rep = 0; rep < 5; ++rep)
    for (const auto& k : keys) {
      t0 = Clock::now();
      // 44 queries five times over make 220 samples, so p99 is the third slowest of them.
      auto r = idx->search(k, {}, 100);
      benchmark::DoNotOptimize(r);
      ours.push_back(ms_since(t0));
    }
  auto p = percentiles(ours);
  std::printf("search per keystroke (%zu keystrokes x5, limit 100): p50 %.2f ms, p99 %.2f ms\n", keys.size(),
              p.p50, p.p99);
  if (!plocate_db.empty()) {
    std::vector<double> theirs;
    for (int rep = 0; rep < 5; ++rep)
      for (const auto& k : keys) {
        std::vector<std::string> args{"plocate", "-d", plocate_db, "-i", "-b", "-l", "100"};
        // plocate takes each word as a pattern of its own and returns names that match all of
        // them, so "bericht 2" is passed as two arguments.
        std::stringstream words(k);
        for (std::string wd; words >> wd;) args.push_back(wd);
        theirs.push_back(run_quiet(args));
      }
    auto q = percentiles(theirs);
    std::printf(
        "plocate -i -b -l 100 per keystroke (process included): p50 %.2f ms, p99 %.2f ms; ratio ours/plocate "
        "p50 %.2f, p99 %.2f\n",
        q.p50, q.p99, p.p50 / q.p50, p.p99 / q.p99);
  }
  return 0;
}

// Each keystroke's time over a scanned tree, `reps` times, the slowest keystrokes first.
int search_times(std::shared_ptr<index::FileIndex> idx, int reps) {
  const auto keys = keystrokes();
  // Times are kept per query for the detailed lines and in one common list for the summary.
  std::vector<std::vector<double>> times(keys.size());
  std::vector<double> all;
  for (int rep = 0; rep < reps; ++rep)
    for (size_t i = 0; i < keys.size(); ++i) {
      auto t0 = Clock::now();
      auto r = idx->search(keys[i], {}, 100);
      benchmark::DoNotOptimize(r);
      times[i].push_back(ms_since(t0));
      all.push_back(times[i].back());
    }
  // Positions are sorted instead of the times themselves, so a query and its times stay paired.
  std::vector<size_t> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return percentiles(times[a]).p50 > percentiles(times[b]).p50; });
  for (size_t i : order) {
    auto p = percentiles(times[i]);
    std::printf("%-14s p50 %6.3f ms  p99 %6.3f ms\n", ("\"" + keys[i] + "\"").c_str(), p.p50, p.p99);
  }
  auto p = percentiles(all);
  std::printf("search per keystroke (%zu keystrokes x%d, limit 100): p50 %.2f ms, p99 %.2f ms\n", keys.size(),
              reps, p.p50, p.p99);
  int differ = 0;
  for (const auto& k : keys) {
    // Comparing with the scanning search happens after the timing. Totals, number of results and
    // the paths in their order must agree; a difference makes the program exit with 1.
    auto a = idx->search(k, {}, 100), b = idx->search_by_scan(k, {}, 100);
    bool same = a.total == b.total && a.items.size() == b.items.size();
    for (size_t i = 0; same && i < a.items.size(); ++i) same = a.items[i].rel == b.items[i].rel;
    if (!same) std::printf("\"%s\" answers otherwise than the scanning search\n", k.c_str());
    differ += !same;
  }
  return differ ? 1 : 0;
}

// Each keystroke's time over the in-memory tree, from the name index and from reading every name,
// and whether both give the same answer.
int keystroke_times() {
  auto idx = index_over(memory_tree());
  auto same = [](const index::IndexSearchResult& a, const index::IndexSearchResult& b) {
    if (a.total != b.total || a.items.size() != b.items.size()) return false;
    for (size_t i = 0; i < a.items.size(); ++i)
      if (a.items[i].rel != b.items[i].rel) return false;
    return true;
  };
  int differ = 0;
  auto queries = keystrokes();
  // Taken before the extra queries are added, to tell typed queries from the others later on.
  const size_t typed = queries.size();
  std::vector<double> all_typed;
  // Queries that only match loosely, or hardly at all, and ones with several short words.
  for (const char* k : {"rpt", "bcht", "gpdf", "zq", "a b", "2 x", "plan 2"}) queries.push_back(k);
  for (const auto& k : queries) {
    std::vector<double> fast, slow;
    index::IndexSearchResult a, b;
    for (int rep = 0; rep < 5; ++rep) {
      // Both searches are timed back to back in the same repetition, so a disturbance on the
      // machine tends to hit both. The answers of the last repetition are the ones compared.
      auto t0 = Clock::now();
      a = idx->search(k, {}, 100);
      fast.push_back(ms_since(t0));
      t0 = Clock::now();
      b = idx->search_by_scan(k, {}, 100);
      slow.push_back(ms_since(t0));
    }
    // The loop variable is a reference into the vector, so its address gives the position. The
    // extra queries are printed but kept out of the percentiles.
    if (&k - queries.data() < static_cast<std::ptrdiff_t>(typed))
      all_typed.insert(all_typed.end(), fast.begin(), fast.end());
    bool ok = same(a, b);
    differ += !ok;
    std::printf("%-14s total %7llu  index %7.3f ms  scan %7.3f ms%s\n", ("\"" + k + "\"").c_str(),
                (unsigned long long)a.total, percentiles(fast).p50, percentiles(slow).p50,
                ok ? "" : "  DIFFERENT");
  }
  auto p = percentiles(all_typed);
  std::printf("typed keystrokes from the index: p50 %.2f ms, p99 %.2f ms\n", p.p50, p.p99);
  return differ ? 1 : 0;
}

// ---- Google Benchmark over an in-memory tree ----

const std::shared_ptr<index::FileIndex>& shared_index() {
  // Building a million nodes takes a while, so the benchmarks share one index, made by the first
  // of them before its loop.
  static auto idx = index_over(memory_tree());
  return idx;
}

void BM_SearchKeystroke(benchmark::State& state) {
  auto& idx = shared_index();
  auto keys = keystrokes();
  size_t i = 0;
  // Walks through the queries in turn, so the reported time is an average over short and long
  // ones.
  for (auto _ : state) benchmark::DoNotOptimize(idx->search(keys[i++ % keys.size()], {}, 100));
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListBigFolderCold(benchmark::State& state) {
  auto& idx = shared_index();
  int k = 0;
  for (auto _ : state) {
    // Alternate directions and keys through more than the cache holds: every page sorts.
    auto key = static_cast<index::SortKey>(1 + k % 3);
    // Six combinations in turn: keys 1 to 3 in one direction, then the same keys in the other.
    benchmark::DoNotOptimize(idx->list_page("root:company", "Großer Ordner", key, (k / 3) % 2, 0, 200));
    // Pushing the order out of the cache takes longer than it should count for, so it is not
    // timed. Folders 0 to 29 are one section of the 30 projects, 30 to 33 the next section of the
    // first four, which makes 34 different ones.
    state.PauseTiming();
    // 34 other folders: the cache (at most 33 orders) forgets the big folder's order.
    for (int j = 0; j < 34; ++j)
      idx->list_page("root:company",
                     "Projekt_" + std::to_string(100 + j % 30) + (j % 30 % 2 ? "_Schule" : "_Brücke") + "/" +
                         kSections[j / 30 + 1],
                     index::SortKey::kName, false, 0, 1);
    state.ResumeTiming();
    ++k;
  }
}
BENCHMARK(BM_ListBigFolderCold)->Unit(benchmark::kMillisecond);

void BM_ListBigFolderCached(benchmark::State& state) {
  auto& idx = shared_index();
  // Fills the cache before the loop, so the sort is not part of the measured pages.
  idx->list_page("root:company", "Großer Ordner", index::SortKey::kSize, false, 0, 200);
  uint64_t off = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        idx->list_page("root:company", "Großer Ordner", index::SortKey::kSize, false, off, 200));
    // 100,000 is a multiple of 200, so after 500 full pages the offset returns to exactly 0.
    off = (off + 200) % kBigFolder;
  }
}
BENCHMARK(BM_ListBigFolderCached)->Unit(benchmark::kMicrosecond);

void BM_IndexFileEncodeRead(benchmark::State& state) {
  std::string bytes;
  size_t nodes = 0, memory = 0;
  // The tree is reached only inside the callback, so what the loop and the counters need is copied
  // out here. Encoding happens here as well and is not timed; the loop measures reading.
  shared_index()->with_trees([&](const std::map<std::string, index::RootTree>& trees) {
    const auto& [key, tree] = *trees.begin();
    bytes = index::encode_index({{key, &tree}});
    nodes = tree.nodes.size() - 1;
    memory = tree.memory_bytes();
  });
  size_t loaded = 0;
  for (auto _ : state) {
    auto back = index::read_index_file(bytes);
    if (back && !back->empty()) loaded = (*back)[0].second.memory_bytes();
    benchmark::DoNotOptimize(back);
  }
  state.counters["file_MiB"] = double(bytes.size()) / (1 << 20);
  state.counters["bytes_per_node"] = double(memory) / double(nodes);
  // Set beside bytes_per_node, this shows whether a tree read from a file takes more or less
  // memory than the one built in place.
  state.counters["loaded_bytes_per_node"] = double(loaded) / double(nodes);
}
BENCHMARK(BM_IndexFileEncodeRead)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  std::string tree_dir, db, gen;
  bool scan_only = false;
  int search_reps = 0;
  // Google Benchmark expects the program name first, followed by the arguments not handled here.
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option whose value is missing does not match here and ends up among the arguments for
    // Google Benchmark. --keystrokes acts as soon as it is reached, ahead of options that follow
    // it.
    if (a == "--generate" && i + 1 < argc)
      gen = argv[++i];
    else if (a == "--tree" && i + 1 < argc)
      tree_dir = argv[++i];
    else if (a == "--keystrokes")
      return keystroke_times();
    else if (a == "--scan-only")
      scan_only = true;
    else if (a == "--search-only" && i + 1 < argc)
      search_reps = std::max(1, std::atoi(argv[++i]));
    else if (a == "--plocate-db" && i + 1 < argc)
      db = argv[++i];
    else
      rest.push_back(argv[i]);
  }
  // Generating takes precedence if a tree is named as well.
  if (!gen.empty()) return generate(gen);
  if (!tree_dir.empty()) return compare(tree_dir, db, scan_only, search_reps);
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
