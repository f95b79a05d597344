// What every indexing-and-query harness of bench/engine_compare.sh shares, so that each tool is
// driven the same way: the corpus read from a JSON-lines file inside the timed indexing loop, the
// bytes the process wrote (from /proc/self/io), the CPU seconds beside the wall seconds, the folder
// size on disk, latency percentiles of warm in-process queries, the full match count of every query
// (an untimed pass), and one JSON result line per measurement on standard output.
//
// Query kinds: those of the query file, and "prefix_unscored" beside every "prefix" query: the same
// prefix as an unscored filter, the form the engine's prefix query is.
//
// A harness is `<tool> index CORPUS DIR [--commit-every N] [--limit DOCS]`, `<tool> merge DIR` or
// `<tool> query DIR QUERIES`; it implements `Peer` and calls `peer_main`.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include "bench/corpus.h"

namespace peer {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Bytes passed to write calls so far (page-cache writes included; memory-mapped stores are not
// counted, which no compared tool uses for writing).
inline uint64_t written_bytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

// User and system time of every thread of the process so far.
inline double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return s(u.ru_utime) + s(u.ru_stime);
}

inline uint64_t folder_bytes(const std::filesystem::path& dir) {
  uint64_t n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

class Peer {
 public:
  virtual ~Peer() = default;
  virtual std::string name() const = 0;
  virtual void create(const std::string& dir) = 0;
  virtual void add(const std::string& title, const std::string& body) = 0;
  virtual void commit() = 0;
  virtual void close() = 0;
  // Merges everything into one segment / b-tree; false when the tool cannot.
  virtual bool merge(const std::string& dir) = 0;
  virtual void open(const std::string& dir) = 0;
  // Runs one query for the top 10; the number of hits returned.
  virtual size_t query(const bench_corpus::Query& q) = 0;
  // Every document the query matches.
  virtual uint64_t count(const bench_corpus::Query& q) = 0;
  // Query kinds the tool cannot run yet are left out of its results.
  virtual bool supports(const std::string& kind) const { return true; }
};

inline void print(const nlohmann::json& j) { std::printf("%s\n", j.dump().c_str()); }

inline int run_index(Peer& p, const std::string& corpus, const std::string& dir, size_t commit_every,
                     size_t limit) {
  std::ifstream in(corpus, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", corpus.c_str());
    return 1;
  }
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  uint64_t written0 = written_bytes();
  const double cpu0 = cpu_seconds();
  auto start = Clock::now();
  p.create(dir);
  std::string line;
  size_t docs = 0;
  uint64_t bytes = 0;
  std::vector<double> commits;
  // Each whole batch, from its first add to its commit's return: an engine that indexes at the
  // add and one that indexes behind it and catches up at the commit compare fairly here.
  std::vector<double> batches;
  Clock::time_point batch_start;
  while (docs < limit && std::getline(in, line)) {
    bytes += line.size() + 1;
    auto j = nlohmann::json::parse(line);
    if (commit_every > 0 && docs % commit_every == 0) batch_start = Clock::now();
    p.add(j.at("title").get_ref<const std::string&>(), j.at("body").get_ref<const std::string&>());
    ++docs;
    if (commit_every > 0 && docs % commit_every == 0) {
      auto c = Clock::now();
      p.commit();
      commits.push_back(seconds_since(c) * 1e3);
      batches.push_back(seconds_since(batch_start) * 1e3);
    }
  }
  auto c = Clock::now();
  p.commit();
  commits.push_back(seconds_since(c) * 1e3);
  p.close();
  double secs = seconds_since(start);
  print({{"tool", p.name()},
         {"step", "index"},
         {"docs", docs},
         {"input_bytes", bytes},
         {"seconds", secs},
         {"cpu_seconds", cpu_seconds() - cpu0},
         {"mb_per_s", double(bytes) / 1e6 / secs},
         {"index_bytes", folder_bytes(dir)},
         {"written_bytes", written_bytes() - written0},
         {"commits", commits.size()},
         {"commit_ms_p50", percentile(commits, 0.5)},
         {"commit_ms_max", percentile(commits, 1.0)},
         {"batch_ms_p50", percentile(batches, 0.5)},
         {"batch_ms_max", percentile(batches, 1.0)}});
  return 0;
}

inline int run_merge(Peer& p, const std::string& dir) {
  uint64_t written0 = written_bytes();
  auto start = Clock::now();
  if (!p.merge(dir)) {
    print({{"tool", p.name()}, {"step", "merge"}, {"supported", false}});
    return 0;
  }
  print({{"tool", p.name()},
         {"step", "merge"},
         {"seconds", seconds_since(start)},
         {"written_bytes", written_bytes() - written0},
         {"index_bytes", folder_bytes(dir)}});
  return 0;
}

inline int run_query(Peer& p, const std::string& dir, const std::string& queries_file) {
  std::ifstream in(queries_file);
  std::vector<bench_corpus::Query> queries;
  std::string line;
  while (std::getline(in, line)) {
    auto q = bench_corpus::from_query_line(line);
    if (!q) continue;
    if (q->kind == "prefix" && p.supports("prefix_unscored"))
      queries.push_back({"prefix_unscored", q->terms});
    if (p.supports(q->kind)) queries.push_back(std::move(*q));
  }
  p.open(dir);
  // One untimed pass warms the tool's caches and the page cache.
  for (const auto& q : queries) p.query(q);
  std::map<std::string, std::vector<double>> micros;
  std::map<std::string, uint64_t> hits;
  for (const auto& q : queries) {
    auto t = Clock::now();
    hits[q.kind] += p.query(q);
    micros[q.kind].push_back(seconds_since(t) * 1e6);
  }
  for (const auto& [kind, v] : micros)
    print({{"tool", p.name()},
           {"step", "query"},
           {"kind", kind},
           {"queries", v.size()},
           {"hits", hits[kind]},
           {"p50_us", percentile(v, 0.5)},
           {"p95_us", percentile(v, 0.95)}});
  // Untimed: the full match count of each query (the unscored prefix matches what the prefix does).
  for (const auto& q : queries) {
    if (q.kind == "prefix_unscored") continue;
    print(
        {{"tool", p.name()}, {"step", "count"}, {"kind", q.kind}, {"terms", q.terms}, {"count", p.count(q)}});
  }
  return 0;
}

inline int peer_main(Peer& p, int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  auto usage = [&] {
    std::fprintf(
        stderr,
        "usage: %s index CORPUS DIR [--commit-every N] [--limit DOCS] | merge DIR | query DIR QUERIES\n",
        argv[0]);
    return 2;
  };
  try {
    if (a.size() >= 3 && a[0] == "index") {
      size_t every = 0, limit = SIZE_MAX;
      for (size_t i = 3; i + 1 < a.size(); i += 2) {
        if (a[i] == "--commit-every")
          every = std::stoull(a[i + 1]);
        else if (a[i] == "--limit")
          limit = std::stoull(a[i + 1]);
        else
          return usage();
      }
      return run_index(p, a[1], a[2], every, limit);
    }
    if (a.size() == 2 && a[0] == "merge") return run_merge(p, a[1]);
    if (a.size() == 3 && a[0] == "query") return run_query(p, a[1], a[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", p.name().c_str(), e.what());
    return 1;
  }
  return usage();
}

}  // namespace peer
