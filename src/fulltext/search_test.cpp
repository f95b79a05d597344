/*
 * Runs search and document text against a real index built in a test bed, with PDF extraction
 * replaced by pages given in the test. Each test adds its files, sets the roots, starts the bed
 * and runs a pass before it queries, because queries see only what a pass has indexed. The
 * expected values fix page order, limits, root filtering and the empty answers.
 */
#include <gtest/gtest.h>

#include "fulltext/test_bed.h"

namespace tolvenar::fulltext {
namespace {

using testing::Bed;

// The third case holds each syntax character once, and the last shows that umlauts and other
// punctuation stay as they are.
TEST(PrefixPattern, EscapesTheSyntaxCharactersOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plan", "plan.*"},
      {"3.5", "3\\.5.*"},
      {"\\.+*?()|[]{}^$#&-~\"@<>", "\\\\\\.\\+\\*\\?\\(\\)\\|\\[\\]\\{\\}\\^\\$\\#\\&\\-\\~\\\"\\@\\<\\>.*"},
      {"größe%_!", "größe%_!.*"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(prefix_pattern(in), out) << in;
}

// Joins the pages into one JSON array, so that order, page numbers and omitted ocr flags are
// compared in a single string.
std::string text_json(const std::vector<TextPage>& pages) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& p : pages) write_json(w, p);
  w.end_array();
  return out;
}

ExtractedText pages_of(std::vector<PageText> pages, TextUnit unit = TextUnit::kPage) {
  ExtractedText t;
  t.pages = std::move(pages);
  t.unit = unit;
  return t;
}

// A bed whose PDF files read as the given pages.
struct SearchBed : Bed {
  // Keyed by file name without its directory, so two PDFs of the same name in one bed would share
  // an entry.
  std::map<std::string, ExtractedText> pdfs;
  SearchBed() {
    // Captures this, so the bed has to stay where it was built. at() throws for a PDF that was not
    // registered through pdf().
    options.read_pdf = [this](reader::ReaderProcess&, const std::string& path) -> Res<ExtractedText> {
      return pdfs.at(on_disk(path).filename().string());
    };
  }
  void pdf(const std::string& rel, ExtractedText text) {
    // These bytes only make the file exist on disk; its pages come from the map.
    file(rel, "%PDF " + rel);
    pdfs[std::filesystem::path(rel).filename().string()] = std::move(text);
  }
  // A failed search is recorded as a test failure and yields an empty result, so the caller's
  // later checks still run.
  FulltextSearchResult find(std::string_view q, std::vector<std::string> roots = {}, uint64_t limit = 50) {
    auto r = ft->search(q, roots, limit, *files);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : FulltextSearchResult{};
  }
};

TEST(Search, SpotsFromTheFirstFourPagesAndMoreCountsTheRest) {
  SearchBed bed;
  std::vector<PageText> pages;
  for (uint32_t p = 30; p >= 1; --p) pages.push_back({"Plan A\nnichts\nPlan B", p});
  bed.pdf("lang.pdf", pages_of(pages));
  bed.roots({{"r", ""}});
  bed.start();
  ASSERT_TRUE(bed.pass());
  auto r = bed.find("plan");
  ASSERT_EQ(r.hits.size(), 1u);
  const auto& hit = r.hits[0];
  EXPECT_EQ(r.total, 1u);
  EXPECT_EQ(hit.name, "lang.pdf");
  EXPECT_EQ(hit.unit, TextUnit::kPage);
  ASSERT_EQ(hit.spots.size(), 6u);
  std::vector<std::pair<uint32_t, uint32_t>> where;
  for (const auto& s : hit.spots) where.emplace_back(*s.page, s.line);
  EXPECT_EQ(where,
            (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {1, 3}, {2, 1}, {2, 3}, {3, 1}, {3, 3}}));
  // Plain and matched pieces alternate, starting with a plain one; it is empty here because the
  // match opens the line.
  EXPECT_EQ(hit.spots[0].parts, (std::vector<std::string>{"", "Plan", " A"}));
  EXPECT_EQ(hit.more, 27u);  // pages 4 to 30, each one page not read
}

