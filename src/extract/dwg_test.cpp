/*
 * Checks that damaged drawings, a crashing reader and a reader that is not there all come back as
 * error texts, and that a drawing survives its encoding. The fixture gives each of its tests a
 * fresh directory and sets the reader path and the locale again, so a test may change both. The
 * record test at the end needs neither files nor a child.
 */
#include "extract/dwg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "extract/dwg_wire.h"
#include "extract/extract.h"

namespace tolvenar::dwg {
namespace {

namespace fs = std::filesystem;

class Dwg : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so the template has to be a string
    // that can be changed.
    std::string tmpl = "/tmp/tv-dwg-XXXXXX";
    dir_ = ::mkdtemp(tmpl.data());
    set_reader_path(TOLVENAR_DWG_READER);
    set_locale("en");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string put(const std::string& name, std::string_view bytes) {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return (dir_ / name).string();
  }
  fs::path dir_;
};

// Every damaged file gives an error text and the caller lives on.
TEST_F(Dwg, DamageTable) {
  std::string garbage(4096, '\0');
  // The bytes look random but are the same on each run: 7, 138, 13 and so on. As 131 is odd, every
  // 256 bytes hold each byte value once.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 131 + 7);
  struct Case {
    std::string name, bytes, error_part;
  } cases[] = {
      {"other.dwg", "%PDF-1.4 not a drawing", "not a DWG drawing"},
      {"garbage.dwg", "AC1015" + garbage, ""},
      {"new.dwg", "AC1032" + garbage, "AC1032"},
      {"cut.dwg", "AC10", "not a DWG drawing"},
      {"empty.dwg", "", "not a DWG drawing"},
  };
  for (const auto& c : cases) {
    std::string path = put(c.name, c.bytes);
    auto text = extract::dwg_text(path);
    // An assertion rather than an expectation, because the error may only be read when there is no
    // value.
    ASSERT_FALSE(text) << c.name;
    EXPECT_FALSE(text.error().empty()) << c.name;
    EXPECT_NE(text.error().find(c.error_part), std::string::npos) << c.name << ": " << text.error();
    EXPECT_FALSE(to_dxf(path)) << c.name;
  }
  auto missing = read((dir_ / "missing.dwg").string());
  ASSERT_FALSE(missing);
  // The exact match shows that the operating system's message arrives unchanged, with nothing
  // added around it.
  EXPECT_EQ(missing.error(), "IO error: " + os_error_text(ENOENT));
}

TEST_F(Dwg, CrashOfTheReaderIsContained) {
  // The shell sends itself the signal, so the caller sees a child that died of it, as in a real
  // crash.
  std::string script = put("crash.sh", "#!/bin/sh\nkill -SEGV $$\n");
  ::chmod(script.c_str(), 0700);
  set_reader_path(script);
  auto path = put("a.dwg", "AC1015");
  auto r = read(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not read the DWG.");
  // The locale changes between two calls on the same file, so the message must follow the locale
  // at the time of the call.
  set_locale("de");
  EXPECT_EQ(to_dxf(path).error(), "DWG konnte nicht gelesen werden.");
  // A reader that cannot be started has to give the same text as one that crashed.
  set_reader_path(dir_ / "absent");
  EXPECT_EQ(read(path).error(), "DWG konnte nicht gelesen werden.");
}

TEST(DwgWire, RoundTrip) {
  extract::Drawing d;
  // The first value holds all three characters that need escaping.
  d.entities = {extract::DrawingText{"a\tb\\c\nd"}, extract::DrawingMText{"{\\P}"},
                extract::DrawingInsert{{{"NR", "12"}, {"NAME", "Pump"}}}, extract::DrawingAttrib{"T", ""},
                extract::DrawingOther{}};
  d.block_names = {"*Model_Space", "Door"};
  d.layers = {"0"};
  auto back = extract::decode_drawing(extract::encode_drawing(d));
  ASSERT_TRUE(back);
  EXPECT_EQ(extract::drawing_text(*back), extract::drawing_text(d));
  // Comparing the encodings covers tags, block names and layers too, since each of them is written
  // there.
  EXPECT_EQ(extract::encode_drawing(*back), extract::encode_drawing(d));
  // Three refusals: an unknown record letter, an unknown escape and a last line without its line
  // feed.
  EXPECT_FALSE(extract::decode_drawing("X\tz\n"));
  EXPECT_FALSE(extract::decode_drawing("T\ta\\q\n"));
  EXPECT_FALSE(extract::decode_drawing("T\tno line feed"));
}

}  // namespace
}  // namespace tolvenar::dwg
