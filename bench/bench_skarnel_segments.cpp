// Segment benchmarks on the seeded corpus (bench/corpus.h; 4,000 documents, about 16 MB of text,
// title and body with positions, both stored), in a RAM directory, one thread:
// - SegmentWriter: documents/s and MB/s of source text, one segment of everything;
// - Merge10: a merge of 10 segments into one, MB/s of the source segments' file bytes, with the
//   write amplification (bytes the writer wrote for the 10 segments plus bytes the merge wrote,
//   over the merged segment's bytes);
// - StoreMerge: the document-store merge alone, MB/s of stored document bytes, stacked (same
//   compressor, blocks copied as they are) against recompressed (sources without compression).
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "bench/corpus.h"
#include "skarnel/directory/ram_directory.h"
#include "skarnel/indexer/merger.h"
#include "skarnel/indexer/plugins.h"
#include "skarnel/indexer/segment_writer.h"

using namespace skarnel;

namespace {

// With 10 segments of 400 documents each, s * kDocs / kSegments multiplies first, so neighbouring
// ranges share a bound: s = 3 covers [1200, 1600). A count that doesn't divide evenly would still
// leave no gap.
constexpr size_t kDocs = 4000;
constexpr size_t kSegments = 10;

// text_bytes counts title and body bytes as generated, before any indexing or compression, and
// serves as the MB/s base of BM_SegmentWriter.
struct Corpus {
  std::vector<schema::DefaultDocument> docs;
  uint64_t text_bytes = 0;
};

// Built on the first call and kept for the process. That call is expensive, so a benchmark makes
// it before its timed loop. The fixed seed lets the benchmarks index the same documents.
const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    bench_corpus::Generator g({.seed = 20261217, .documents = kDocs, .total_bytes = 16'000'000});
    while (auto d = g.next()) {
      schema::DefaultDocument doc;
      (void)doc.add_field_value(schema::Field{0}, d->title);
      (void)doc.add_field_value(schema::Field{1}, d->body);
      out.text_bytes += d->title.size() + d->body.size();
      out.docs.push_back(std::move(doc));
    }
    return out;
  }();
  return c;
}

schema::Schema bench_schema() {
  schema::SchemaBuilder b;
  schema::TextOptions t;
  t.indexing = schema::TextFieldIndexing{schema::IndexRecordOption::WithFreqsAndPositions, true, "default"};
  t.stored = true;
  // corpus() addresses title as Field{0} and body as Field{1}, so these two calls must keep this
  // order.
  b.add_field(schema::FieldEntry::new_text("title", t));
  b.add_field(schema::FieldEntry::new_text("body", t));
  return std::move(b).build();
}

// The index works on a clone of ram, while callers list and measure files through their own
// handle. This relies on both handles seeing the same files.
index::Index make_index(directory::RamDirectory& ram, index::Compressor compressor) {
  index::IndexSettings s;
  // Compression stays on the calling thread. These benchmarks don't ask for real time, so their
  // rates divide by the main thread's CPU time, which would miss work done on a helper thread.
  s.docstore_compress_dedicated_thread = false;
  s.docstore_compression = compressor;
  index::IndexBuilder b;
  b.schema(bench_schema()).settings(s);
  return *b.open_or_create(ram.box_clone());
}

// Indexes the documents [from, to) as one segment. The second argument of add_document is the
// position in the corpus, not in the segment: write(index, 400, 800) passes 400 to 799 and returns
// a segment with max_doc 400. A failed step aborts, so no partial segment is timed or merged.
index::Segment write(const index::Index& index, size_t from, size_t to) {
  auto segment = index.new_segment();
  auto w = *indexer::SegmentWriter::for_segment(30'000'000, segment);
  for (size_t i = from; i < to; ++i) {
    if (!w.add_document(corpus().docs[i], i)) std::abort();
  }
  if (!std::move(w).finalize()) std::abort();
  return segment.with_max_doc(static_cast<uint32_t>(to - from));
}

uint64_t segment_bytes(const directory::RamDirectory& ram, const index::SegmentId& id) {
  uint64_t n = 0;
  const std::string prefix = id.uuid_string();
  for (const auto& path : ram.list()) {
    // rfind with start position 0 can match only at the front, so this is a starts-with test. A
    // segment's files are recognised by its id as name prefix, and other files in the directory
    // don't count.
    if (path.rfind(prefix, 0) == 0) n += (*ram.get_file_handle(path))->len();
  }
  return n;
}

