// Warm in-process top-10 queries of the engine and of Xapian on the same seeded corpus, in one run:
// a rare term, a common term, two-term AND and OR, and a three-letter prefix (the engine's regex
// "pre.*", Xapian's wildcard). Each benchmark runs the kind's seeded queries one per iteration and
// reports their p50 and p95; the ratios of the means are printed at the end.
// BENCH_QUERY_DOCS and BENCH_QUERY_BYTES size the corpus (defaults 20,000 documents, 40 MB).
#include <benchmark/benchmark.h>
#include <xapian.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#include "bench/corpus.h"
#include "bench/ratio_reporter.h"
#include "skarnel/directory/ram_directory.h"
#include "skarnel/index/index_meta.h"
#include "skarnel/indexer/segment_writer.h"
#include "skarnel/skarnel.h"

namespace {

using namespace skarnel;

// Each string is a key into Setup::queries, the kind tested by the query builders, and the ending
// of a benchmark name, so the spelling must agree in all three.
const char* const kKinds[] = {"rare", "common", "and", "or", "prefix"};

// The fallback applies only when the variable is unset. A value without leading digits is parsed
// as 0.
size_t env_or(const char* name, size_t fallback) {
  const char* v = std::getenv(name);
  return v ? std::strtoull(v, nullptr, 10) : fallback;
}

// Feeds each generated body to both engines in the same loop, so they index the same documents in
// the same order. The searcher follows the index and the Enquire follows its database, so each is
// destroyed before what it was made from.
struct Setup {
  bench_corpus::Options options;
  std::map<std::string, std::vector<bench_corpus::Query>> queries;
  std::optional<index::Index> index;
  std::optional<core::Searcher> searcher;
  std::unique_ptr<Xapian::WritableDatabase> xapian;
  std::unique_ptr<Xapian::Enquire> enquire;

