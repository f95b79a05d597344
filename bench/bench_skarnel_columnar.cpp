// Fast-field recording, columnar serialisation, opening and merging. No peer tool: the merge is
// set beside a plain copy of the same bytes, and the ratio is printed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "bench/ratio_reporter.h"
#include "skarnel/columnar/columnar.h"
#include "skarnel/columnar/merge.h"
#include "skarnel/fastfield/fastfield.h"

namespace {

using namespace skarnel;
using columnar::ColumnarReader;
using columnar::RowId;

// Rows in one generated segment and documents in one recording pass. Ten stacked segments
// therefore make 1,000,000 rows in the merge.
constexpr uint32_t kDocs = 100000;

// The order of the add_field calls fixes the field ids: num is 0, text is 1, json is 2. The
// BM_Record functions pass these ids as plain numbers, so a new field belongs at the end.
schema::Schema bench_schema() {
  schema::SchemaBuilder b;
  schema::NumericOptions n;
  n.fast = true;
  b.add_field(schema::FieldEntry::new_u64("num", n));
  schema::TextOptions t;
  t.fast.tokenizer = "raw";
  b.add_field(schema::FieldEntry::new_text("text", t));
  schema::JsonObjectOptions j;
  j.fast.tokenizer = "raw";
  b.add_field(schema::FieldEntry::new_json("json", j));
  return std::move(b).build();
}

// The kind picks the value shape: 0 a number below 1,000,000, 1 one of 5,000 terms, otherwise a
// JSON object. It has to suit the field's type in bench_schema, because the result of
// add_field_value is dropped. The fixed seed gives the same documents on every run.
std::vector<schema::DefaultDocument> docs(uint32_t field, int kind) {
  std::mt19937_64 rng(1);
  std::vector<schema::DefaultDocument> out(kDocs);
  for (auto& d : out) {
    if (kind == 0) {
      (void)d.add_field_value(schema::Field{field}, uint64_t{rng() % 1000000});
    } else if (kind == 1) {
      (void)d.add_field_value(schema::Field{field}, "term" + std::to_string(rng() % 5000));
    } else {
      // Two leaves per object, which is why BM_RecordJson passes 2 as values_per_doc. Braced
      // initialisers are evaluated left to right, so the two rng draws keep a fixed order.
      schema::ObjectValue o{{{"a", uint64_t{rng() % 1000}}, {"b", "v" + std::to_string(rng() % 100)}}};
      (void)d.add_field_value(schema::Field{field}, o);
    }
  }
  return out;
}

void record(benchmark::State& s, uint32_t field, int kind, int values_per_doc) {
  auto schema = bench_schema();
  auto input = docs(field, kind);
  for (auto _ : s) {
    // A writer keeps what was recorded, so each pass needs a new one. Its creation is part of the
    // measured time, while schema and documents are made before the loop.
    auto w = fastfield::FastFieldsWriter::from_schema(schema, tokenizer::TokenizerManager::make_default());
    for (const auto& d : input) (void)w->add_document(d);
    benchmark::DoNotOptimize(w->mem_usage());
  }
  // Counts values, not documents: the JSON case reports 100000 * 2 = 200,000 items per pass.
  s.SetItemsProcessed(s.iterations() * kDocs * values_per_doc);
}

void BM_RecordNumeric(benchmark::State& s) { record(s, 0, 0, 1); }
void BM_RecordText(benchmark::State& s) { record(s, 1, 1, 1); }
void BM_RecordJson(benchmark::State& s) { record(s, 2, 2, 2); }
BENCHMARK(BM_RecordNumeric)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordJson)->Unit(benchmark::kMillisecond);

// A segment file with numbers, texts and a multivalued column.
std::vector<uint8_t> segment_file(uint64_t seed) {
  std::mt19937_64 rng(seed);
  columnar::ColumnarWriter w;
  for (RowId r = 0; r < kDocs; ++r) {
    w.record_numerical(r, "num", columnar::TypedNumber::u64(rng() % 1000000));
    w.record_str(r, "text", "term" + std::to_string(rng() % 5000));
    // Together with the next line this gives rows of zero, one and two values: row 3 gets none,
    // row 0 only the 7, row 1 only a random number, row 5 both.
    if (r % 3) w.record_numerical(r, "multi", columnar::TypedNumber::i64(static_cast<int64_t>(rng() % 100)));
    if (r % 5 == 0) w.record_numerical(r, "multi", columnar::TypedNumber::i64(7));
  }
  std::vector<uint8_t> out;
  VecWriter sink(out);
  (void)w.serialize(kDocs, nullptr, sink);
  return out;
}

