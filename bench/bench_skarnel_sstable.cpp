// Sorted-string table beside std::map and a sorted std::vector over the same 1M keys: build,
// key -> ordinal lookups (half present, half absent), full and prefix streams in keys/s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "skarnel/sstable/sstable.h"

using namespace skarnel;
using namespace skarnel::sstable;

namespace {

// Upper bound on the key count. keys() draws 1,100,000 candidates to make up for duplicates, and
// rates divide by the real keys().size().
constexpr size_t kKeys = 1'000'000;

// A view without a copy: the string must outlive the span. Here the strings live in function-level
// statics.
std::span<const uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Dictionary words with a numeric suffix, or random lowercase strings when the word list is missing.
const std::vector<std::string>& keys() {
  // Sorted and free of duplicates, which the users below rely on: the table is filled in key
  // order, the map is filled with an end hint, and the vector benchmarks run binary searches
  // straight on this list. A key's position is its ordinal.
  static const auto all = [] {
    std::vector<std::string> words;
    std::ifstream in("/usr/share/dict/words");
    for (std::string w; std::getline(in, w);)
      if (!w.empty()) words.push_back(w);
    std::mt19937_64 rng(7);
    std::vector<std::string> out;
    while (out.size() < kKeys + kKeys / 10) {
      if (!words.empty()) {
        out.push_back(words[rng() % words.size()] + std::to_string(rng() % 100));
      } else {
        // Lengths run from 4 to 15, since rng() % 12 gives 0 to 11.
        std::string k(4 + rng() % 12, 'a');
        for (char& c : k) c = char('a' + rng() % 26);
        out.push_back(std::move(k));
      }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    // Cuts but never pads. A list of 5,000 words with 100 possible suffixes yields at most 500,000
    // distinct keys, and the benchmarks then run on that smaller set.
    out.resize(std::min(out.size(), kKeys));
    return out;
  }();
  return all;
}

// Writes the table into a vector in memory, so no file access enters the build time. The 16 MiB
// reservation saves regrowth while filling; size() still reports the bytes really written.
std::vector<uint8_t> build_table() {
  std::vector<uint8_t> out;
  out.reserve(16 << 20);
  VecWriter sink(out);
  SSTableWriter<SSTableNoValueWriter> w(sink);
  for (const auto& k : keys()) (void)w.insert(as_bytes(k));
  (void)w.finish();
  return out;
}

const SSTableDictionary<SSTableNoValueReader>& dict() {
  static const auto d =
      *SSTableDictionary<SSTableNoValueReader>::from_bytes(SlabRef::from_vector(build_table()));
  return d;
}
const std::map<std::string, uint64_t>& map() {
  static const auto m = [] {
    std::map<std::string, uint64_t> m;
    // The argument m.size() is evaluated before the insertion, so the first key gets 0 and each
    // value equals the key's position in keys(). As keys arrive in ascending order, the end hint
    // is right each time and spares the tree search.
    for (const auto& k : keys()) m.emplace_hint(m.end(), k, m.size());
    return m;
  }();
  return m;
}

// Present keys and absent ones (a present key with a byte appended), shuffled.
const std::vector<std::string>& probes() {
  static const auto p = [] {
    std::mt19937_64 rng(1);
    std::vector<std::string> out;
    for (int i = 0; i < 100'000; ++i) {
      std::string k = keys()[rng() % keys().size()];
      // Odd draws become absent keys. A key ends in a digit or a lowercase letter, never in '~',
      // so "abc42~" cannot be in the set. Draws repeat, as they are taken with replacement.
      if (i % 2) k += '~';
      out.push_back(std::move(k));
    }
    return out;
  }();
  return p;
}

const std::vector<std::string>& prefixes() {
  static const auto p = [] {
    std::mt19937_64 rng(2);
    std::vector<std::string> out;
    // Prefixes are cut from real keys, so each matches at least one key and no prefix stream is
    // empty. Common prefixes are drawn more often, and a key shorter than three bytes serves
    // whole.
    for (int i = 0; i < 1000; ++i) out.push_back(keys()[rng() % keys().size()].substr(0, 3));
    return out;
  }();
  return p;
}

void BM_Build_SSTable(benchmark::State& state) {
  (void)keys();
  size_t bytes = 0;
  for (auto _ : state) {
    auto t = build_table();
    bytes = t.size();
    benchmark::DoNotOptimize(t.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations() * keys().size()));
  state.counters["bytes_per_key"] = double(bytes) / double(keys().size());
}
BENCHMARK(BM_Build_SSTable)->Unit(benchmark::kMillisecond);

void BM_Build_Map(benchmark::State& state) {
  (void)keys();
  for (auto _ : state) {
    // The map is local to the loop body, so freeing its nodes is part of the measured time.
    std::map<std::string, uint64_t> m;
    for (const auto& k : keys()) m.emplace_hint(m.end(), k, m.size());
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations() * keys().size()));
}
BENCHMARK(BM_Build_Map)->Unit(benchmark::kMillisecond);

// Copies keys that are already in order, so this measures allocation and copying, not sorting.
void BM_Build_SortedVector(benchmark::State& state) {
  (void)keys();
  for (auto _ : state) {
    std::vector<std::string> v;
    v.reserve(keys().size());
    for (const auto& k : keys()) v.push_back(k);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations() * keys().size()));
}
BENCHMARK(BM_Build_SortedVector)->Unit(benchmark::kMillisecond);

