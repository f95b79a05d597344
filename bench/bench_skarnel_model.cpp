// Data model: the "default" analyzer over ASCII and over German text (bytes per second), and the
// stored document form written and read back for a document of ten fields.
#include <benchmark/benchmark.h>

#include <string>

#include "skarnel/schema/stored_document.h"
#include "skarnel/tokenizer/tokenizer_manager.h"

namespace {

using namespace skarnel;

// Appends whole copies only, so a multi-byte character is never split and the result may run past
// the wanted size: 1,192 copies of the 55-byte ASCII sentence make 65,560 bytes for 65,536. The
// text must not be empty, or the loop would not end.
std::string repeat(std::string_view s, size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += s;
  return out;
}

void analyze(benchmark::State& state, const std::string& text) {
  // One analyzer serves all passes, while each pass asks it for a new token stream over the same
  // text.
  auto analyzer = *tokenizer::TokenizerManager::make_default().get("default");
  size_t tokens = 0;
  for (auto _ : state) {
    auto stream = analyzer.token_stream(text);
    while (stream->advance()) ++tokens;
  }
  benchmark::DoNotOptimize(tokens);
  // Counts bytes, not characters, so the German umlauts and the sharp s weigh two each in UTF-8.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DefaultAnalyzerAscii(benchmark::State& state) {
  static const std::string text = repeat("The quick brown Fox jumps over the lazy dog, 42 times. ", 1 << 16);
  analyze(state, text);
}
BENCHMARK(BM_DefaultAnalyzerAscii);

void BM_DefaultAnalyzerGerman(benchmark::State& state) {
  static const std::string text = repeat("Die Größe der Übersicht wächst; ÄRGER über Straßen. ", 1 << 16);
  analyze(state, text);
}
BENCHMARK(BM_DefaultAnalyzerGerman);

struct Fixture {
  schema::Schema schema;
  schema::DefaultDocument doc;
};

// Fields f0 to f9 are added in order, so the ids 0 to 9 used for the values fit them. Each value
// is one letter 40 times: field 3 holds forty d's.
const Fixture& fixture() {
  static const Fixture f = [] {
    schema::SchemaBuilder b;
    for (int i = 0; i < 10; ++i) b.add_typed_field("f" + std::to_string(i));
    Fixture f{std::move(b).build(), {}};
    for (uint32_t i = 0; i < 10; ++i)
      (void)f.doc.add_field_value({i}, std::string(40, static_cast<char>('a' + i)));
    return f;
  }();
  return f;
}

void BM_StoreDocument(benchmark::State& state) {
  const auto& f = fixture();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    // clear keeps the vector's capacity, so after the first pass the buffer no longer has to grow.
    out.clear();
    benchmark::DoNotOptimize(schema::serialize_default_document(out, f.schema, f.doc));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreDocument);

void BM_ReadStoredDocument(benchmark::State& state) {
  const auto& f = fixture();
  // Written once ahead of the loop, so only reading is timed. The bytes are read with
  // kStoreVersion.
  std::vector<uint8_t> bytes;
  (void)schema::serialize_default_document(bytes, f.schema, f.doc);
  for (auto _ : state) benchmark::DoNotOptimize(schema::read_stored_document(bytes, schema::kStoreVersion));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadStoredDocument);

}  // namespace

BENCHMARK_MAIN();