  Setup() {
    options.documents = env_or("BENCH_QUERY_DOCS", 20000);
    options.total_bytes = env_or("BENCH_QUERY_BYTES", 40'000'000);
    for (auto& q : bench_corpus::make_queries(options, 1000)) queries[q.kind].push_back(q);

    schema::SchemaBuilder b;
    schema::TextOptions body;
    body.indexing = schema::TextFieldIndexing{schema::IndexRecordOption::WithFreqs, true, "default"};
    b.add_field(schema::FieldEntry::new_text("body", body));
    auto ram = std::make_shared<directory::RamDirectory>();
    index::IndexBuilder ib;
    index::IndexSettings settings;
    settings.docstore_compress_dedicated_thread = false;
    ib.schema(std::move(b).build()).settings(settings);
    index = *ib.open_or_create(ram->box_clone());
    auto segment = index->new_segment();
    // One writer fills one segment with the whole corpus, so a search has a single segment to
    // visit.
    auto writer = *indexer::SegmentWriter::for_segment(2'000'000'000, segment);

    xapian = std::make_unique<Xapian::WritableDatabase>(std::string(), Xapian::DB_BACKEND_INMEMORY);
    Xapian::TermGenerator gen;
    // Without stemming the database holds plain lowercased words, which the unstemmed query terms
    // can match directly.
    gen.set_stemming_strategy(Xapian::TermGenerator::STEM_NONE);

    bench_corpus::Generator corpus(options);
    uint32_t n = 0;
    while (auto d = corpus.next()) {
      schema::DefaultDocument doc;
      (void)doc.add_field_value(schema::Field{0}, d->body);
      (void)writer.add_document(doc, ++n);
      Xapian::Document xd;
      // Terms from index_text go into the document set here, so this must come before it, and
      // add_document after it.
      gen.set_document(xd);
      gen.index_text(d->body);
      xapian->add_document(xd);
    }
    (void)std::move(writer).finalize();
    // The segment writer is used directly, so the metadata is put together by hand. It must be
    // saved after finalize and before the reader is built, because it is what names the segment. n
    // is now the document count, and n + 1 lies above every document's opstamp, which ran from 1
    // to n.
    index::IndexMeta meta;
    meta.index_settings = index->settings();
    meta.schema = index->schema();
    meta.segments = {segment.with_max_doc(n).meta()};
    meta.opstamp = n + 1;
    (void)index::save_metas(meta, index->directory());
    // With manual reloading the searcher keeps one fixed view for the whole run.
    searcher = reader::reader_builder(*index).reload_mode(reader::ReloadMode::Manual).build()->searcher();
    xapian->commit();
    enquire = std::make_unique<Xapian::Enquire>(*xapian);
    // Replaces Xapian's default weights with k1 1.2, k2 0, k3 1, b 0.75 and a minimum normalised
    // length of 0.5.
    enquire->set_weighting_scheme(Xapian::BM25Weight(1.2, 0, 1, 0.75, 0.5));
  }
};

// First called from inside a benchmark and before its timed loop, so the corpus is built once and
// counts towards no query.
Setup& setup() {
  static Setup s;
  return s;
}

std::unique_ptr<query::Query> engine_query(const bench_corpus::Query& q) {
  auto term = [](const std::string& w) {
    return std::make_unique<query::TermQuery>(schema::Term::from_field_text(schema::Field{0}, w),
                                              schema::IndexRecordOption::WithFreqs);
  };
  // Must come before the size test: a prefix query with a single term would otherwise be run as an
  // exact term.
  if (q.kind == "prefix") {
    return std::make_unique<query::RegexQuery>(
        *query::RegexQuery::from_pattern(q.terms[0] + ".*", schema::Field{0}));
  }
  if (q.terms.size() == 1) return term(q.terms[0]);
  // Two kinds reach this point with several terms: "or" makes each clause optional, and "and"
  // requires them all.
  const auto occur = q.kind == "or" ? query::Occur::Should : query::Occur::Must;
  std::vector<query::BooleanQuery::Clause> clauses;
  for (const auto& t : q.terms) clauses.emplace_back(occur, term(t));
  return std::make_unique<query::BooleanQuery>(std::move(clauses));
}

Xapian::Query xapian_query(const bench_corpus::Query& q) {
  // OP_WILDCARD expands the bare prefix by itself, so no star or ".*" is added here.
  if (q.kind == "prefix") return Xapian::Query(Xapian::Query::OP_WILDCARD, q.terms[0]);
  if (q.terms.size() == 1) return Xapian::Query(q.terms[0]);
  const auto op = q.kind == "or" ? Xapian::Query::OP_OR : Xapian::Query::OP_AND;
  return Xapian::Query(op, q.terms.begin(), q.terms.end());
}

// One query per iteration, cycling through the kind's queries; p50 and p95 of the per-query times.
template <class Run>
void run_kind(benchmark::State& state, const std::vector<bench_corpus::Query>& queries, Run run) {
  std::vector<double> micros;
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Wraps round when there are fewer queries than iterations. The list must not be empty, as the
    // modulo would divide by zero.
    hits += run(queries[i++ % queries.size()]);
    // The end time is taken before push_back runs, so vector growth stays out of the samples,
    // though not out of the mean that the library reports.
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    // With 1,000 samples the sorted positions are 500 for p50 and 950 for p95.
    state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
  }
  benchmark::DoNotOptimize(hits);
}

void BM_Engine(benchmark::State& state, const char* kind) {
  auto& s = setup();
  std::vector<std::unique_ptr<query::Query>> built;
  for (const auto& q : s.queries[kind]) built.push_back(engine_query(q));
  // Moves in step with the counter in run_kind: both start at 0 and advance once per call over
  // lists of equal length and order. That is why the lambda can ignore its argument.
  size_t i = 0;
  run_kind(state, s.queries[kind], [&](const bench_corpus::Query&) {
    return s.searcher->search(*built[i++ % built.size()], collector::TopDocs::with_limit(10))->size();
  });
}

void BM_Xapian(benchmark::State& state, const char* kind) {
  auto& s = setup();
  run_kind(state, s.queries[kind], [&](const bench_corpus::Query& q) {
    // The query is converted and set within the timed call, since the shared Enquire holds one
    // query at a time.
    s.enquire->set_query(xapian_query(q));
    return s.enquire->get_mset(0, 10).size();
  });
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* kind : kKinds) {
    // A fixed count gives each percentile 1,000 samples. The kind is passed on as a pointer, which
    // stays valid because kKinds holds string literals.
    benchmark::RegisterBenchmark((std::string("engine_") + kind).c_str(), BM_Engine, kind)->Iterations(1000);
    benchmark::RegisterBenchmark((std::string("xapian_") + kind).c_str(), BM_Xapian, kind)->Iterations(1000);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* kind : kKinds) {
    reporter.print_ratio((std::string("engine_") + kind).c_str(), (std::string("xapian_") + kind).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
