/*
 * Builds small office archives from Python zip code, reads them in memory and compares page texts,
 * page numbers and the unit with fixed expectations. Most tests go through one helper that turns a
 * refused archive into a test failure; the tests on time and stopping keep the zip bytes
 * themselves, so that building the fixture stays outside what they measure or can be reused. The
 * size tests pack highly repetitive data, which keeps the archives small while the unpacked
 * members reach the limits. The stop tests install a callback for the current thread and check
 * both the shortened text and the flag that reports the cut.
 */
#include "extract/office.h"

#include <gtest/gtest.h>

#include <chrono>

#include "extract/fixture.h"

namespace tolvenar::extract {
namespace {

using testing::python_zip;

// A refusal is recorded as a failure with its message, then an empty result is returned, so the
// error case is not dereferenced.
ExtractedText office(const std::string& members, ContentKind kind, std::string_view name) {
  auto r = office_bytes_text(python_zip(members), kind, name);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : ExtractedText{};
}

// The header is written first and must still come last: the body leads, then "footer1" sorts
// before "header1". The styles member must add nothing.
TEST(Office, WordBodyFirstThenByteOrder) {
  auto ex = office(R"(
z.writestr('word/header1.xml', '<w:p><w:t>Head</w:t></w:p>')
z.writestr('word/document.xml', '<w:body><w:p><w:t>Body</w:t><w:tab/><w:t>x</w:t></w:p><w:p/></w:body>')
z.writestr('word/footer1.xml', '<w:t>Foot &amp; more</w:t>')
z.writestr('word/styles.xml', '<w:t>never</w:t>')
)",
                   ContentKind::kWord, "a.docx");
  ASSERT_EQ(ex.pages.size(), 1u);
  // The body gives "Body\tx" and a newline, the empty paragraph a second newline and the end of
  // the member a third. The footer has no paragraph, so its one newline comes from the end of the
  // member.
  EXPECT_EQ(ex.pages[0], (PageText{"Body\tx\n\n\nFoot & more\nHead\n\n", std::nullopt}));
  EXPECT_EQ(ex.unit, fulltext::TextUnit::kNone);
}

// Page numbers count the sheets in number order, 1, 2, 10, and not the numbers in their names.
// Sheet 2 is not UTF-8 and gives no page but still uses up number 2, so sheet 10 is page 3.
TEST(Office, SheetsInNumberOrderUnreadableUsesPage) {
  auto ex = office(R"(
z.writestr('xl/sharedStrings.xml', '<sst><si><t> S0 </t></si><si><t>S1</t></si><si><t>S2</t></si><si><t>S3</t></si><si><r><t>S</t></r><r><t>4</t></r></si></sst>')
z.writestr('xl/worksheets/sheet10.xml', '<sheetData><row r="1"><c r="A1" t="s"><v>4</v></c></row></sheetData>')
z.writestr('xl/worksheets/sheet2.xml', b'<sheetData>\xff</sheetData>')
z.writestr('xl/worksheets/sheet1.xml', '<worksheet><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"/><c r="C1"><v>42</v></c></row>'
  '<row r="2"><c r="A2" t="s"><v>7</v></c><c r="B2" t="inlineStr"><is><t> inline </t></is></c><c r="C2"><v>a&amp;b</v></c></row>'
  '<row r="3"><c r="A3" t="s"><v>+1</v></c></row></sheetData><row><c><v>after</v></c></row></worksheet>')
)",
                   ContentKind::kExcel, "a.xlsx");
  ASSERT_EQ(ex.pages.size(), 2u);
  // In row 1 the shared string loses its outer spaces and the empty B1 leaves neither text nor an
  // extra tab. In row 2 index 7 lies past the five shared strings and the cell is dropped. In row
  // 3 "+1" is accepted as index 1. The row after the end of sheetData is ignored.
  EXPECT_EQ(ex.pages[0], (PageText{"S0\t42\ninline\ta&b\nS1\n", 1u}));
  // Shared string 4 is made of two runs, "S" and "4", which join without a gap.
  EXPECT_EQ(ex.pages[1], (PageText{"S4\n", 3u}));
  EXPECT_EQ(ex.unit, fulltext::TextUnit::kSheet);
}

