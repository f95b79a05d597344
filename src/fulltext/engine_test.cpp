/*
 * Checks the engine wrapper on real index folders, then the content search built on top of it. The
 * `Engine` tests call open_engine directly and follow one piece through add, commit, reload and
 * lookup, the order in which a document becomes visible. The `EngineSearch` tests go through
 * `EngineBed`: they write files, start the index and run passes on request, and a query sees a
 * change only after the pass that took it in. Where PDF pages or recognition matter, lambdas
 * supply fixed texts.
 */
#include "fulltext/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "fulltext/test_bed.h"
#include "skarnel/skarnel.h"

namespace tolvenar::fulltext {
namespace {

namespace sk = skarnel;

// The folder must exist: the result of open() is dereferenced without a check.
std::unique_ptr<sk::directory::Directory> dir_of(const std::filesystem::path& p) {
  return std::make_unique<sk::directory::MmapDirectory>(
      std::move(*sk::directory::MmapDirectory::open(p.string())));
}

TEST(Engine, CreatesTheContentSchemaInFieldOrder) {
  testing::TempFolder tmp;
  // The returned engine is a temporary and is closed again at the end of this statement. Creating
  // the index is enough to write meta.json; no commit is needed.
  ASSERT_TRUE(open_engine(tmp.path));
  std::ifstream in(tmp.path / "meta.json");
  auto meta = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(meta) << meta.error();
  const auto& fields = (*meta)["schema"];
  std::vector<std::string> names;
  for (const auto& f : fields) names.push_back(f["name"].get<std::string>());
  // The position in this list is the field's id, and the indexes below rely on it: 0 is key, 2
  // rel, 4 page, 7 body.
  EXPECT_EQ(names, (std::vector<std::string>{"key", "root", "rel", "name", "page", "unit", "ocr", "body"}));
  EXPECT_EQ(fields[0]["options"]["indexing"]["tokenizer"], "raw");
  EXPECT_EQ(fields[0]["options"]["indexing"]["record"], "basic");
  EXPECT_FALSE(fields[2]["options"].contains("indexing"));
  EXPECT_EQ(fields[4]["type"], "u64");
  EXPECT_EQ(fields[4]["options"]["stored"], true);
  EXPECT_EQ(fields[4]["options"]["fast"], false);
  EXPECT_EQ(fields[7]["options"]["indexing"]["tokenizer"], "tn");
  EXPECT_EQ(fields[7]["options"]["indexing"]["record"], "position");
  EXPECT_EQ(fields[7]["options"]["indexing"]["fieldnorms"], true);
}

TEST(Engine, AnotherSchemaIsRefusedAndNotRebuilt) {
  testing::TempFolder tmp;
  sk::schema::SchemaBuilder b;
  b.add_field(sk::schema::FieldEntry::new_text("key", {}));
  // This index, too, is closed at once, so open_engine meets only the files it left behind.
  ASSERT_TRUE(sk::index::Index::open_or_create(dir_of(tmp.path), std::move(b).build()));
  auto r = open_engine(tmp.path);
  ASSERT_FALSE(r);
  // The exact text shows that open_engine passes the engine's message on unchanged.
  EXPECT_EQ(r.error(), "Schema error: 'An index exists but the schema does not match.'");
}

TEST(Engine, StoredPieceReadsBackEveryField) {
  testing::TempFolder tmp;
  auto e = open_engine(tmp.path);
  ASSERT_TRUE(e) << e.error();
  // The key literal is split after \x1F because a hex escape takes in all hex digits that follow,
  // and the "a" of "a.txt" is one. The numbers are not 0, so a value lost on the way would show
  // against the default.
  PieceDoc piece{
      "r\x1F"
      "a.txt",
      "r",
      "a.txt",
      "a.txt",
      7,
      1,
      1,
      "Häuser an der Straße"};
  // Passed as a copy: add() empties the body of its own parameter, and `piece` is still needed for
  // the comparison.
  ASSERT_TRUE(e->writer->add(piece));
  ASSERT_TRUE(e->writer->commit());
  ASSERT_TRUE(e->reader->reload());
  auto searcher = e->reader->searcher();
  auto found = searcher->by_key(piece.key, 10);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  auto back = searcher->doc(found->front());
  ASSERT_TRUE(back) << back.error();
  // PieceDoc has no equality operator, so its members are compared as a tuple of references.
  auto fields = [](const PieceDoc& d) {
    return std::tie(d.key, d.root, d.rel, d.name, d.page, d.unit, d.ocr, d.body);
  };
  EXPECT_EQ(fields(*back), fields(piece));
}

TEST(Engine, MissingFolderGivesTheDirectoryText) {
  testing::TempFolder tmp;
  auto r = open_engine(tmp.path / "nope");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Directory does not exist"), std::string::npos) << r.error();
}

// The content index on the real engine: the query forms of the search.
struct EngineBed : testing::Bed {
  EngineBed() : Bed(/*memory=*/false) {}
  // Sorted by name, so the expectations do not depend on scores. A failed search is recorded as a
  // test failure and gives an empty list.
  std::vector<std::string> names(std::string_view q) {
    auto r = ft->search(q, {}, 50, *files);
    EXPECT_TRUE(r) << r.error();
    std::vector<std::string> out;
    if (r)
      for (const auto& h : r->hits) out.push_back(h.name);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(EngineSearch, WordFormsPrefixesAndDigits) {
  EngineBed bed;
  bed.file("a.txt", "Der Plan steht");
  bed.file("b.txt", "Die Planung beginnt");
  bed.file("c.txt", "Maß 3.5 Meter");
  bed.file("d.txt", "Maß 3x5 Meter");
  bed.file("e.txt", "Häuser am See");
  bed.roots({{"r", ""}});
  bed.start();
  auto p = bed.pass();
  ASSERT_TRUE(p) << p.error();
  using V = std::vector<std::string>;
  // Both files match through the pattern "pl.*", which reaches "plan" as well as "planung".
  EXPECT_EQ(bed.names("pl"), (V{"a.txt", "b.txt"}));
  EXPECT_EQ(bed.names("p"), V{});  // one character: the exact term only
  // d.txt with "3x5" must stay out: the point in the query is escaped and does not stand for an
  // arbitrary character.
  EXPECT_EQ(bed.names("3.5"), V{"c.txt"});
  EXPECT_EQ(bed.names("3,5"), V{"c.txt"});
  // Case and umlaut are folded on both sides, so "HAUSER" meets "Häuser".
  EXPECT_EQ(bed.names("HAUSER"), V{"e.txt"});
  EXPECT_EQ(bed.names("plan meter"), V{});  // every word must match
  EXPECT_EQ(bed.names("maß meter"), (V{"c.txt", "d.txt"}));
  // A repeated word must not count twice: total, order and scores have to equal those of the
  // single word.
  auto once = bed.ft->search("Plan plan", {}, 50, *bed.files);
  auto twice = bed.ft->search("plan", {}, 50, *bed.files);
  ASSERT_TRUE(once && twice);
  EXPECT_EQ(once->total, twice->total);
  ASSERT_EQ(once->hits.size(), 2u);  // plan and, by its prefix, planung
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(once->hits[i].name, twice->hits[i].name);
    EXPECT_EQ(once->hits[i].score, twice->hits[i].score);
  }
  // No indexed term is this long, and its pattern would not compile: nothing matches.
  auto huge = bed.ft->search(std::string(1000, 'x'), {}, 50, *bed.files);
  ASSERT_TRUE(huge) << huge.error();
  EXPECT_EQ(json::to_text(*huge), R"({"hits":[],"total":0,"capped":false,"micros":0})");
}

TEST(EngineSearch, EditsRenamesAndDeletesShowAfterThePass) {
  EngineBed bed;
  bed.file("a.txt", "Ziegel");
  bed.file("b.txt", "Ziegel");
  bed.roots({{"r", ""}});
  bed.start();
  ASSERT_TRUE(bed.pass());
  using V = std::vector<std::string>;
  EXPECT_EQ(bed.names("ziegel"), (V{"a.txt", "b.txt"}));
  bed.file("a.txt", "Kalk und Sand");
  // The content stays the same but the path is part of the key, so the pass has to remove the
  // entry of b.txt and add one for c.txt.
  std::filesystem::rename(bed.root / "b.txt", bed.root / "c.txt");
  // A pass works on the file index's candidates, so the changes on disk must be scanned in first.
  bed.rescan();
  ASSERT_TRUE(bed.pass());
  EXPECT_EQ(bed.names("ziegel"), V{"c.txt"});
  EXPECT_EQ(bed.names("kalk"), V{"a.txt"});
  std::filesystem::remove(bed.root / "c.txt");
  bed.rescan();
  ASSERT_TRUE(bed.pass());
  EXPECT_EQ(bed.names("ziegel"), V{});
  // Only a.txt is left; the removed file no longer counts.
  EXPECT_EQ(bed.ft->status().documents, 1u);
}

TEST(EngineSearch, DocumentTextOrderAndManyPieces) {
  EngineBed bed;
  bed.file("a.pdf", "%PDF");
  ExtractedText text;
  // Page 3 comes before page 1 on purpose, to show that document_text sorts. Page 1 is also listed
  // for recognition and so yields a second piece.
  text.pages = {{"drei", 3}, {"eins", 1}};
  text.ocr_pages = {1};
  text.unit = TextUnit::kPage;
  bed.options.read_pdf = [&](reader::ReaderProcess&, const std::string&) -> Res<ExtractedText> {
    return text;
  };
  bed.options.workers.recognize = [](unsigned, const ocr::OcrJob&, reader::ReaderProcess&) {
    return std::optional<std::string>("erkannt");
  };
  // No pause between recognition steps, so the test does not wait.
  bed.options.workers.pause_step = std::chrono::milliseconds(0);
  bed.roots({{"r", ""}});
  bed.start();
  auto p = bed.pass(/*run_ocr=*/true);
  ASSERT_TRUE(p) << p.error();
  auto pages = bed.ft->document_text(*bed.files, "r", "a.pdf");
  ASSERT_TRUE(pages) << pages.error();
  std::vector<std::tuple<uint32_t, bool, std::string>> got;
  for (const auto& t : *pages) got.emplace_back(t.page.value_or(0), t.ocr, t.text);
  // Ordered by page, and within page 1 the extracted text comes before the recognised one.
  EXPECT_EQ(got, (std::vector<std::tuple<uint32_t, bool, std::string>>{
                     {1, false, "eins"}, {1, true, "erkannt"}, {3, false, "drei"}}));
  auto hit = bed.ft->search("erkannt", {}, 50, *bed.files);
  ASSERT_TRUE(hit);
  ASSERT_EQ(hit->hits.size(), 1u);
  EXPECT_EQ(hit->hits[0].unit, TextUnit::kPage);
  ASSERT_EQ(hit->hits[0].spots.size(), 1u);
  EXPECT_TRUE(hit->hits[0].spots[0].ocr);
}

TEST(EngineSearch, CapAtSixHundredDocuments) {
  EngineBed bed;
  bed.file("a.pdf", "%PDF");
  ExtractedText text;
  // Each page becomes a document of its own, and 650 of them exceed the 600 that a search collects
  // (`kSearchDocs`).
  for (uint32_t p = 1; p <= 650; ++p) text.pages.push_back({"Dach " + std::to_string(p), p});
  bed.options.read_pdf = [&](reader::ReaderProcess&, const std::string&) -> Res<ExtractedText> {
    return text;
  };
  bed.roots({{"r", ""}});
  bed.start();
  ASSERT_TRUE(bed.pass());
  auto r = bed.ft->search("dach", {}, 50, *bed.files);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->capped);
  // The total counts files, not pages: all collected pages belong to a.pdf.
  EXPECT_EQ(r->total, 1u);
  ASSERT_EQ(r->hits.size(), 1u);
  EXPECT_EQ(r->hits[0].spots.size(), 4u);  // pages 1 to 4
  // 600 collected pages less the 4 shown as spots leave 596. The 50 pages beyond the cap are not
  // counted; `capped` reports them.
  EXPECT_EQ(r->hits[0].more, 596u);        // the other collected pages
}

}  // namespace
}  // namespace tolvenar::fulltext
