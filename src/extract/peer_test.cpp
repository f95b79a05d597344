// Real documents written by the office libraries give the words their peer converters give.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>

#include "extract/extract.h"
#include "extract/fixture.h"

namespace tolvenar::extract {
namespace {

namespace fs = std::filesystem;
using testing::python_output;

// Reduces a text to its distinct words, so that order, repeats and white space do not count in a
// comparison. Bytes from 0x80 up belong to a word, which keeps the UTF-8 bytes of "für" together;
// "3,5" becomes "3" and "5".
std::set<std::string> word_set(std::string_view text) {
  std::set<std::string> out;
  std::string w;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || std::isalnum(u)) {
      w.push_back(c);
    } else if (!w.empty()) {
      out.insert(w);
      w.clear();
    }
  }
  // A word that runs up to the end of the text has no separator after it to store it.
  if (!w.empty()) out.insert(w);
  return out;
}

// The newline after each page keeps the last word of one page from merging with the first of the
// next.
std::string page_texts(const std::string& path) {
  auto ex = extract_text(path, fs::path(path).filename().string());
  EXPECT_TRUE(ex) << (ex ? "" : ex.error());
  std::string all;
  if (ex)
    for (const auto& p : ex->pages) all += p.text + "\n";
  return all;
}

class Peers : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into its argument, so the template has to be a writable
    // string.
    std::string tmpl = "/tmp/tv-peer-XXXXXX";
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Peers, WordLikeDocx2txt) {
  std::string path = (dir_ / "brief.docx").string();
  python_output(
      "import docx\nd = docx.Document()\nd.add_heading('Angebot f\\u00fcr M\\u00fcller', 1)\n"
      "d.add_paragraph('Sehr geehrte Damen und Herren, anbei 3,5 Seiten.')\n"
      "d.sections[0].footer.paragraphs[0].text = 'Seite 42'\n"
      "d.save('" +
      path + "')\n");
  auto ours = word_set(page_texts(path));
  // The converter runs inside Python because the helper captures what Python prints. Its bytes are
  // passed on through the binary stream, so no second encoding changes them.
  auto peer =
      word_set(python_output("import subprocess, sys\nsys.stdout.buffer.write(subprocess.run(['docx2txt', '" +
                             path + "', '-'], capture_output=True).stdout)\n"));
  // A converter that printed nothing must stop the test here, before the footer words are added
  // and hide it.
  ASSERT_FALSE(peer.empty());
  // The peer leaves footers out; we index them.
  peer.insert({"Seite", "42"});
  EXPECT_EQ(ours, peer);
}

TEST_F(Peers, OpenDocumentLikeOdt2txt) {
  std::string path = (dir_ / "notiz.odt").string();
  python_output(
      "from odf.opendocument import OpenDocumentText\nfrom odf.text import P, H\n"
      "d = OpenDocumentText()\nd.text.addElement(H(outlinelevel=1, text='\\u00dcberschrift "
      "Gr\\u00fc\\u00dfe'))\n"
      "d.text.addElement(P(text='Zweite Zeile mit Zahl 17'))\nd.save('" +
      path + "')\n");
  auto ours = word_set(page_texts(path));
  // The encoding is named outright, so the umlauts come out as the same bytes as ours whatever the
  // locale.
  auto peer =
      word_set(python_output("import subprocess, sys\nsys.stdout.buffer.write(subprocess.run(['odt2txt', "
                             "'--encoding=UTF-8', '" +
                             path + "'], capture_output=True).stdout)\n"));
  ASSERT_FALSE(peer.empty());
  EXPECT_EQ(ours, peer);
}

TEST_F(Peers, SheetLikeOpenpyxlWrote) {
  std::string path = (dir_ / "liste.xlsx").string();
  python_output(
      "import openpyxl\nw = openpyxl.Workbook()\ns = w.active\ns['A1'] = 'Pumpe'\ns['C1'] = 42\n"
      "w.create_sheet('Zwei')['B2'] = 'Ventil'\nw.save('" +
      path + "')\n");
  auto ex = extract_text(path, "liste.xlsx");
  ASSERT_TRUE(ex) << ex.error();
  ASSERT_EQ(ex->pages.size(), 2u);
  // B1 is empty and leaves no gap: one tab stands between A1 and C1.
  EXPECT_EQ(ex->pages[0], (PageText{"Pumpe\t42\n", 1u}));
  EXPECT_EQ(ex->pages[1], (PageText{"Ventil\n", 2u}));
}

}  // namespace
}  // namespace tolvenar::extract
