// Document store benchmarks on 100,000 generated documents at 16 KiB blocks: writing with and
// without the compressor thread (MB/s of document bytes, compression ratio), random
// `get_document_bytes` with a cold cache (no cache) and a warm one (every block cached), and
// `iter_raw`. bench/store_lz4.sh runs `lz4 -1` over the same uncompressed blocks in the same run
// (`--emit-blocks PATH` writes them) and hands its time and size in, for the printed ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ratio_reporter.h"
#include "skarnel/directory/managed_directory.h"
#include "skarnel/directory/ram_directory.h"
#include "skarnel/schema/stored_document.h"
#include "skarnel/store/store.h"

using namespace skarnel;
using namespace skarnel::store;

namespace {

constexpr uint32_t kDocs = 100'000;
constexpr size_t kBlockSize = 16384;

// Stored forms of documents with a title, a body of 20 to 220 words from a skewed vocabulary,
// and a number.
const std::vector<std::vector<uint8_t>>& corpus() {
  // The fixed seed makes separate runs of this program build the same corpus. The comparison with
  // lz4 needs that, because the blocks are written out by one run and the ratios printed by
  // another.
  static const auto docs = [] {
    schema::SchemaBuilder sb;
    auto title = sb.add_typed_field("title");
    auto body = sb.add_typed_field("body");
    auto n = sb.add_field(schema::FieldEntry::new_u64("n", schema::NumericOptions{.stored = true}));
    schema::Schema s = std::move(sb).build();
    std::mt19937 rng(42);
    std::vector<std::string> vocab;
    for (int i = 0; i < 5000; ++i) {
      std::string w;
      for (int k = 0, len = 2 + static_cast<int>(rng() % 9); k < len; ++k)
        w += static_cast<char>('a' + rng() % 26);
      vocab.push_back(w);
    }
    auto word = [&] {
      double u = std::uniform_real_distribution<double>(0, 1)(rng);
      // Cubing u, which lies in [0, 1), crowds the draws towards index 0: u = 0.5 gives 0.125 *
      // 5000 = 625, so half the words come from the first 625 entries. The repetition gives the
      // compressor something to find.
      return vocab[static_cast<size_t>(u * u * u * vocab.size())];  // frequent words first
    };
    std::vector<std::vector<uint8_t>> out(kDocs);
    for (uint32_t i = 0; i < kDocs; ++i) {
      std::string t = word() + " " + word() + " " + word();
      std::string b;
      for (int k = 0, len = 20 + static_cast<int>(rng() % 200); k < len; ++k) b += word() + " ";
      schema::DefaultDocument d;
      (void)d.add_field_value(title, t);
      (void)d.add_field_value(body, b);
      (void)d.add_field_value(n, uint64_t{i});
      (void)schema::serialize_default_document(out[i], s, d);
    }
    return out;
  }();
  return docs;
}

// Document bytes alone, without the offset tables that uncompressed_blocks() includes. It adds
// them up on each call, so callers use it after their timed loop.
uint64_t corpus_bytes() {
  uint64_t n = 0;
  for (const auto& d : corpus()) n += d.size();
  return n;
}

// Each instance owns a separate RAM directory, so the same file name in two instances doesn't
// clash.
struct Written {
  directory::ManagedDirectory dir =
      *directory::ManagedDirectory::wrap(std::make_unique<directory::RamDirectory>());
};

void write_store(const directory::ManagedDirectory& dir, const std::string& path, Compressor c, bool thread) {
  auto w = StoreWriter::create(*dir.open_write(path), c, kBlockSize, thread);
  for (const auto& d : corpus()) (void)w->store_bytes(d);
  // close() consumes the writer and is part of the timed work in write_bench. If it fails, the
  // program aborts rather than report a figure for an incomplete store.
  if (!std::move(*w).close()) std::abort();
}

// Uncompressed block bytes (documents and offset tables) of the corpus.
uint64_t uncompressed_blocks() {
  // Without compression the block area's length is the uncompressed size itself. It is computed
  // once and then serves as the numerator of the ratios.
  static const uint64_t n = [] {
    Written w;
    write_store(w.dir, "u.store", Compressor::None, false);
    return StoreReader::open(*w.dir.open_read("u.store"), 0)->block_area().len();
  }();
  return n;
}

void write_bench(benchmark::State& state, bool thread) {
  uint64_t area = 0;
  int i = 0;
  Written w;
  for (auto _ : state) {
    // A new name per iteration (w0.store, w1.store, ...). The file is measured and then deleted
    // with the timer paused, so memory doesn't grow with the iteration count.
    const std::string path = fmt::format("w{}.store", i++);
    write_store(w.dir, path, Compressor::Lz4, thread);
    state.PauseTiming();
    area = StoreReader::open(*w.dir.open_read(path), 0)->block_area().len();
    (void)w.dir.delete_file(path);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus_bytes()));
  // Uncompressed over compressed size: 40 MB stored in 16 MB gives 2.5, so higher means smaller
  // output.
  state.counters["ratio"] = static_cast<double>(uncompressed_blocks()) / static_cast<double>(area);
}
void BM_WriteSameThread(benchmark::State& state) { write_bench(state, false); }
void BM_WriteCompressorThread(benchmark::State& state) { write_bench(state, true); }
// Both variants use wall time. The main thread's CPU time would leave out what the compressor
// thread does and flatter that variant.
BENCHMARK(BM_WriteSameThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteCompressorThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writes the store once and keeps one reader per cache size. Inserting into a std::map leaves
// existing elements in place, so references returned earlier stay valid. The directory is declared
// before the readers and is therefore destroyed after them.
const StoreReader& shared_reader(size_t cache) {
  static Written w;
  static bool written = (write_store(w.dir, "r.store", Compressor::Lz4, false), true);
  (void)written;
  static std::map<size_t, StoreReader> readers;
  auto it = readers.find(cache);
  if (it == readers.end())
    it = readers.emplace(cache, *StoreReader::open(*w.dir.open_read("r.store"), cache)).first;
  return it->second;
}

void BM_GetDocumentBytes(benchmark::State& state) {
  const bool warm = state.range(0) != 0;
  // A block holds at least one document, so 100,000 documents fill at most 100,000 blocks and the
  // warm cache has room for them all. With size 0 nothing is kept between reads.
  const StoreReader& r = shared_reader(warm ? 100'000 : 0);
  if (warm) {
    // Reads each document once before the timed loop, so that the random reads find their blocks
    // cached.
    for (uint32_t d = 0; d < kDocs; ++d) (void)r.get_document_bytes(d);
  }
  std::mt19937 rng(7);
  for (auto _ : state) {
    auto d = r.get_document_bytes(rng() % kDocs);
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetDocumentBytes)->ArgName("warm")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_IterRaw(benchmark::State& state) {
  const StoreReader& r = shared_reader(1);
  for (auto _ : state) {
    auto it = r.iter_raw();
    uint64_t n = 0;
    while (auto d = it.next()) n += (*d)->len();
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus_bytes()));
}
BENCHMARK(BM_IterRaw)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Handled before benchmark::Initialize, so this mode writes the raw block area, without the rest
  // of the store file, and exits without running a benchmark.
  if (argc == 3 && std::string_view(argv[1]) == "--emit-blocks") {
    Written w;
    write_store(w.dir, "u.store", Compressor::None, false);
    auto area = StoreReader::open(*w.dir.open_read("u.store"), 0)->block_area().read_bytes();
    std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(area->data()), area->len());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  (void)uncompressed_blocks();  // generates the corpus outside the timings
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double mb = static_cast<double>(uncompressed_blocks()) / 1e6;
  const char* ms = std::getenv("TV_LZ4_MS");
  const char* size = std::getenv("TV_LZ4_BYTES");
  // Both variables must be set; otherwise the comparison is skipped and the normal report stands
  // alone.
  if (ms && size) {
    const double peer_s = std::atof(ms) / 1e3;
    const double peer_ratio = static_cast<double>(uncompressed_blocks()) / std::atof(size);
    // The rate is per block byte, offset tables included: 150 MB in 300 ms is 150 / 0.3 = 500
    // MB/s. The MB/s in the benchmark table count document bytes and so differ slightly.
    std::printf("lz4 -1 over the same %.1f MB of blocks: %.0f MB/s, ratio %.3f\n", mb, mb / peer_s,
                peer_ratio);
    for (const char* ours : {"BM_WriteSameThread", "BM_WriteCompressorThread"}) {
      auto it = reporter.seconds.find(ours);
      // A benchmark without a recorded time, for example one excluded by a filter, gets no line.
      if (it == reporter.seconds.end()) continue;
      std::printf("%s: %.0f MB/s of blocks; time / lz4 -1 = %.2f (below 1 is faster)\n", ours,
                  mb / it->second, it->second / peer_s);
    }
  }
  benchmark::Shutdown();
  return 0;
}
