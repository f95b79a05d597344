// The content schema on the search engine: the index, its reader and the two searches.
#include "fulltext/engine.h"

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

  Res<std::vector<ScoredAddr>> search(std::span<const WordClause>, size_t) override {
    // Waits for the engine's boolean and regular-expression queries.
    return fail("boolean and regular-expression queries are not built yet");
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

}  // namespace

Res<Engine> open_engine(const std::filesystem::path& folder) {
  Fields f;
  auto schema = content_schema(f);
  auto dir = sk::directory::MmapDirectory::open(folder.string());
  if (!dir) return fail(dir.error().display());
  auto index = sk::index::Index::open_or_create(
      std::make_unique<sk::directory::MmapDirectory>(std::move(*dir)), std::move(schema));
  if (!index) return fail(index.error().display());
  tokenize::register_tn(index->tokenizers());
  // The writer (1 thread, 30,000,000 bytes) waits for the engine's index writer.
  return fail("the search engine's index writer is not built yet");
}

// The reader side, ready for the writer: the index's reader with manual reloads.
[[maybe_unused]] static Res<std::shared_ptr<EngineReader>> open_reader(const sk::index::Index& index,
                                                                       Fields f) {
  auto reader = sk::reader::reader_builder(index).reload_mode(sk::reader::ReloadMode::Manual).build();
  if (!reader) return fail(reader.error().display());
  return std::shared_ptr<EngineReader>(std::make_shared<SkarnelReader>(std::move(*reader), f));
}

}  // namespace tolvenar::fulltext