TEST(Search, LimitsAndCap) {
  SearchBed bed;
  std::vector<PageText> many;
  // With klein.txt this makes 602 matching documents, more than one search takes, yet only two
  // files, hence a total of 2.
  for (uint32_t p = 1; p <= 601; ++p) many.push_back({"Haus", p});
  bed.pdf("gross.pdf", pages_of(many));
  bed.file("klein.txt", "Haus Haus Haus");
  bed.roots({{"r", ""}});
  bed.start();
  ASSERT_TRUE(bed.pass());
  auto all = bed.find("haus");
  EXPECT_TRUE(all.capped);
  EXPECT_EQ(all.total, 2u);
  EXPECT_EQ(all.hits.size(), 2u);
  EXPECT_EQ(all.hits[0].name, "klein.txt");  // the best document's file first
  // A limit of 0 drops the hits but leaves total and capped as they were.
  auto none = bed.find("haus", {}, 0);
  EXPECT_TRUE(none.hits.empty());
  EXPECT_EQ(none.total, 2u);
  EXPECT_TRUE(none.capped);
}

TEST(Search, RootsFilterAndPrefixes) {
  SearchBed bed;
  bed.file("a/eins.txt", "Plan");
  bed.file("b/zwei.txt", "Planung");
  bed.roots({{"ra", "a"}, {"rb", "b"}});
  bed.start();
  ASSERT_TRUE(bed.pass());
  // Two characters are enough for a prefix pattern, so "pl" finds both Plan and Planung.
  auto both = bed.find("pl");
  EXPECT_EQ(both.total, 2u);
  auto only_b = bed.find("pl", {"rb"});
  ASSERT_EQ(only_b.hits.size(), 1u);
  EXPECT_EQ(only_b.total, 1u);
  EXPECT_EQ(only_b.hits[0].root_id, "rb");
  // The path is relative to the root, so the prefix "b" is gone.
  EXPECT_EQ(only_b.hits[0].rel, "zwei.txt");
  EXPECT_TRUE(bed.find("pl", {"nope"}).hits.empty());
}

TEST(Search, EmptyAnswers) {
  SearchBed bed;
  bed.file("a.txt", "Plan");
  bed.roots({{"r", ""}});
  bed.start();
  ASSERT_TRUE(bed.pass());
  const std::string long_word(70, 'x');
  // No words, only separators, and an overlong word. The early returns leave micros at 0, so the
  // exact text also shows that no search was timed.
  for (std::string_view q : {std::string_view(""), std::string_view(" ,.;"), std::string_view(long_word)}) {
    auto r = bed.find(q);
    EXPECT_EQ(json::to_text(r), R"({"hits":[],"total":0,"capped":false,"micros":0})") << q;
  }
  ASSERT_TRUE(bed.ft->set_enabled(false));
  EXPECT_EQ(json::to_text(bed.find("plan")), R"({"hits":[],"total":0,"capped":false,"micros":0})");
}

TEST(DocumentText, OrderedByPageThenOcrWithRootPrefix) {
  SearchBed bed;
  bed.pdf("sub/a.pdf", pages_of({{"drei", 3}, {"eins", 1}}));
  // Page 1 has text of its own and is also marked for recognition, so it must appear twice, with
  // the recognised text second.
  bed.pdfs["a.pdf"].ocr_pages = {1};
  bed.file("sub/w.txt", "ganz");
  bed.options.workers.recognize = [](unsigned, const ocr::OcrJob&, reader::ReaderProcess&) {
    return std::optional<std::string>("erkannt");
  };
  bed.options.workers.pause_step = std::chrono::milliseconds(0);
  // The roots overlap: the same folder is reached as "sub/..." from top and directly from inner.
  bed.roots({{"top", ""}, {"inner", "sub"}});
  bed.start();
  ASSERT_TRUE(bed.pass(/*run_ocr=*/true));
  auto pages = bed.ft->document_text(*bed.files, "inner", "a.pdf");
  ASSERT_TRUE(pages);
  EXPECT_EQ(text_json(*pages),
            R"([{"page":1,"text":"eins"},{"page":1,"ocr":true,"text":"erkannt"},{"page":3,"text":"drei"}])");
  // A plain text file has no page number, so the key is absent.
  EXPECT_EQ(text_json(*bed.ft->document_text(*bed.files, "top", "sub/w.txt")), R"([{"text":"ganz"}])");
  EXPECT_TRUE(bed.ft->document_text(*bed.files, "unknown", "a.pdf")->empty());
  ASSERT_TRUE(bed.ft->set_enabled(false));
  EXPECT_TRUE(bed.ft->document_text(*bed.files, "inner", "a.pdf")->empty());
}

}  // namespace
}  // namespace tolvenar::fulltext