void drop_segment(const index::Index& index, const directory::RamDirectory& ram, const index::SegmentId& id) {
  const std::string prefix = id.uuid_string();
  for (const auto& path : ram.list()) {
    if (path.rfind(prefix, 0) == 0) (void)index.directory().delete_file(path);
  }
}

void BM_SegmentWriter(benchmark::State& state) {
  const auto& c = corpus();
  for (auto _ : state) {
    // Each pass gets a fresh directory and index, so output from earlier passes doesn't pile up;
    // setting them up stays outside the timing.
    state.PauseTiming();
    directory::RamDirectory ram;
    auto index = make_index(ram, index::Compressor::Lz4);
    state.ResumeTiming();
    benchmark::DoNotOptimize(write(index, 0, c.docs.size()));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.docs.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.text_bytes));
}
BENCHMARK(BM_SegmentWriter)->Unit(benchmark::kMillisecond);

void BM_Merge10(benchmark::State& state) {
  (void)corpus();  // generated before the timed part
  directory::RamDirectory ram;
  auto index = make_index(ram, index::Compressor::Lz4);
  std::vector<index::Segment> segments;
  uint64_t source_bytes = 0;
  for (size_t s = 0; s < kSegments; ++s) {
    segments.push_back(write(index, s * kDocs / kSegments, (s + 1) * kDocs / kSegments));
    source_bytes += segment_bytes(ram, segments.back().id());
  }
  uint64_t merged_bytes = 0;
  for (auto _ : state) {
    // Opening the merger belongs to the timed work here, unlike in BM_StoreMerge, which opens it
    // once before the loop.
    auto merger = *indexer::SegmentMerger::open(index.schema(), index.settings(), segments);
    auto target = index.new_segment();
    if (!merger.write(target)) std::abort();
    // The size must be read before the files are dropped, or it would be 0. Dropping them keeps
    // RAM use level across iterations.
    state.PauseTiming();
    merged_bytes = segment_bytes(ram, target.id());
    drop_segment(index, ram, target.id());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source_bytes));
  state.counters["source_MB"] = static_cast<double>(source_bytes) / 1e6;
  state.counters["merged_MB"] = static_cast<double>(merged_bytes) / 1e6;
  // Sources of 12 MB merged into 10 MB give (12 + 10) / 10 = 2.2; a merge that saves no space
  // gives 2.
  state.counters["write_amplification"] =
      static_cast<double>(source_bytes + merged_bytes) / static_cast<double>(merged_bytes);
}
BENCHMARK(BM_Merge10)->Unit(benchmark::kMillisecond);

// Arg 0: stacked; 1: recompressed.
void BM_StoreMerge(benchmark::State& state) {
  const bool recompress = state.range(0) == 1;
  directory::RamDirectory ram;
  auto index = make_index(ram, recompress ? index::Compressor::None : index::Compressor::Lz4);
  std::vector<index::Segment> segments;
  for (size_t s = 0; s < kSegments; ++s)
    segments.push_back(write(index, s * kDocs / kSegments, (s + 1) * kDocs / kSegments));
  auto target_settings = index.settings();
  // The target uses Lz4 for both arguments, so the source compressor alone decides whether the two
  // sides match.
  target_settings.docstore_compression = index::Compressor::Lz4;
  auto merger = *indexer::SegmentMerger::open(index.schema(), target_settings, segments);
  const auto mapping = merger.doc_id_mapping_stacked();
  // Sums the raw length of each stored document as the reader returns it, not the size of the
  // blocks on disk. Both arguments hold the same documents, so their MB/s share one base and
  // compare directly.
  uint64_t doc_bytes = 0;
  for (const auto& r : merger.readers()) {
    auto store = *r.get_store_reader(1);
    auto it = store.iter_raw();
    while (auto d = it.next()) doc_bytes += (*d)->len();
  }
  uint64_t out_bytes = 0;
  for (auto _ : state) {
    auto target = index.new_segment();
    const indexer::PluginMergeContext ctx{merger.readers(), mapping, target, index.schema(), target_settings};
    // Running this plugin by itself, without SegmentMerger::write, means that the files under the
    // target's id, and so out_bytes, come from the store merge.
    if (!indexer::StorePlugin().merge(ctx)) std::abort();
    state.PauseTiming();
    out_bytes = segment_bytes(ram, target.id());
    drop_segment(index, ram, target.id());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc_bytes));
  state.counters["store_out_MB"] = static_cast<double>(out_bytes) / 1e6;
}
BENCHMARK(BM_StoreMerge)->Arg(0)->Arg(1)->ArgNames({"recompressed"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