// Slides are numbered by position, so slide3 becomes page 2 when slide2 does not exist. The notes
// are matched by the number in the name, 3, and not by the page.
TEST(Office, SlidesWithNotes) {
  auto ex = office(R"(
z.writestr('ppt/slides/slide3.xml', '<a:p><a:t>Three</a:t></a:p>')
z.writestr('ppt/slides/slide1.xml', '<a:p><a:t>One</a:t><a:br/><a:t>x</a:t></a:p>')
z.writestr('ppt/notesSlides/notesSlide3.xml', '<a:p><a:t>Note</a:t></a:p>')
)",
                   ContentKind::kPowerpoint, "a.pptx");
  ASSERT_EQ(ex.pages.size(), 2u);
  EXPECT_EQ(ex.pages[0], (PageText{"One\nx\n", 1u}));
  // The slide text ends with its own newline, a further newline separates the notes, and the notes
  // follow on the same page.
  EXPECT_EQ(ex.pages[1], (PageText{"Three\n\nNote\n", 2u}));
  EXPECT_EQ(ex.unit, fulltext::TextUnit::kSlide);
}

// One content.xml is read three ways, and the file name decides which: by table, by drawn page or
// as one text. The upper-case ".ODS" shows that the case of the extension does not matter.
TEST(Office, OpenDocumentSplits) {
  std::string content = R"(
z.writestr('content.xml', '<office:body><table:table table:name="A"><table:table-row><table:table-cell><text:p>a1</text:p></table:table-cell><table:table-cell><text:p>b1</text:p></table:table-cell></table:table-row></table:table>'
  '<table:table table:name="B"><text:p>x<text:tab/>y</text:p></table:table>'
  '<draw:page draw:name="p1"><text:h>P1</text:h></draw:page></office:body>')
)";
  auto ods = office(content, ContentKind::kOpendocument, "a.ODS");
  ASSERT_EQ(ods.pages.size(), 2u);
  // In a sheet each cell starts with a tab and each paragraph ends with a newline; the end of the
  // row adds the last one.
  EXPECT_EQ(ods.pages[0], (PageText{"\ta1\n\tb1\n\n", 1u}));
  // The tab element inside a paragraph gives nothing in a sheet reading, hence "xy". The drawn
  // page stands after the last table and so falls to that table's page.
  EXPECT_EQ(ods.pages[1], (PageText{"xy\nP1\n", 2u}));
  EXPECT_EQ(ods.unit, fulltext::TextUnit::kSheet);
  auto odp = office(content, ContentKind::kOpendocument, "a.odp");
  ASSERT_EQ(odp.pages.size(), 1u);
  // The tables stand before the first drawn page and are left out of a presentation.
  EXPECT_EQ(odp.pages[0], (PageText{"P1\n", 1u}));
  EXPECT_EQ(odp.unit, fulltext::TextUnit::kSlide);
  auto odt = office(content, ContentKind::kOpendocument, "a.odt");
  ASSERT_EQ(odt.pages.size(), 1u);
  EXPECT_EQ(odt.pages[0].page, std::nullopt);
  // Read as one text, cells get no tab, while the tab element does become one.
  EXPECT_EQ(odt.pages[0].text, "a1\nb1\n\nx\ty\nP1\n");
  EXPECT_EQ(odt.unit, fulltext::TextUnit::kNone);
  auto none = office("z.writestr('mimetype', 'x')", ContentKind::kOpendocument, "a.odt");
  // Without a content.xml the result is still one empty page without a number, not an empty list.
  EXPECT_EQ(none.pages, (std::vector<PageText>{{"", std::nullopt}}));
}