void BM_Lookup_SSTable(benchmark::State& state) {
  const auto& d = dict();
  (void)probes();
  size_t i = 0;
  for (auto _ : state) {
    // The index wraps after 100,000 probes. The three lookup benchmarks walk the same list in the
    // same order, so their times compare directly.
    auto hit = d.term_ordinal_or_next(as_bytes(probes()[i++ % probes().size()]));
    benchmark::DoNotOptimize(hit->ord);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Lookup_SSTable);

void BM_Lookup_Map(benchmark::State& state) {
  const auto& m = map();
  (void)probes();
  size_t i = 0;
  for (auto _ : state) {
    // lower_bound rather than find, so that an absent key lands on its successor, as with the
    // table's term_ordinal_or_next. A probe beyond the last key yields end(), which must not be
    // dereferenced.
    auto it = m.lower_bound(probes()[i++ % probes().size()]);
    benchmark::DoNotOptimize(it == m.end() ? 0 : it->second);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Lookup_Map);

void BM_Lookup_SortedVector(benchmark::State& state) {
  const auto& v = keys();
  (void)probes();
  size_t i = 0;
  for (auto _ : state) {
    auto it = std::lower_bound(v.begin(), v.end(), probes()[i++ % probes().size()]);
    // The offset from begin() is the ordinal, so the vector needs no stored value.
    benchmark::DoNotOptimize(it - v.begin());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Lookup_SortedVector);

void BM_FullStream_SSTable(benchmark::State& state) {
  const auto& d = dict();
  // Counts keys over all iterations together, which is why SetItemsProcessed takes n without
  // multiplying by the iteration count.
  size_t n = 0;
  for (auto _ : state) {
    auto s = d.range().into_stream();
    while (s->advance()) {
      benchmark::DoNotOptimize(s->key().data());
      ++n;
    }
  }
  state.SetItemsProcessed(int64_t(n));
}
BENCHMARK(BM_FullStream_SSTable)->Unit(benchmark::kMillisecond);

void BM_FullStream_Map(benchmark::State& state) {
  (void)map();
  size_t n = 0;
  for (auto _ : state) {
    for (const auto& [k, o] : map()) {
      benchmark::DoNotOptimize(k.data());
      ++n;
    }
  }
  state.SetItemsProcessed(int64_t(n));
}
BENCHMARK(BM_FullStream_Map)->Unit(benchmark::kMillisecond);

void BM_FullStream_SortedVector(benchmark::State& state) {
  (void)keys();
  size_t n = 0;
  for (auto _ : state) {
    for (const auto& k : keys()) {
      benchmark::DoNotOptimize(k.data());
      ++n;
    }
  }
  state.SetItemsProcessed(int64_t(n));
}
BENCHMARK(BM_FullStream_SortedVector)->Unit(benchmark::kMillisecond);

void BM_PrefixStream_SSTable(benchmark::State& state) {
  const auto& d = dict();
  (void)prefixes();
  size_t n = 0, i = 0;
  for (auto _ : state) {
    // One iteration is one prefix, and prefixes match very different numbers of keys. Compare
    // keys/s rather than time per iteration.
    auto s = d.prefix_range(as_bytes(prefixes()[i++ % prefixes().size()])).into_stream();
    while (s->advance()) {
      benchmark::DoNotOptimize(s->key().data());
      ++n;
    }
  }
  state.SetItemsProcessed(int64_t(n));
}
BENCHMARK(BM_PrefixStream_SSTable);

void BM_PrefixStream_Map(benchmark::State& state) {
  const auto& m = map();
  (void)prefixes();
  size_t n = 0, i = 0;
  for (auto _ : state) {
    const std::string& p = prefixes()[i++ % prefixes().size()];
    // Keys sharing a prefix are adjacent in sorted order and begin at lower_bound(p). For "abc"
    // the walk may start at "abc1" and stops at the first key such as "abd0".
    for (auto it = m.lower_bound(p); it != m.end() && it->first.starts_with(p); ++it) {
      benchmark::DoNotOptimize(it->first.data());
      ++n;
    }
  }
  state.SetItemsProcessed(int64_t(n));
}
BENCHMARK(BM_PrefixStream_Map);

void BM_PrefixStream_SortedVector(benchmark::State& state) {
  const auto& v = keys();
  (void)prefixes();
  size_t n = 0, i = 0;
  for (auto _ : state) {
    const std::string& p = prefixes()[i++ % prefixes().size()];
    // The same walk as over the map, but the start comes from a binary search and the keys sit
    // next to each other in one array of strings.
    for (auto it = std::lower_bound(v.begin(), v.end(), p); it != v.end() && it->starts_with(p); ++it) {
      benchmark::DoNotOptimize(it->data());
      ++n;
    }
  }
  state.SetItemsProcessed(int64_t(n));
}
BENCHMARK(BM_PrefixStream_SortedVector);

}  // namespace

BENCHMARK_MAIN();
