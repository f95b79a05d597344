// The content schema on the search engine: the index, its reader and the two searches.
#include "fulltext/engine.h"

#include <utility>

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

sk::schema::Schema content_schema(Fields& f) {
  using namespace sk::schema;
  auto raw = [] {
    TextOptions o;
    o.indexing = TextFieldIndexing{IndexRecordOption::Basic, true, "raw"};
    o.stored = true;
    return o;
  };
  TextOptions stored_text;
  stored_text.stored = true;
  NumericOptions stored_number;
  stored_number.stored = true;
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

std::string text_of(const sk::schema::DefaultDocument& d, Field f) {
  auto a = d.get_first(f);
  if (!a) return {};
  auto v = d.resolve_value(*a);
  return v.kind() == sk::schema::ValueView::Kind::Str ? std::string(v.as_str()) : std::string();
}

uint64_t number_of(const sk::schema::DefaultDocument& d, Field f) {
  auto a = d.get_first(f);
  if (!a) return 0;
  auto v = d.resolve_value(*a);
  return v.kind() == sk::schema::ValueView::Kind::U64 ? v.as_u64() : 0;
}

class SkarnelSearcher final : public EngineSearcher {
 public:
  SkarnelSearcher(sk::core::Searcher searcher, Fields f) : searcher_(std::move(searcher)), f_(f) {}

  Res<std::vector<ScoredAddr>> search(std::span<const WordClause> words, size_t limit) override {
    using sk::query::BooleanQuery;
    using sk::query::Occur;
    std::vector<BooleanQuery::Clause> musts;
    for (const auto& w : words) {
      std::vector<BooleanQuery::Clause> shoulds;
      shoulds.emplace_back(Occur::Should, std::make_unique<sk::query::TermQuery>(
                                              sk::schema::Term::from_field_text(f_.body, w.stem),
                                              sk::schema::IndexRecordOption::WithFreqs));
      if (w.pattern) {
        auto re = sk::query::RegexQuery::from_pattern(*w.pattern, f_.body);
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
    auto d = searcher_.doc({a.segment, a.doc});
    if (!d) return fail(d.error().display());
    return PieceDoc{text_of(*d, f_.key),   text_of(*d, f_.root),   text_of(*d, f_.rel),
                    text_of(*d, f_.name),  number_of(*d, f_.page), number_of(*d, f_.unit),
                    number_of(*d, f_.ocr), text_of(*d, f_.body)};
  }

 private:
  sk::core::Searcher searcher_;
  Fields f_;
};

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

class SkarnelWriter final : public EngineWriter {
 public:
  SkarnelWriter(sk::indexer::IndexWriter writer, Fields f, std::shared_ptr<std::atomic<bool>> cut)
      : writer_(std::move(writer)), f_(f), cut_(std::move(cut)) {}
  // Dropping discards what was not committed: a page still being split need not be finished.
  ~SkarnelWriter() override { cut_->store(true); }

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
  void delete_key(const std::string& key) override {
    (void)writer_->delete_term(sk::schema::Term::from_field_text(f_.key, key));
  }
  Res<void> commit() override {
    if (auto r = writer_->commit(); !r) return fail(r.error().display());
    return {};
  }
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

Res<Engine> open_engine(const std::filesystem::path& folder) {
  Fields f;
  auto schema = content_schema(f);
  auto dir = sk::directory::MmapDirectory::open(folder.string());
  if (!dir) return fail(dir.error().display());
  auto index = sk::index::Index::open_or_create(
      std::make_unique<sk::directory::MmapDirectory>(std::move(*dir)), std::move(schema));
  if (!index) return fail(index.error().display());
  auto cut = std::make_shared<std::atomic<bool>>(false);
  tokenize::register_tn(index->tokenizers(), cut);
  auto writer = sk::indexer::writer_with_num_threads(*index, 1, 30'000'000);
  if (!writer) return fail(writer.error().display());
  auto reader = sk::reader::reader_builder(*index).reload_mode(sk::reader::ReloadMode::Manual).build();
  if (!reader) return fail(reader.error().display());
  return Engine{std::make_unique<SkarnelWriter>(std::move(*writer), f, std::move(cut)),
                std::make_shared<SkarnelReader>(std::move(*reader), f)};
}

}  // namespace tolvenar::fulltext