// Digits in the directory do not count, and digits in the file name are joined across letters, so
// "s1x2" gives 12. UINT32_MAX stands for no number and for overflow, and 4294967295 itself gives
// the same value.
TEST(Office, NameNumber) {
  struct Case {
    std::string_view name;
    uint32_t n;
  } cases[] = {{"xl/worksheets/sheet10.xml", 10}, {"ppt/slides/slide3.xml", 3},
               {"a1/b.xml", UINT32_MAX},          {"x/s4294967295.xml", 4294967295u},
               {"x/s4294967296.xml", UINT32_MAX}, {"s1x2.xml", 12}};
  for (const auto& c : cases) EXPECT_EQ(name_number(c.name), c.n) << c.name;
}

// The Python class writes the name as raw code page 437 bytes without the UTF-8 flag. There "ä" is
// the single byte 0x84, which is not valid UTF-8 by itself, so the name must take the fallback
// before the header can be picked and read.
TEST(Office, MemberNamesCp437Fallback) {
  auto ex = office(R"(
class Cp437(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.filename.encode('cp437'), self.flag_bits
z.writestr(Cp437('word/header\u00e4.xml'), '<w:t>cp</w:t>')
z.writestr('word/document.xml', '<w:t>d</w:t>')
)",
                   ContentKind::kWord, "a.docx");
  EXPECT_EQ(ex.pages[0].text, "d\ncp\n");
}

TEST(Office, MemberCutAtLimit) {
  auto ex = office("z.writestr('word/document.xml', 'a' * 70000000)", ContentKind::kWord, "a.docx");
  // 70,000,000 bytes are cut to 67,108,864; the one byte more is the newline at the end of the
  // member.
  EXPECT_EQ(ex.pages[0].text.size(), kMemberLimit + 1);
  // A cut inside a character makes the member absent.
  auto cut = office("z.writestr('word/document.xml', 'a' * (64 * 1024 * 1024 - 1) + '\\u00e4' * 10)",
                    ContentKind::kWord, "a.docx");
  // The 67,108,863 letters leave room for one more byte, so the limit falls between the two bytes
  // of the first "ä".
  EXPECT_EQ(cut.pages[0].text, "");
}

TEST(Office, BudgetOfTheFile) {
  // Five members of 60 MiB: the fifth no longer fits in 256 MiB. Sheets, as a document's text
  // stops growing at the text limit.
  auto ex = office(R"(
for k in range(1, 6):
    z.writestr('xl/worksheets/sheet%d.xml' % k, '<row><c r="A1"><v>%d</v></c></row>' % k + 'a' * (60 * 1024 * 1024))
)",
                   ContentKind::kExcel, "a.xlsx");
  // Four members use a little over 240 of the 256 MiB, which leaves under 16 for a fifth of 60.
  // The filler stands outside the rows and adds no text, so the pages stay tiny and the missing
  // page can only come from the bytes read.
  ASSERT_EQ(ex.pages.size(), 4u);
  EXPECT_EQ(ex.pages[3].page, 4u);
  EXPECT_EQ(ex.pages[3].text, "4\n");
}

TEST(Office, WordTextStopsGrowingAtTheTextLimit) {
  auto ex = office(R"(
for k in range(1, 4):
    z.writestr('word/header%d.xml' % k, 'a' * (40 * 1024 * 1024))
)",
                   ContentKind::kWord, "a.docx");
  // Not even the second member is kept whole: only a few bytes past the limit, for the cut to
  // find its character boundary.
  EXPECT_GT(ex.pages[0].text.size(), kTextLimit);
  EXPECT_LE(ex.pages[0].text.size(), kTextLimit + 8);
}

