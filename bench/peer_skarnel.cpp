// The engine under the shared harness of the peer comparison: title and body as text fields with
// positions and stored, the default analyzer (lower-cased alphanumeric words under 40 bytes), one
// writer thread; queries through the searcher of a warm index reader, top 10: term queries, a
// boolean query of two terms (must / should) and the regular expression "pre.*" (an unscored
// filter, for "prefix" and "prefix_unscored" alike). Counts through the query's own count.
#include <memory>
#include <optional>

#include "bench/peer_harness.h"
#include "skarnel/cli/search.h"
#include "skarnel/indexer/index_writer.h"
#include "skarnel/skarnel.h"

namespace {

using namespace skarnel;

// Builds the two-field schema and runs the engine on it through the harness. Indexing opens an
// index and a writer in create, feeds documents through add and commit, and gives the writer up in
// close; merge opens an existing index, creates a writer and ends in the same close. For
// searching, open fills the reader, the searcher and the body field, which make_query, query and
// count then rely on. Engine errors become exceptions, which peer_main reports with exit status 1.
schema::Schema bench_schema() {
  schema::TextOptions o;
  schema::TextFieldIndexing ix;
  ix.record = schema::IndexRecordOption::WithFreqsAndPositions;
  ix.fieldnorms = true;
  ix.tokenizer = "default";
  o.indexing = ix;
  o.stored = true;
  schema::SchemaBuilder b;
  b.add_field(schema::FieldEntry::new_text("title", o));
  b.add_field(schema::FieldEntry::new_text("body", o));
  return std::move(b).build();
}

// Unwraps a result or throws with the name of the failed step. The value is moved out, so
// move-only types work too, but T cannot be void.
template <class T>
T must(std::expected<T, EngineError> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().display());
  return std::move(*r);
}

class SkarnelPeer final : public peer::Peer {
 public:
  std::string name() const override { return "peer-skarnel"; }

  void create(const std::string& dir) override {
    auto folder = directory::MmapDirectory::open(dir);
    if (!folder) throw std::runtime_error("open " + dir);
    index_ = must(index::Index::open_or_create(std::make_unique<directory::MmapDirectory>(std::move(*folder)),
                                               bench_schema()),
                  "create");
    // The writer settings are the same as in merge; change both together to keep the runs
    // comparable.
    writer_.emplace(must(indexer::IndexWriter::create(*index_, 1, 100'000'000), "writer"));
    // Dereferenced without a check, which relies on bench_schema naming both fields. add needs
    // these handles, so create has to run first.
    title_ = *index_->schema().find_field("title");
    body_ = *index_->schema().find_field("body");
  }
  void add(const std::string& title, const std::string& body) override {
    schema::DefaultDocument doc;
    (void)doc.add_field_value(title_, schema::OwnedValue(title));
    (void)doc.add_field_value(body_, schema::OwnedValue(body));
    must(writer_->add_document(std::move(doc)), "add");
  }
  void commit() override { must(writer_->commit(), "commit"); }
  void close() override {
    if (writer_) {
      // Waiting consumes the writer, hence the move. The harness stops its clock after close, so
      // this wait counts towards the indexing time.
      auto w = std::move(*writer_).wait_merging_threads();
      // Emptied before the result is checked, so that even after a failure a later close finds
      // nothing to do.
      writer_.reset();
      if (!w) throw std::runtime_error("close: " + w.error().display());
    }
  }
  bool merge(const std::string& dir) override {
    index_ = must(cli::open_existing(dir), "open");
    writer_.emplace(must(indexer::IndexWriter::create(*index_, 1, 100'000'000), "writer"));
    std::vector<index::SegmentId> ids;
    for (const auto& m : must(index_->searchable_segment_metas(), "metas")) ids.push_back(m.id());
    // An index without searchable segments has nothing to merge and goes straight to close.
    // Otherwise wait blocks until the merge has ended, and its failure is thrown.
    if (!ids.empty()) must(writer_->merge(std::move(ids)).wait(), "merge");
    close();
    return true;
  }
  void open(const std::string& dir) override {
    index_ = must(cli::open_existing(dir), "open");
    reader_.emplace(
        must(reader::reader_builder(*index_).reload_mode(reader::ReloadMode::Manual).build(), "reader"));
    // One searcher is taken here and serves all later queries and counts.
    searcher_.emplace(reader_->searcher());
    // Looked up again because a query run never calls create; title_ stays unset, as searches use
    // only the body.
    body_ = *index_->schema().find_field("body");
  }
  size_t query(const bench_corpus::Query& q) override {
    return must(searcher_->search(*make_query(q), collector::TopDocs::with_limit(10)), "search").size();
  }
  uint64_t count(const bench_corpus::Query& q) override {
    return must(make_query(q)->count(*searcher_), "count");
  }

 private:
  std::unique_ptr<query::Query> make_query(const bench_corpus::Query& q) const {
    auto term = [&](const std::string& t) {
      // Frequencies are enough here although the field also has positions, since no query built
      // below depends on word order.
      return std::make_unique<query::TermQuery>(schema::Term::from_field_text(body_, t),
                                                schema::IndexRecordOption::WithFreqs);
    };
    // The prefix "hau" becomes the pattern "hau.*". It is inserted unescaped, so it must hold no
    // regex metacharacters; the query set's prefixes are ASCII letters.
    if (q.kind == "prefix" || q.kind == "prefix_unscored")
      return std::make_unique<query::RegexQuery>(
          must(query::RegexQuery::from_pattern(q.terms[0] + ".*", body_), "regex"));
    // Covers the "rare" and "common" kinds, which carry one term.
    if (q.terms.size() == 1) return term(q.terms[0]);
    std::vector<query::BooleanQuery::Clause> clauses;
    // For "or" each term is optional on its own; for "and" both are required.
    for (const auto& t : q.terms)
      clauses.emplace_back(q.kind == "or" ? query::Occur::Should : query::Occur::Must, term(t));
    return std::make_unique<query::BooleanQuery>(std::move(clauses));
  }

  // Members are destroyed in reverse order: the searcher goes before the reader, and the index
  // last of these four.
  std::optional<index::Index> index_;
  std::optional<indexer::IndexWriter> writer_;
  std::optional<reader::IndexReader> reader_;
  std::optional<core::Searcher> searcher_;
  schema::Field title_, body_;
};

}  // namespace

int main(int argc, char** argv) {
  SkarnelPeer p;
  return peer::peer_main(p, argc, argv);
}
