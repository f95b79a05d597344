// Transducer benchmarks on 1M keys: build (keys/s, bytes per key), random get of present and
// absent keys, a full range stream and a regex stream (keys/s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "skarnel/fst/fst.h"
#include "skarnel/fst/regex.h"

using namespace skarnel::fst;

namespace {

constexpr size_t kKeys = 1'000'000;

// Dictionary words with a numeric suffix (realistic shared prefixes and suffixes), or random
// lowercase strings when the word list is missing.
const std::vector<std::pair<std::string, uint64_t>>& items() {
  // Made once, on first use, and shared by the whole run. The fixed seed gives the same keys each
  // time for the same word list.
  static const auto all = [] {
    std::vector<std::string> words;
    std::ifstream in("/usr/share/dict/words");
    for (std::string w; std::getline(in, w);)
      if (!w.empty()) words.push_back(w);
    std::mt19937_64 rng(7);
    std::vector<std::string> keys;
    keys.reserve(kKeys + kKeys / 10);
    // Draws 1,100,000 candidates, a tenth more than needed, because duplicates are removed below.
    while (keys.size() < kKeys + kKeys / 10) {
      if (!words.empty()) {
        keys.push_back(words[rng() % words.size()] + std::to_string(rng() % 100));
      } else {
        // Length 4 to 15, letters only. These fallback keys hold no digits, so the suffix and
        // prefix patterns further down match none of them.
        std::string k(4 + rng() % 12, 'a');
        for (char& c : k) c = char('a' + rng() % 26);
        keys.push_back(std::move(k));
      }
    }
    // unique drops only equal neighbours, so the sort must come first. The keys are then strictly
    // ascending in byte order, which is the order a transducer is built in.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // Cuts the largest keys off the end. The min keeps resize from adding empty strings when fewer
    // than a million distinct keys remain.
    keys.resize(std::min(keys.size(), kKeys));
    std::vector<std::pair<std::string, uint64_t>> out;
    out.reserve(keys.size());
    // The size is read before the element goes in, so each value is the key's position: 0, 1, 2
    // and so on.
    for (auto& k : keys) out.push_back({std::move(k), out.size()});
    return out;
  }();
  return all;
}

const FstReader& fst() {
  // Built on the first call. The benchmarks fetch it before their loop, so the build is not part
  // of their time.
  static const FstReader r = *FstReader::open(*build_fst(items()));
  return r;
}

// Runs the stream to its end, which next marks with an empty optional. A stream is used up
// afterwards, so callers make a new one for each pass.
size_t count_keys(FstStream& s) {
  size_t n = 0;
  while (s.next()->has_value()) ++n;
  return n;
}

void BM_Build(benchmark::State& state) {
  const auto& it = items();
  size_t bytes = 0;
  for (auto _ : state) {
    auto b = build_fst(it);
    bytes = b->size();
    benchmark::DoNotOptimize(b->data());
  }
  state.SetItemsProcessed(int64_t(state.iterations() * it.size()));
  state.counters["bytes_per_key"] = double(bytes) / double(it.size());
  state.counters["fst_bytes"] = double(bytes);
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

void BM_GetPresent(benchmark::State& state) {
  const auto& it = items();
  const FstReader& r = fst();
  std::vector<std::string> present;
  std::mt19937_64 rng(1);
  // Picks and copies the keys before timing starts. There are 4096 of them, a power of two, so
  // that i & 4095 wraps round cheaply: 4096 maps back to 0.
  for (int i = 0; i < 4096; ++i) present.push_back(it[rng() % it.size()].first);
  size_t i = 0;
  for (auto _ : state) {
    auto v = r.get(present[i++ & 4095]);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_GetPresent);

void BM_GetAbsent(benchmark::State& state) {
  const auto& it = items();
  const FstReader& r = fst();
  std::vector<std::string> absent;
  std::mt19937_64 rng(2);
  // Keys end in a digit or a lowercase letter, so none ends in "#". The lookup still shares the
  // whole path of a present key before it can fail.
  for (int i = 0; i < 4096; ++i) absent.push_back(it[rng() % it.size()].first + "#");
  size_t i = 0;
  for (auto _ : state) {
    auto v = r.get(absent[i++ & 4095]);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_GetAbsent);

void BM_RangeStream(benchmark::State& state) {
  const FstReader& r = fst();
  size_t n = 0;
  for (auto _ : state) {
    // The range is half open: "b" itself would count, "t" would not. Keys with a capital first
    // letter sort below "b" and fall outside.
    auto s = r.range().ge("b").lt("t").into_stream();
    n = count_keys(*s);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * n));
  state.counters["keys"] = double(n);
}
BENCHMARK(BM_RangeStream)->Unit(benchmark::kMillisecond);

void BM_RegexStream(benchmark::State& state, const char* pattern) {
  const FstReader& r = fst();
  // Compiled once outside the loop, as BM_RegexCompile measures that cost by itself.
  auto re = *Regex::with_size_limit(kRegexQuerySizeLimit, pattern);
  size_t n = 0;
  for (auto _ : state) {
    auto s = r.search(re).into_stream();
    n = count_keys(*s);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * n));
  state.counters["matches"] = double(n);
}
// Three shapes of search: every key, a pattern with no fixed start, and one confined to keys
// beginning with "inter". The last takes "internal5" but not "internal15", as [a-z]* can't pass
// the 1.
BENCHMARK_CAPTURE(BM_RegexStream, all, ".*")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RegexStream, suffix, ".*ing[0-9]+")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RegexStream, prefix, "inter[a-z]*5")->Unit(benchmark::kMillisecond);

void BM_RegexCompile(benchmark::State& state) {
  for (auto _ : state) {
    auto re = Regex::with_size_limit(kRegexQuerySizeLimit, "(?i)[\\w--\\d]+ing|\\p{Greek}+");
    benchmark::DoNotOptimize(re);
  }
}
BENCHMARK(BM_RegexCompile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