// One shared string of 1 MiB used 100,000 times a sheet: 100 GiB of text from a small file unless
// each sheet stops at the text limit and the sheets together at the file's budget.
TEST(Office, SheetTextStopsAtTheLimitsHoweverOftenAStringRepeats) {
  auto ex = office(R"(
z.writestr('xl/sharedStrings.xml', '<sst><si><t>' + '\u00e4' * (512 * 1024) + '</t></si></sst>')
sheet = '<sheetData>' + ('<row>' + '<c t="s"><v>0</v></c>' * 100 + '</row>') * 1000 + '</sheetData>'
for k in range(1, 6):
    z.writestr('xl/worksheets/sheet%d.xml' % k, sheet)
)",
                   ContentKind::kExcel, "a.xlsx");
  ASSERT_EQ(ex.pages.size(), 5u);
  uint64_t total = 0;
  for (const auto& p : ex.pages) {
    // The repeated character has two bytes, so a cut at an odd place would show up as invalid
    // UTF-8.
    EXPECT_TRUE(is_utf8(p.text)) << *p.page;
    EXPECT_LE(p.text.size(), kTextLimit + 4) << *p.page;
    total += p.text.size();
  }
  EXPECT_GT(ex.pages[0].text.size(), kTextLimit);
  EXPECT_TRUE(ex.pages[0].text.starts_with("\xC3\xA4\xC3\xA4"));
  EXPECT_LE(total, kArchiveBudget);
  // The slack is 16 bytes, far less than the 1 MiB of shared strings that was read, so the sheets'
  // text is counted apart from the member bytes.
  EXPECT_GT(total, kArchiveBudget - 16);
}

// Each member used to be looked up by a walk over all names. Only the reading is timed: writing
// the fixture is slow on a busy machine.
TEST(Office, ManyMembersAreLookedUpByName) {
  std::string zip = python_zip(R"(
for k in range(1, 60001):
    z.writestr('xl/worksheets/sheet%d.xml' % k, '<row><c r="A1"><v>%d</v></c></row>' % k)
)");
  auto start = std::chrono::steady_clock::now();
  auto r = office_bytes_text(zip, ContentKind::kExcel, "a.xlsx");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  ASSERT_EQ(r->pages.size(), 60000u);
  // The last page also proves the numeric order: in byte order sheet9999 would come last.
  EXPECT_EQ(r->pages[59999], (PageText{"60000\n", 60000u}));
  EXPECT_LT(took, std::chrono::seconds(30));
}

TEST(Office, AStopEndsTheReadingEarly) {
  std::string zip = python_zip("z.writestr('word/document.xml', '<w:t>Wort</w:t>')");
  {
    // The inner block ends this scope before the next one starts, which puts the earlier check and
    // flag back. A stopped reading is still a success with one empty page; what tells it from an
    // empty document is cut().
    StopScope stop([] { return true; });
    auto r = office_bytes_text(zip, ContentKind::kWord, "a.docx");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pages[0].text, "");
    EXPECT_TRUE(stop.cut());
  }
  StopScope idle([] { return false; });
  auto r = office_bytes_text(zip, ContentKind::kWord, "a.docx");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pages[0].text, "Wort\n");
  EXPECT_FALSE(idle.cut());
}

// A sheet of a million short rows asks for the stop as it goes, not only between members.
TEST(Office, AStopEndsALargeSheetEarly) {
  std::string zip =
      python_zip("z.writestr('xl/worksheets/sheet1.xml', '<row><c r=\"A1\"><v>1</v></c></row>' * 1000000)");
  int asked = 0;
  int all = 0;
  {
    // The comma expression counts the question and answers no, so this full reading measures how
    // often a stop is asked for. Each of the million rows gives "1" and a newline, 2,000,000 bytes
    // in all.
    StopScope idle([&] { return ++all, false; });
    auto r = office_bytes_text(zip, ContentKind::kExcel, "a.xlsx");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->pages[0].text.size(), 2000000u);
  }
  // Stopped a few questions before the end: within the rows.
  StopScope stop([&] { return ++asked >= all - 4; });
  auto r = office_bytes_text(zip, ContentKind::kExcel, "a.xlsx");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->pages.size(), 1u);
  EXPECT_GT(r->pages[0].text.size(), 0u);
  EXPECT_LT(r->pages[0].text.size(), 2000000u);
  EXPECT_TRUE(stop.cut());
}

TEST(Office, RefusedArchive) {
  auto r = office_bytes_text("not a zip at all", ContentKind::kWord, "a.docx");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a zip archive");
  // Here the file cannot be opened at all, so the error is the system's message and not the zip
  // reader's.
  auto missing = extract_text("/nonexistent/a.docx", "a.docx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), error_text(ENOENT));
}

}  // namespace
}  // namespace tolvenar::extract