void BM_Serialize(benchmark::State& s) {
  std::mt19937_64 rng(2);
  columnar::ColumnarWriter w;
  for (RowId r = 0; r < kDocs; ++r) {
    w.record_numerical(r, "num", columnar::TypedNumber::u64(rng() % 1000000));
    w.record_str(r, "text", "term" + std::to_string(rng() % 5000));
  }
  size_t bytes = 0;
  // The writer is filled once and serialised again on every pass, so the loop relies on serialize
  // leaving the recorded values in place.
  for (auto _ : s) {
    std::vector<uint8_t> out;
    VecWriter sink(out);
    (void)w.serialize(kDocs, nullptr, sink);
    // Only the last pass's size is kept, and it stands for every pass in the byte count below.
    bytes = out.size();
  }
  s.SetBytesProcessed(s.iterations() * bytes);
}
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond);

void BM_OpenAndReadColumns(benchmark::State& s) {
  // Built before the loop, so that generating and serialising the segment stay out of the measured
  // time.
  const SlabRef file = SlabRef::from_vector(segment_file(3));
  for (auto _ : s) {
    auto reader = ColumnarReader::open(FileSlice(file));
    auto handles = reader->read_columns("text");
    benchmark::DoNotOptimize(handles->size());
  }
}
BENCHMARK(BM_OpenAndReadColumns)->Unit(benchmark::kMicrosecond);

// Keeps the raw files for the copy, the readers for the merge, and the summed file size that both
// benchmarks report as bytes processed.
struct MergeInputs {
  std::vector<std::vector<uint8_t>> files;
  std::vector<ColumnarReader> readers;
  std::vector<const ColumnarReader*> ptrs;
  size_t total = 0;
  MergeInputs() {
    // Seeds 10 to 19 make the segments differ in content, while all of them draw their texts from
    // the same 5,000 terms.
    for (uint64_t i = 0; i < 10; ++i) files.push_back(segment_file(10 + i));
    for (auto& f : files) {
      total += f.size();
      readers.push_back(*ColumnarReader::open(FileSlice(SlabRef::from_vector(f))));
    }
    // A separate loop after all readers are in place, because a growing vector moves its elements
    // and would leave earlier pointers dangling.
    for (auto& r : readers) ptrs.push_back(&r);
  }
};

// Built on the first call and shared by the merge and the copy, so both work on the same bytes.
// Both call it before their timed loop.
MergeInputs& merge_inputs() {
  static MergeInputs inputs;
  return inputs;
}

void BM_Merge10(benchmark::State& s) {
  auto& in = merge_inputs();
  // Worked out once ahead of the loop, so the passes time merge_columnar alone.
  columnar::MergeOrder order{columnar::stack_merge_order(in.ptrs)};
  for (auto _ : s) {
    std::vector<uint8_t> out;
    VecWriter sink(out);
    (void)columnar::merge_columnar(in.ptrs, {}, order, sink);
    benchmark::DoNotOptimize(out.data());
  }
  // Uses input bytes, not the size of the merged output, so the rate has the same base as
  // BM_Copy10.
  s.SetBytesProcessed(s.iterations() * in.total);
}
BENCHMARK(BM_Merge10)->Unit(benchmark::kMillisecond);

void BM_Copy10(benchmark::State& s) {
  auto& in = merge_inputs();
  for (auto _ : s) {
    // Starts empty on every pass, as in the merge, so both pay for growing their output.
    std::vector<uint8_t> out;
    VecWriter sink(out);
    for (const auto& f : in.files) (void)sink.write_all(f);
    benchmark::DoNotOptimize(out.data());
  }
  s.SetBytesProcessed(s.iterations() * in.total);
}
BENCHMARK(BM_Copy10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Ratios can be taken only after the run has filled the reporter, and the names must equal the
  // registered ones.
  reporter.print_ratio("BM_Merge10", "BM_Copy10");
  benchmark::Shutdown();
  return 0;
}
