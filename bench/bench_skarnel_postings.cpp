// Postings benchmarks: the 128-integer block packer per bit width (scalar beside the vector path,
// ratio printed), SegmentPostings::seek over terms of a 1,000,000-document segment, and the
// flush of a synthetic segment of about 100 MB of text (MB/s).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "bench/ratio_reporter.h"
#include "skarnel/bitpacker/block_packer.h"
#include "skarnel/directory/ram_directory.h"
#include "skarnel/indexer/postings_writer.h"
#include "skarnel/postings/postings_test_util.h"

using namespace skarnel;
using bitpacker::BlockPath;

namespace {

constexpr uint32_t kWidths[] = {1, 4, 8, 13, 20, 27, 32};

// Keeps the top b bits of each random number, so every value fits the width it is packed with: for
// 13 the shift is 19 and values stay below 8192. Zero is handled apart because shifting a 32-bit
// value by 32 is undefined. Seeding with b gives the scalar and vector paths the same block.
std::array<uint32_t, 128> block_of_width(uint32_t b) {
  std::mt19937 rng(b);
  std::array<uint32_t, 128> v{};
  for (auto& x : v) x = b == 0 ? 0 : static_cast<uint32_t>(rng()) >> (32 - b);
  return v;
}

void pack(benchmark::State& state, BlockPath path, uint32_t b) {
  bitpacker::BlockPacker128 p(path);
  auto v = block_of_width(b);
  // Room for the widest case, 128 * 32 / 8 = 512 bytes. Width 13 fills only 208 of them.
  std::array<uint8_t, 512> out{};
  for (auto _ : state) {
    p.compress(v, out, static_cast<uint8_t>(b));
    benchmark::DoNotOptimize(out.data());
    // With the pointer made visible above, this makes the compiler treat the output as read, so
    // the stores can't be dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 128);
}

void unpack(benchmark::State& state, BlockPath path, uint32_t b) {
  bitpacker::BlockPacker128 p(path);
  auto v = block_of_width(b);
  std::array<uint8_t, 512> packed{};
  // The input is packed once by the same path that will unpack it, before timing starts.
  p.compress(v, packed, static_cast<uint8_t>(b));
  std::array<uint32_t, 128> out{};
  for (auto _ : state) {
    p.decompress(packed, out, static_cast<uint8_t>(b));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 128);
}

// One field over 1,000,000 docs: terms in every 2nd, 10th, 100th and 1000th doc.
struct SeekFixture {
  postings::testing::Files files;
  std::vector<std::string> keys;
  // Document ids go in ascending, and the lists run from 500,000 postings for every2 down to 1,000
  // for every1000. The order of keys matters, because the benchmark argument 0 to 3 is an index
  // into it.
  SeekFixture() {
    postings::testing::Terms terms;
    for (uint32_t step : {2u, 10u, 100u, 1000u}) {
      auto& ps = terms["every" + std::to_string(step)];
      for (uint32_t d = 0; d < 1'000'000; d += step) ps.push_back({d, {0}});
      keys.push_back("every" + std::to_string(step));
    }
    files = postings::testing::write_field(schema::IndexRecordOption::WithFreqs, terms, {});
  }
};

void seek(benchmark::State& state) {
  // Static, so the million-document field is written once and serves all four arguments.
  static SeekFixture fx;
  auto reader = *postings::testing::open_field(fx.files, schema::IndexRecordOption::WithFreqs);
  const auto& key = fx.keys[state.range(0)];
  // The term is looked up once, outside the loop, so dictionary access is not part of the seek
  // time.
  auto info = **reader.terms().get({reinterpret_cast<const uint8_t*>(key.data()), key.size()});
  std::mt19937 rng(7);
  std::vector<uint32_t> targets;
  // Targets rise by 1 to 5,000, about 2,500 on average, which makes roughly 400 of them. They must
  // ascend, since postings are walked forwards.
  for (uint32_t t = 0; t < 1'000'000; t += 1 + rng() % 5000) targets.push_back(t);
  uint64_t seeks = 0;
  for (auto _ : state) {
    // The last pass left its cursor near the end, so each one opens new postings. That cost is
    // spread over all the seeks.
    auto sp = *reader.read_postings_from_terminfo(info, schema::IndexRecordOption::WithFreqs);
    for (uint32_t t : targets) benchmark::DoNotOptimize(sp.seek(t));
    seeks += targets.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(seeks));
}

// About 100 MB of synthetic text (Zipf-like words) indexed with positions and flushed.
void flush(benchmark::State& state) {
  schema::SchemaBuilder b;
  schema::TextOptions o;
  o.indexing = schema::TextFieldIndexing{schema::IndexRecordOption::WithFreqsAndPositions, true, "default"};
  b.add_field(schema::FieldEntry::new_text("body", o));
  auto schema = std::move(b).build();
  std::mt19937 rng(1);
  std::vector<std::string> vocab;
  for (int i = 0; i < 50000; ++i) vocab.push_back("w" + std::to_string(i));
  const size_t kBytes = 100u << 20;
  const uint32_t kDocs = 100000;
  uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // serialize_postings takes the writer state by move, so index, segment and state are made anew
    // for each pass, with the clock stopped.
    auto index = *index::Index::open_or_create(std::make_unique<directory::RamDirectory>(), schema);
    auto segment = index.new_segment().with_max_doc(kDocs);
    indexer::InvertedIndexWriterState w(index.schema());
    w.max_doc = kDocs;
    indexer::IndexingTerm term;
    size_t text_bytes = 0;
    for (uint32_t doc = 0; doc < kDocs; ++doc) {
      term.set_field(0);
      uint32_t pos = 0;
      // The limit is cumulative: 1,048 bytes after the first document, 100 MB after the last. A
      // document that overshoots leaves less for the next, so the error doesn't add up. The
      // product reaches about 10^13 and needs a 64-bit size_t.
      while (text_bytes < kBytes * (doc + 1) / kDocs) {
        // Spreads the draws 1 to 10,000 over the vocabulary with growing gaps: 1 gives index 1, 4
        // gives 5, and 10,000 gives 47,863. That is below 50,000, so the modulo and the cap change
        // nothing at these sizes.
        const auto& word = vocab[std::min<size_t>(
            vocab.size() - 1, static_cast<size_t>(std::pow(rng() % 10000 + 1, 1.17)) % vocab.size())];
        // Drops the previous word and keeps the term's first four bytes. Without it the words of a
        // document would be strung together.
        term.truncate_raw(4);
        term.append_bytes({reinterpret_cast<const uint8_t*>(word.data()), word.size()});
        w.per_field[0]->subscribe(doc, pos++, term, w.ctx);
        // The extra one stands for the space that would separate words in real text.
        text_bytes += word.size() + 1;
      }
      // After the loop pos equals the number of words in the document, and that is recorded as its
      // length.
      w.fieldnorms.record(doc, 0, pos);
    }
    state.ResumeTiming();
    auto r = indexer::serialize_postings(std::move(w), segment, nullptr);
    if (!r) state.SkipWithError("flush failed");
    bytes += text_bytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

}  // namespace

int main(int argc, char** argv) {
  for (uint32_t w : kWidths) {
    const std::string s = std::to_string(w);
    benchmark::RegisterBenchmark(("pack_scalar_w" + s).c_str(), pack, BlockPath::Scalar, w);
    benchmark::RegisterBenchmark(("unpack_scalar_w" + s).c_str(), unpack, BlockPath::Scalar, w);
    // The vector path is registered only where the CPU has SSSE3, as its instructions would
    // otherwise fault.
    if (bitpacker::cpu_has_ssse3()) {
      benchmark::RegisterBenchmark(("pack_vector_w" + s).c_str(), pack, BlockPath::Ssse3, w);
      benchmark::RegisterBenchmark(("unpack_vector_w" + s).c_str(), unpack, BlockPath::Ssse3, w);
    }
  }
  benchmark::RegisterBenchmark("segment_postings_seek", seek)
      ->DenseRange(0, 3)
      ->Unit(benchmark::kMicrosecond);
  // A single pass, because the untimed filling of 100 MB would be repeated with every further one.
  benchmark::RegisterBenchmark("flush_100mb", flush)->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (uint32_t w : kWidths) {
    const std::string s = std::to_string(w);
    reporter.print_ratio(("pack_vector_w" + s).c_str(), ("pack_scalar_w" + s).c_str());
    reporter.print_ratio(("unpack_vector_w" + s).c_str(), ("unpack_scalar_w" + s).c_str());
  }
  return 0;
}
