// Engine base codecs: VInt encode/decode per value, bit unpacking and the range scan per width
// (scalar against AVX2), bit counts of 16 and 16,384 words (the build's std::popcount against the
// count chosen at run time and the inline one), and arena map inserts against
// absl::flat_hash_map on 1M distinct and Zipf-distributed terms. Prints the ratios after the runs.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "skarnel/bitpacker/bitpacker.h"
#include "skarnel/common/popcount.h"
#include "skarnel/common/vint.h"
#include "skarnel/stacker/arena_hashmap.h"

namespace {

using namespace skarnel;
using bitpacker::BitUnpacker;
using bitpacker::FilterPath;

// Must stay a multiple of 32, since unpack fills its output in blocks of 32 values.
constexpr size_t kValues = 1 << 20;

// The fixed seed gives the same values in each run. A shift by s leaves at most 64 - s bits: three
// in four values are shifted by 50 to 63 and keep 1 to 14 bits, the rest by 0 to 63 and may be of
// any width.
const std::vector<uint64_t>& vint_values() {
  static const std::vector<uint64_t> v = [] {
    std::mt19937_64 rng(1);
    std::vector<uint64_t> out(kValues);
    // Mostly small numbers (deltas, lengths), some wide ones.
    for (auto& x : out) x = rng() >> (rng() % 4 == 0 ? rng() % 64 : 50 + rng() % 14);
    return out;
  }();
  return v;
}

void vint_encode(benchmark::State& state) {
  const auto& values = vint_values();
  std::vector<uint8_t> out;
  // Ten bytes are what 64 bits need at seven bits a byte. clear() keeps the capacity, so the timed
  // loop does not pay for growing the vector.
  out.reserve(values.size() * 10);
  for (auto _ : state) {
    out.clear();
    for (uint64_t v : values) VInt::write_u64_to_vec(v, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * values.size());
}

void vint_decode(benchmark::State& state) {
  std::vector<uint8_t> bytes;
  for (uint64_t v : vint_values()) VInt::write_u64_to_vec(v, bytes);
  for (auto _ : state) {
    // Reading moves the cursor to the end, so each iteration starts with a new one. The bytes come
    // from the encoder above, which is why the result is dereferenced without a check.
    ByteCursor cur = bytes;
    uint64_t sum = 0;
    while (!cur.empty()) sum += *read_vint_from_byte_slice(cur);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

struct Packed {
  uint32_t width;
  std::vector<uint8_t> bytes;
};

// Packs each width once, so the scalar and AVX2 runs of both benchmarks read the same bytes. The
// returned reference stays valid when other widths are added, because a std::map does not move its
// nodes. There is no lock: calls must come from one thread at a time.
const Packed& packed(uint32_t width) {
  static std::map<uint32_t, Packed> cache;
  auto it = cache.find(width);
  if (it != cache.end()) return it->second;
  std::mt19937_64 rng(width);
  // Shifting a 64-bit one by 64 is undefined, so that width has its own case. Width 13 gives the
  // mask 8,191.
  const uint64_t mask = width == 64 ? ~0ull : (1ull << width) - 1;
  Packed p{width, {}};
  bitpacker::BitPacker w;
  for (size_t i = 0; i < kValues; ++i) w.write(rng() & mask, width, p.bytes);
  w.close(p.bytes);
  return cache.emplace(width, std::move(p)).first->second;
}

void unpack(benchmark::State& state, uint32_t width, FilterPath path) {
  const Packed& p = packed(width);
  BitUnpacker u(width);
  std::vector<uint64_t> out(kValues);
  std::vector<uint32_t> out32(kValues);
  for (auto _ : state) {
    if (width <= 32) {
      for (size_t i = 0; i < kValues; i += 32) {
        // 32 values take 4 * width bytes, so each block starts on a whole byte. At width 13 a
        // block has 52 bytes and value 64 starts at byte 104.
        const size_t byte = i * width / 8;
        // This branch needs a CPU with AVX2; main registers the path only when the CPU has it.
        if (path == FilterPath::Avx2) {
          bitpacker::detail::unpack_block32_avx2(p.bytes.data() + byte, p.bytes.size() - byte, width,
                                                 &out32[i]);
        } else {
          bitpacker::detail::unpack_block32(p.bytes.data() + byte, p.bytes.size() - byte, width, &out32[i]);
        }
      }
      benchmark::DoNotOptimize(out32.data());
    } else {  // wider widths have one path: a load, a shift and a mask per value
      for (uint32_t i = 0; i < kValues; ++i) out[i] = u.get(i, p.bytes);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

void range_scan(benchmark::State& state, uint32_t width, FilterPath path) {
  const Packed& p = packed(width);
  BitUnpacker u(width);
  // About a tenth of the values match (half of them for width 1).
  const uint64_t mask = (width == 64 ? ~0ull : (1ull << width) - 1);
  // For width 13 the mask is 8,191, low is 2,730 and high is 2,730 + 819 = 3,549, which covers 820
  // of the 8,192 possible values. Width 1 has no tenth to take, so it looks for the ones.
  const uint64_t low = width == 1 ? 1 : mask / 3, high = width == 1 ? 1 : low + mask / 10;
  std::vector<uint32_t> out;
  for (auto _ : state) {
    bitpacker::detail::get_ids_for_value_range_with(path, u, low, high, 3, kValues, p.bytes, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

// The index after the underscore makes each term unique even when the random numbers repeat;
// without the separator, 1 and 23 would read the same as 12 and 3. Terms have at most 21
// characters.
const std::vector<std::string>& distinct_terms() {
  static const std::vector<std::string> terms = [] {
    std::mt19937_64 rng(2);
    std::vector<std::string> out;
    out.reserve(kValues);
    for (size_t i = 0; i < kValues; ++i)
      out.push_back("t" + std::to_string(rng() % 1000000000000ull) + "_" + std::to_string(i));
    return out;
  }();
  return terms;
}

const std::vector<std::string>& zipf_terms() {
  static const std::vector<std::string> terms = [] {
    // 1M draws from a vocabulary of 200k words with Zipf exponent 1 (word frequencies of text).
    constexpr size_t kVocab = 200000;
    std::vector<double> cdf(kVocab);
    double sum = 0;
    // Stores the running sum of 1/(k + 1) without scaling it to 1; the draws below run from 0 to
    // the same sum instead. That sum is about 12.8, so the first word gets about 8% of all draws.
    for (size_t k = 0; k < kVocab; ++k) cdf[k] = sum += 1.0 / static_cast<double>(k + 1);
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> unit(0, sum);
    std::vector<std::string> out;
    out.reserve(kValues);
    for (size_t i = 0; i < kValues; ++i) {
      // Finds the first entry not below the draw. The sums start 1, 1.5, so a draw of 1.2 gives k
      // = 1.
      size_t k = std::lower_bound(cdf.begin(), cdf.end(), unit(rng)) - cdf.begin();
      // Scatters the numbers so that they do not follow the frequency rank. Different ranks stay
      // different words, because k is below the prime 1,000,003 and the multiplier is not a
      // multiple of it.
      out.push_back("w" + std::to_string(k * 2654435761u % 1000003));
    }
    return out;
  }();
  return terms;
}

void arena_map(benchmark::State& state, const std::vector<std::string>& terms) {
  for (auto _ : state) {
    // A new map for each iteration, so growing from empty is timed as well. The callback gets no
    // value for a new key and stores 1, later the old count plus one.
    stacker::ArenaHashMap map;
    for (const auto& t : terms) {
      map.mutate_or_create<uint32_t>(stacker::key_bytes(t),
                                     [](std::optional<uint32_t> v) { return v.value_or(0) + 1; });
    }
    benchmark::DoNotOptimize(map.len());
  }
  state.SetItemsProcessed(state.iterations() * terms.size());
}

void absl_map(benchmark::State& state, const std::vector<std::string>& terms) {
  for (auto _ : state) {
    absl::flat_hash_map<std::string, uint32_t> map;
    // Looks up by view, so a std::string key is built only when the term is new. Starting at 0 and
    // adding one leaves the same counts as the arena map.
    for (const auto& t : terms) ++map.try_emplace(absl::string_view(t.data(), t.size()), 0).first->second;
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * terms.size());
}

const std::vector<uint64_t>& popcount_input() {
  static const std::vector<uint64_t> v = [] {
    std::mt19937_64 rng(3);
    std::vector<uint64_t> out(16384);
    // The AND of two random words leaves a quarter of the bits set on average, about 16 per word.
    for (auto& w : out) w = rng() & rng();
    return out;
  }();
  return v;
}

// Counts the first `words` words again and again; `how` 0 the build's std::popcount, 1 the count
// chosen at run time, 2 the inline one.
void popcount_run(benchmark::State& state, size_t words, int how) {
  const uint64_t* w = popcount_input().data();
  for (auto _ : state) {
    // Hides the pointer from the optimiser, so the count cannot be worked out once and reused for
    // all iterations.
    benchmark::DoNotOptimize(w);
    uint64_t n = 0;
    if (how == 0)
      for (size_t i = 0; i < words; ++i) n += static_cast<uint64_t>(std::popcount(w[i]));
    else if (how == 1)
      n = popcount_words(w, words);
    else
      for (size_t i = 0; i < words; ++i) n += popcount_word(w[i]);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words));
}

// Keeps the time per iteration of every benchmark (its fastest repetition), for the ratios printed
// at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Leaves out the aggregate rows such as mean and standard deviation; a small deviation would
      // otherwise pass for the fastest time.
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        // The fastest repetition: the machine is shared, slower runs measure the neighbours.
        const double ns = r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
        // function_name leaves out suffixes such as the repetition count, so main can look times
        // up by the names it registered. emplace does not touch an entry that exists; the next
        // line lowers it if this run was faster.
        auto [it, fresh] = ns_.emplace(r.run_name.function_name, ns);
        if (!fresh && ns < it->second) it->second = ns;
      }
    }
    // Passes the runs on, so the usual table is still printed.
    ConsoleReporter::ReportRuns(runs);
  }
  double ns(const std::string& name) const {
    auto it = ns_.find(name);
    // NaN marks a benchmark that did not run, for example one filtered out or AVX2 on a CPU
    // without it; it carries through the divisions, so those figures print as nan.
    return it == ns_.end() ? NAN : it->second;
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool avx2 = bitpacker::detail::cpu_has_avx2();
  // 32 is the widest width that takes the block path in unpack, and 33 the first that goes value
  // by value.
  const uint32_t widths[] = {1, 13, 32, 33, 56};
  benchmark::RegisterBenchmark("vint/encode", vint_encode)->Unit(benchmark::kMillisecond)->Repetitions(3);
  benchmark::RegisterBenchmark("vint/decode", vint_decode)->Unit(benchmark::kMillisecond)->Repetitions(3);
  for (uint32_t w : widths) {
    for (FilterPath path : {FilterPath::Scalar, FilterPath::Avx2}) {
      if (path == FilterPath::Avx2 && !avx2) continue;
      const char* p = path == FilterPath::Avx2 ? "avx2" : "scalar";
      benchmark::RegisterBenchmark(("unpack/" + std::to_string(w) + "/" + p).c_str(), unpack, w, path)
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(3);
      benchmark::RegisterBenchmark(("range_scan/" + std::to_string(w) + "/" + p).c_str(), range_scan, w, path)
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(3);
    }
  }
  // The order must follow the values of how in popcount_run; the report below builds the same
  // names again.
  const char* counts[] = {"std", "chosen", "inline"};
  for (size_t words : {size_t{16}, size_t{16384}})
    for (int how = 0; how < 3; ++how)
      benchmark::RegisterBenchmark(("popcount/" + std::to_string(words) + "/" + counts[how]).c_str(),
                                   popcount_run, words, how)
          ->Repetitions(3);
  for (auto [name, terms] : {std::pair{"distinct", &distinct_terms}, std::pair{"zipf", &zipf_terms}}) {
    terms();  // build the inputs outside the timings
    benchmark::RegisterBenchmark((std::string("map/arena/") + name).c_str(), arena_map, terms())
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);
    benchmark::RegisterBenchmark((std::string("map/absl/") + name).c_str(), absl_map, terms())
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);
  }
  // Reads the command-line flags, so it has to come before the run for a filter to apply.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nper value (1M values):\n");
  // A time covers one iteration over all kValues values, so dividing by kValues gives the time per
  // value.
  std::printf("  vint encode %.2f ns, decode %.2f ns\n", reporter.ns("vint/encode") / kValues,
              reporter.ns("vint/decode") / kValues);
  std::printf(
      "scalar / avx2 time (above 1: AVX2 faster; widths above 32 have one path, their ratio is noise)%s:\n",
      avx2 ? "" : " - AVX2 not available here");
  for (uint32_t w : widths) {
    const std::string s = std::to_string(w);
    std::printf("  width %2u: unpack %.2f ns/value, ratio %.2f; range scan %.2f ns/row, ratio %.2f\n", w,
                reporter.ns("unpack/" + s + "/scalar") / kValues,
                reporter.ns("unpack/" + s + "/scalar") / reporter.ns("unpack/" + s + "/avx2"),
                reporter.ns("range_scan/" + s + "/scalar") / kValues,
                reporter.ns("range_scan/" + s + "/scalar") / reporter.ns("range_scan/" + s + "/avx2"));
  }
  std::printf("bit counts, ns per word (std::popcount of this build / the chosen count, inline count):\n");
  // Kept as text because each string is both part of the benchmark name and, through stod, the
  // divisor for the time per word.
  for (const char* words : {"16", "16384"}) {
    const std::string w = std::string("popcount/") + words + "/";
    const double n = std::stod(words);
    std::printf("  %5s words: std %.3f, chosen %.3f (ratio %.2f), inline %.3f (ratio %.2f)\n", words,
                reporter.ns(w + "std") / n, reporter.ns(w + "chosen") / n,
                reporter.ns(w + "std") / reporter.ns(w + "chosen"), reporter.ns(w + "inline") / n,
                reporter.ns(w + "std") / reporter.ns(w + "inline"));
  }
  std::printf("arena map / absl::flat_hash_map time (below 1: arena map faster):\n");
  for (const char* name : {"distinct", "zipf"}) {
    const std::string n = name;
    // Both maps take the same kValues inserts per iteration, so the count cancels out in the
    // ratio.
    std::printf("  %-8s arena %.1f ns/insert, absl %.1f ns/insert, ratio %.2f\n", name,
                reporter.ns("map/arena/" + n) / kValues, reporter.ns("map/absl/" + n) / kValues,
                reporter.ns("map/arena/" + n) / reporter.ns("map/absl/" + n));
  }
  benchmark::Shutdown();
  return 0;
}
