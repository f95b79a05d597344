// The content schema on the search engine: the index, its reader and the two searches.
#include "fulltext/engine.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "skarnel/indexer/index_writer.h"
#include "skarnel/skarnel.h"
#include "tokenize/tokenize.h"

namespace tolvenar::fulltext {

namespace {

namespace sk = skarnel;
using sk::schema::Field;

// The eight fields, in the order that fixes their ids.
struct Fields {
  Field key, root, rel, name, page, unit, ocr, body;
};

// Fills `f` while it builds the schema, so `f` is usable only after this call. The schema is part
// of the index on disk: a folder created with another one is refused on opening, so a change to
// the fields here makes existing folders fail in open_engine.
sk::schema::Schema content_schema(Fields& f) {
  using namespace sk::schema;
  // Key and root are indexed whole, as one term each. by_key and delete_key build their term from
  // the complete key and would find nothing if it were split into words.
  auto raw = [] {
    TextOptions o;
    o.indexing = TextFieldIndexing{IndexRecordOption::Basic, true, "raw"};
    o.stored = true;
    return o;
  };
  // Without indexing options a text is only kept for reading back: rel and name come out of doc()
  // but cannot be searched.
  TextOptions stored_text;
  stored_text.stored = true;
  NumericOptions stored_number;
  stored_number.stored = true;
  // "tn" is only a name here; open_engine must register a tokenizer under it before a body is
  // indexed. Frequencies are needed because the stem query in search() asks for them.
  TextOptions body;
  body.indexing = TextFieldIndexing{IndexRecordOption::WithFreqsAndPositions, true, "tn"};
  body.stored = true;
  SchemaBuilder b;
  f.key = b.add_field(FieldEntry::new_text("key", raw()));
  f.root = b.add_field(FieldEntry::new_text("root", raw()));
  f.rel = b.add_field(FieldEntry::new_text("rel", stored_text));
  f.name = b.add_field(FieldEntry::new_text("name", stored_text));
  f.page = b.add_field(FieldEntry::new_u64("page", stored_number));
  f.unit = b.add_field(FieldEntry::new_u64("unit", stored_number));
  f.ocr = b.add_field(FieldEntry::new_u64("ocr", stored_number));
  f.body = b.add_field(FieldEntry::new_text("body", body));
  return std::move(b).build();
}

// The first value of each field counts; a text is moved out, not copied (a page can be 64 MiB).
PieceDoc piece_of(std::vector<std::pair<uint32_t, sk::schema::OwnedValue>> values, const Fields& f) {
  // A field with no value in the document, or with a value of the other type, keeps its default:
  // an empty text or 0.
  PieceDoc out;
  std::pair<Field, std::string*> texts[] = {
      {f.key, &out.key}, {f.root, &out.root}, {f.rel, &out.rel}, {f.name, &out.name}, {f.body, &out.body}};
  std::pair<Field, uint64_t*> numbers[] = {{f.page, &out.page}, {f.unit, &out.unit}, {f.ocr, &out.ocr}};
  std::vector<uint32_t> seen;
  for (auto& [field, value] : values) {
    if (std::find(seen.begin(), seen.end(), field) != seen.end()) continue;
    // Marked before the type is looked at, so a first value of the wrong type also blocks later
    // values of that field.
    seen.push_back(field);
    for (auto& [id, into] : texts)
      if (id.id == field)
        if (auto* s = std::get_if<std::string>(&value.v)) *into = std::move(*s);
    for (auto& [id, into] : numbers)
      if (id.id == field)
        if (auto* n = std::get_if<uint64_t>(&value.v)) *into = *n;
  }
  return out;
}

// Wraps one engine searcher. A DocAddr holds a position among that searcher's segments, so an
// address from search() or by_key() belongs with doc() of the same object.
class SkarnelSearcher final : public EngineSearcher {
 public:
  SkarnelSearcher(sk::core::Searcher searcher, Fields f) : searcher_(std::move(searcher)), f_(f) {}

  // Builds an AND over the words, each an OR of its stem and its pattern. Two words with the stems
  // "plan" and "meter" become (plan OR plan.*) AND (meter OR meter.*), so a document with only one
  // of them is left out.
  Res<std::vector<ScoredAddr>> search(std::span<const WordClause> words, size_t limit) override {
    using sk::query::BooleanQuery;
    using sk::query::Occur;
    std::vector<BooleanQuery::Clause> musts;
    for (const auto& w : words) {
      std::vector<BooleanQuery::Clause> shoulds;
      shoulds.emplace_back(Occur::Should, std::make_unique<sk::query::TermQuery>(
                                              sk::schema::Term::from_field_text(f_.body, w.stem),
                                              sk::schema::IndexRecordOption::WithFreqs));
      // A one-character word carries no pattern and matches by its exact term alone, so "p" does
      // not find "plan".
      if (w.pattern) {
        auto re = sk::query::RegexQuery::from_pattern(*w.pattern, f_.body);
        // One pattern that does not compile fails the whole search; the clauses gathered so far
        // are dropped.
        if (!re) return fail(re.error().display());
        shoulds.emplace_back(Occur::Should, std::make_unique<sk::query::RegexQuery>(std::move(*re)));
      }
      musts.emplace_back(Occur::Must, std::make_unique<BooleanQuery>(std::move(shoulds)));
    }
    BooleanQuery query(std::move(musts));
    auto top = searcher_.search(query, sk::collector::TopDocs::with_limit(limit));
    if (!top) return fail(top.error().display());
    std::vector<ScoredAddr> out;
    out.reserve(top->size());
    for (const auto& s : *top) out.push_back({s.score, {s.address.segment_ord, s.address.doc_id}});
    return out;
  }

