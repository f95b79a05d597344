/*
 * Checks the character-set decoders on byte tables, then the file readings on real files in a
 * temporary directory that is removed afterwards. The tables pin the exact bytes expected for
 * invalid, cut and legacy input. The file tests cover the size cap, binary data, missing files and
 * pipes, and go on to the complete extraction by file name. The last test feeds repetitive markup
 * of several megabytes and bounds the time of each reading.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "extract/extract.h"
#include "extract/fixture.h"

namespace tolvenar::extract {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "extract-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
  // The stream is a temporary and is closed at the end of the statement, so the file is complete
  // before its path is returned.
  std::string write(const std::string& name, std::string_view bytes) const {
    std::ofstream(path / name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return (path / name).string();
  }
};

// One replacement for each maximal invalid subpart, as everywhere else.
TEST(Utf8Lossy, Table) {
  // What counts is how far a sequence was well-formed. F0 9F 98 is a good start cut short and
  // gives one replacement, while in E0 80 80 the second byte cannot follow the first, so each of
  // the three bytes gets its own.
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"a\xC3\xA4", "a\xC3\xA4"},
      {"a\xE2\x82", "a\xEF\xBF\xBD"},
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98x", "\xEF\xBF\xBDx"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xFF", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
    // Text is valid exactly when the lossy reading left it unchanged.
    EXPECT_EQ(is_utf8(c.bytes), c.bytes == c.text) << c.bytes;
  }
  std::string encoded;
  // One character for each UTF-8 length from one to four bytes.
  for (char32_t c : {U'a', U'\u00E4', U'\u20AC', U'\U0001F600'}) append_utf8(encoded, c);
  EXPECT_EQ(encoded, "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(SniffText, Table) {
  // The controls stand 100 bytes apart, the last at 8100, so they all lie within the block that is
  // counted.
  std::string controls81(16384, 'a'), controls82(16384, 'a');
  for (int i = 0; i < 81; ++i) controls81[i * 100] = '\x01';
  for (int i = 0; i < 82; ++i) controls82[i * 100] = '\x01';
  // The NUL is added with an explicit length, since a plain literal would end there.
  std::string with_nul = "abc" + std::string(1, '\0') + "def";
  struct Case {
    std::string name, bytes;
    std::optional<std::string> text;
  } cases[] = {
      {"utf16le bom with NULs",
       std::string("\xFF\xFE"
                   "H\0i\0",
                   6),
       "Hi"},
      {"utf16be bom", std::string("\xFE\xFF\0H\0\xE4", 6), "H\xC3\xA4"},
      {"utf16 unpaired surrogate", std::string("\xFF\xFE\x00\xD8", 4), "\xEF\xBF\xBD"},
      {"NUL without bom", with_nul, std::nullopt},
      {"81 controls", controls81, controls81},
      {"82 controls", controls82, std::nullopt},
      {"tab lf ff cr esc are text", "a\t\n\f\r\x1b", "a\t\n\f\r\x1b"},
      {"utf8 bom dropped", "\xEF\xBB\xBFok", "ok"},
      {"cut char at end dropped", "ab\xC3", "ab"},
      {"cut 4-byte char at end dropped", "ab\xF0\x9F\x98", "ab"},
      {"overlong lead at end: windows-1252", "ab\xE0\x80", "ab\xC3\xA0\xE2\x82\xAC"},
      {"invalid middle: windows-1252", "\x80 \xE4 \x81 \x9D ok \xC3\xA4",
       "\xE2\x82\xAC \xC3\xA4 \xC2\x81 \xC2\x9D ok \xC3\x83\xC2\xA4"},
      {"empty", "", ""},
  };
  // The comparison is between optionals, so empty text and no text are different results.
  for (const auto& c : cases) EXPECT_EQ(sniff_text(c.bytes), c.text) << c.name;
}

// Megabytes of text ask for the stop as they are checked, not only before and after.
TEST(SniffText, AStopEndsTheCheckOfALongText) {
  const std::string text(8 << 20, '&');
  const std::function<bool()> checks[] = {[&] { return sniff_text(text) == text; },
                                          [&] { return is_utf8(text); }};
  for (const auto& check : checks) {
    int all = 0;
    int asked = 0;
    {
      // The first run counts the questions and must finish. The second says stop from the fourth
      // before the last count on, so it breaks off inside the text; this relies on both runs
      // asking equally often.
      StopScope idle([&] { return ++all, false; });
      ASSERT_TRUE(check());
    }
    StopScope stop([&] { return ++asked >= all - 4; });
    EXPECT_FALSE(check()) << all;
    EXPECT_TRUE(stop.cut()) << all;
  }
}

TEST(PlainText, CutAtEightMiBDropsSplitCharacter) {
  TempDir dir;
  // One byte short of 8 MiB, so the cap keeps 0xC3 and cuts off 0xA4. The half character is
  // dropped, and the letters behind it lie past the cap.
  std::string big(8388607, 'a');
  big += "\xC3\xA4";  // split by the cut
  big += std::string(2000000, 'b');
  auto text = plain_text(dir.write("big.txt", big));
  ASSERT_TRUE(text && *text);
  EXPECT_EQ((*text)->size(), 8388607u);
}

TEST(PlainText, BinaryIsNoText) {
  TempDir dir;
  auto text = plain_text(dir.write("x.txt", std::string("ab\0cd", 5)));
  ASSERT_TRUE(text);
  EXPECT_FALSE(*text);
  // Binary content under a text name is a success without pages and without a unit, unlike an
  // empty text, and the same rule holds for HTML.
  auto ex = extract_text(dir.write("x.html", std::string("<p>\0</p>", 8)), "x.html");
  ASSERT_TRUE(ex);
  EXPECT_TRUE(ex->pages.empty());
  EXPECT_FALSE(ex->unit);
}

TEST(PlainText, MissingFileGivesSystemMessage) {
  auto text = plain_text("/nonexistent/a.txt");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), error_text(ENOENT));
}

TEST(PlainText, FifoDoesNotBlock) {
  TempDir dir;
  auto fifo = (dir.path / "pipe.txt").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nobody writes to the pipe, so a blocking open would hang the test here. The result is no text,
  // not an error.
  auto text = plain_text(fifo);
  ASSERT_TRUE(text);
  EXPECT_FALSE(*text);
}

// The name alone differs in kind, and each kind yields one page without a number.
TEST(ExtractText, KindsGiveOnePiece) {
  TempDir dir;
  struct Case {
    std::string name, bytes, text;
  } cases[] = {
      {"a.txt", "Hallo", "Hallo"},
      {"a.htm", "<p>x</p>y", "x\ny"},
      {"a.rtf", "{\\rtf1 Hi\\par}", "Hi\n"},
  };
  for (const auto& c : cases) {
    auto ex = extract_text(dir.write(c.name, c.bytes), c.name);
    ASSERT_TRUE(ex) << c.name;
    ASSERT_EQ(ex->pages.size(), 1u);
    EXPECT_EQ(ex->pages[0], (PageText{c.text, std::nullopt})) << c.name;
    EXPECT_EQ(ex->unit, fulltext::TextUnit::kNone);
  }
}

// Appends whole units, so the result can run past `bytes` by less than one unit.
std::string repeated(std::string_view unit, size_t bytes) {
  std::string out;
  out.reserve(bytes);
  while (out.size() < bytes) out += unit;
  return out;
}

// Hostile markup must be read in one pass: each of these took minutes before. The bound is far
// above what a linear reading needs even on a loaded machine under the sanitizers.
TEST(ExtractText, HostileMarkupIsReadInLinearTime) {
  TempDir dir;
  constexpr size_t kBytes = 8u << 20;
  std::string amps = repeated("&", kBytes);
  std::string docx = dir.path / "amps.docx";
  {
    // The zip is written under the path taken above, because the table below holds finished paths.
    auto zip = testing::python_zip("z.writestr('word/document.xml', '&' * " + std::to_string(kBytes) + ")");
    ASSERT_FALSE(zip.empty());
    dir.write("amps.docx", zip);
  }
  // In "near.html" the "&lt" has no semicolon and stays, while "&gt;" is decoded: each 8 bytes
  // become the 5 of "&lt>&". With 8,388,608 bytes in, 5,242,880 come out.
  struct Case {
    std::string name, path, text;
  } cases[] = {
      {"amps.html", dir.write("amps.html", amps), amps},
      {"near.html", dir.write("near.html", repeated("&lt&gt;&", kBytes)), repeated("&lt>&", kBytes / 8 * 5)},
      {"scripts.html", dir.write("scripts.html", repeated("<script></script>", kBytes)), ""},
      {"styles.html", dir.write("styles.html", repeated("<style></style><script></script>", kBytes)), ""},
      {"amps.docx", docx, amps + "\n"},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    auto ex = extract_text(c.path, c.name);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(ex) << c.name;
    ASSERT_EQ(ex->pages.size(), 1u) << c.name;
    // Compared as a truth value, since an equality check would print megabytes on failure; the
    // size goes into the message instead.
    EXPECT_TRUE(ex->pages[0].text == c.text) << c.name << ": " << ex->pages[0].text.size() << " bytes";
    EXPECT_LT(took, std::chrono::seconds(20)) << c.name;
  }
}

}  // namespace
}  // namespace tolvenar::extract