  // Several documents can share a key, since a file is stored as one document per piece. A caller
  // that wants them all has to choose `limit` accordingly.
  Res<std::vector<DocAddr>> by_key(const std::string& key, size_t limit) override {
    sk::query::TermQuery q(sk::schema::Term::from_field_text(f_.key, key),
                           sk::schema::IndexRecordOption::Basic);
    auto top = searcher_.search(q, sk::collector::TopDocs::with_limit(limit));
    if (!top) return fail(top.error().display());
    std::vector<DocAddr> out;
    out.reserve(top->size());
    for (const auto& s : *top) out.push_back({s.address.segment_ord, s.address.doc_id});
    return out;
  }

  Res<PieceDoc> doc(DocAddr a) override {
    auto values = searcher_.doc_values({a.segment, a.doc});
    if (!values) return fail(values.error().display());
    return piece_of(std::move(*values), f_);
  }

 private:
  sk::core::Searcher searcher_;
  Fields f_;
};

// Hands out searchers over the state of the last reload. The fields are copied into each searcher,
// which therefore does not refer back to this reader.
class SkarnelReader final : public EngineReader {
 public:
  SkarnelReader(sk::reader::IndexReader reader, Fields f) : reader_(std::move(reader)), f_(f) {}
  Res<void> reload() override {
    if (auto r = reader_.reload(); !r) return fail(r.error().display());
    return {};
  }
  std::shared_ptr<EngineSearcher> searcher() override {
    return std::make_shared<SkarnelSearcher>(reader_.searcher(), f_);
  }

 private:
  sk::reader::IndexReader reader_;
  Fields f_;
};

// Shares `cut_` with the "tn" tokenizer. The flag is only ever set to true here, so a writer that
// has begun to shut down cannot be used for indexing again.
class SkarnelWriter final : public EngineWriter {
 public:
  SkarnelWriter(sk::indexer::IndexWriter writer, Fields f, std::shared_ptr<std::atomic<bool>> cut)
      : writer_(std::move(writer)), f_(f), cut_(std::move(cut)) {}
  // Dropping discards what was not committed: a page still being split need not be finished.
  ~SkarnelWriter() override { cut_->store(true); }

  // A failure in any field returns before add_document, so no partly filled document reaches the
  // index. Added pieces become searchable after commit() and then a reload() of the reader.
  Res<void> add(PieceDoc p) override {
    sk::schema::DefaultDocument d;
    const std::pair<Field, sk::schema::OwnedValue> values[] = {
        {f_.key, p.key},   {f_.root, p.root}, {f_.rel, p.rel}, {f_.name, p.name},
        {f_.page, p.page}, {f_.unit, p.unit}, {f_.ocr, p.ocr}};
    for (const auto& [field, value] : values)
      if (auto r = d.add_field_value(field, value); !r) return fail(r.error().display());
    // The body is the large one: its copy lives only while the document takes it in.
    if (auto r = d.add_field_value(f_.body, sk::schema::OwnedValue(std::exchange(p.body, {}))); !r)
      return fail(r.error().display());
    if (auto r = writer_->add_document(std::move(d)); !r) return fail(r.error().display());
    return {};
  }
  // To replace a file's pieces, call this before adding the new ones: documents added afterwards
  // under the same key are kept.
  void delete_key(const std::string& key) override {
    (void)writer_->delete_term(sk::schema::Term::from_field_text(f_.key, key));
  }
  Res<void> commit() override {
    if (auto r = writer_->commit(); !r) return fail(r.error().display());
    return {};
  }
  // Must be the last use of the writer, because add, delete_key and commit dereference `writer_`
  // without a check. A second call finds it empty and does nothing more.
  void wait_merging_threads() override {
    cut_->store(true);
    if (writer_) (void)std::move(*writer_).wait_merging_threads();
    writer_.reset();
  }

 private:
  std::optional<sk::indexer::IndexWriter> writer_;
  Fields f_;
  std::shared_ptr<std::atomic<bool>> cut_;
};

}  // namespace

// Each step needs the one before it, and the first failure returns the engine's text while the
// local objects clean up what was already opened.
Res<Engine> open_engine(const std::filesystem::path& folder) {
  Fields f;
  auto schema = content_schema(f);
  // Opening does not create the folder; a missing one ends here with an error.
  auto dir = sk::directory::MmapDirectory::open(folder.string());
  if (!dir) return fail(dir.error().display());
  auto index = sk::index::Index::open_or_create(
      std::make_unique<sk::directory::MmapDirectory>(std::move(*dir)), std::move(schema));
  if (!index) return fail(index.error().display());
  auto cut = std::make_shared<std::atomic<bool>>(false);
  // Comes before the writer, which needs "tn" to split bodies. The tokenizer gets its own share of
  // `cut`, so the flag outlives whichever side goes first.
  tokenize::register_tn(index->tokenizers(), cut);
  auto writer = sk::indexer::writer_with_num_threads(*index, 1, 30'000'000);
  if (!writer) return fail(writer.error().display());
  // With manual reloading a commit stays invisible to new searchers until reload() is called, so
  // the caller decides when results change.
  auto reader = sk::reader::reader_builder(*index).reload_mode(sk::reader::ReloadMode::Manual).build();
  if (!reader) return fail(reader.error().display());
  return Engine{std::make_unique<SkarnelWriter>(std::move(*writer), f, std::move(cut)),
                std::make_shared<SkarnelReader>(std::move(*reader), f)};
}

}  // namespace tolvenar::fulltext
