/*
 * Runs short literal texts through the pure path functions, the percent decoder, the header
 * lookups and the request body reader, and compares what comes back with literals. Windows or
 * POSIX rules are chosen by argument, so both grammars are checked on the same host and the paths
 * need not exist. The tests share no fixture and pass nothing to each other. The decoder's
 * messages follow the current locale, so its test sets a language before each call.
 */
#include "fsops/paths.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "fsops/decode.h"

namespace tolvenar::fsops {
namespace {

// One containment question. The order matters: `path` is the candidate and `base` the folder, so
// swapping them turns a true row with different depths into a false one.
struct WithinCase {
  const char* path;
  const char* base;
  bool within;
};

// Containment goes by components, not by text: "C:\DataX\a" begins with the text "C:\Data", yet
// DataX and Data are different names. A ".." is refused outright rather than resolved, and a
// verbatim prefix does not match a plain drive even for the same letter.
TEST(PathIsWithin, WindowsTableFolded) {
  const WithinCase cases[] = {
      {R"(C:\Data\a.txt)", R"(c:\data)", true},
      {R"(C:\Data\..\x)", R"(C:\Data)", false},
      {R"(Data\a.txt)", R"(Data)", false},
      {R"(C:\Data)", R"(C:\Data)", true},
      {R"(C:\DataX\a)", R"(C:\Data)", false},
      {R"(D:\Ablage\..\Windows)", R"(D:\Ablage)", false},
      {R"(d:/ablage/a.txt)", R"(D:\Ablage)", true},
      {R"(C:\Data\.\a)", R"(C:\.\Data)", true},
      {R"(C:\Data)", R"(C:\Data\a)", false},
      {R"(\\?\C:\Data\a)", R"(C:\Data)", false},
      {R"(\\Server\Share\P\x)", R"(\\server\share)", true},
      {R"(C:foo)", R"(C:)", false},
      {R"(\foo)", R"(\)", false},
      {R"(C:\Ärger\x)", R"(c:\ärger)", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_is_within(c.path, c.base, kWindowsRules), c.within) << c.path << " in " << c.base;
}

// A backslash is an ordinary name character here. So "/data/a\.." has the two names "data" and
// "a\..", with no parent component, and lies within, while "/data\x" is a single name that differs
// from "data".
TEST(PathIsWithin, PosixTableCaseSensitive) {
  const WithinCase cases[] = {
      {"/data/a.txt", "/data", true},  {"/data", "/data", true},         {"/data//./a", "/data/", true},
      {"/Data/a.txt", "/data", false}, {"/data/../etc", "/data", false}, {"/dataX/a", "/data", false},
      {"data/a", "data", false},       {"/data", "/data/a", false},      {"C:\\data\\a", "C:\\data", false},
      {"/data\\x", "/data", false},    {"/data/a\\..", "/data", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_is_within(c.path, c.base, kNativeRules), c.within) << c.path << " in " << c.base;
}

TEST(PathCompare, SamePathAndPathsEqualWindows) {
  // Both sides split into C:, root, Data, A: the slash direction, the doubled separator and the
  // closing "." leave no trace.
  EXPECT_TRUE(paths_equal(R"(C:\Data\A)", "C:/Data//A/.", true));
  EXPECT_FALSE(paths_equal(R"(C:\Data)", R"(c:\Data)", true));
  EXPECT_FALSE(paths_equal(R"(C:\Data\A)", R"(C:\Data\a)", true));
  // Only the drive letter is folded by `same_path`; the next line shows that names still differ by
  // case.
  EXPECT_TRUE(same_path(R"(C:\Data\A)", R"(c:\Data\A)", true));
  EXPECT_FALSE(same_path(R"(C:\Data\A)", R"(C:\Data\a)", true));
  EXPECT_FALSE(same_path(R"(\\?\C:\Data)", R"(C:\Data)", true));
  // The server and share are part of the prefix text and compare byte for byte here, unlike in
  // `path_is_within` with folding rules, where \\Server\Share matches \\server\share.
  EXPECT_FALSE(same_path(R"(\\srv\share\a)", R"(\\SRV\share\a)", true));
}

TEST(PathCompare, PosixIsByteForByte) {
  EXPECT_TRUE(same_path("/a//b/./c", "/a/b/c", false));
  EXPECT_FALSE(same_path("/a/B", "/a/b", false));
  EXPECT_TRUE(paths_equal("/a/b/", "/a/b", false));
  // The root is a component too, so an absolute path never equals the relative one with the same
  // names.
  EXPECT_FALSE(paths_equal("/a/b", "a/b", false));
  EXPECT_TRUE(names_equal(true, "ÄRGER", "ärger"));
  EXPECT_FALSE(names_equal(false, "ÄRGER", "ärger"));
}

TEST(PathAbsolute, BothGrammars) {
  EXPECT_TRUE(is_absolute(R"(C:\x)", true));
  EXPECT_TRUE(is_absolute(R"(\\srv\share)", true));
  EXPECT_TRUE(is_absolute(R"(\\?\C:\x)", true));
  EXPECT_TRUE(is_absolute(R"(\\.\pipe\x)", true));
  // A drive without a separator is relative to that drive's current folder, and the next path has
  // a root but no drive; neither names a fixed place alone.
  EXPECT_FALSE(is_absolute("C:foo", true));
  EXPECT_FALSE(is_absolute(R"(\foo)", true));
  EXPECT_FALSE(is_absolute(R"(projekte\p1)", true));
  EXPECT_TRUE(is_absolute("/x", false));
  EXPECT_FALSE(is_absolute("x/y", false));
  EXPECT_FALSE(is_absolute("C:\\x", false));
}

TEST(PathComponents, NormalForm) {
  using V = std::vector<std::string>;
  EXPECT_EQ(path_components(R"(c:\Users\.\Ann\\Projekte)", true), (V{"C:", "Users", "Ann", "Projekte"}));
  // The verbatim UNC form and the plain one give the same key. The leading "\\" stays on the
  // server so that it can't be mistaken for a folder of that name.
  EXPECT_EQ(path_components(R"(\\?\UNC\srv\share\x)", true), (V{R"(\\srv)", "share", "x"}));
  EXPECT_EQ(path_components(R"(\\?\d:\a)", true), (V{"D:", "a"}));
  EXPECT_EQ(path_components("//srv/share", true), (V{R"(\\srv)", "share"}));
  // The POSIX root leaves no entry, and ".." stays as written: "x", ".." is not cancelled out, so
  // these components alone don't prove containment.
  EXPECT_EQ(path_components("/home//u/./x/../y", false), (V{"home", "u", "x", "..", "y"}));
  // An empty prefix matches everything; a prefix longer than the components, as in the last check,
  // matches nothing.
  EXPECT_TRUE(components_start_with({}, {"a"}, false));
  EXPECT_TRUE(components_start_with({"C:", "ablage"}, {"C:", "Ablage", "P1"}, true));
  EXPECT_FALSE(components_start_with({"C:", "ablage"}, {"C:", "Ablage", "P1"}, false));
  EXPECT_FALSE(components_start_with({"a", "b"}, {"a"}, false));
}

TEST(IgnoredNames, Table) {
  // Fixed names must match as a whole after lower-casing, so "thumbs.db.bak" is listed. The two
  // beginnings must be complete, and the temporary ending is compared with case, so its upper-case
  // form is not ignored.
  const std::pair<const char*, bool> cases[] = {
      {"Thumbs.DB", true},
      {"thumbs.db", true},
      {".DS_Store", true},
      {"Desktop.ini", true},
      {"DES\u212ATOP.INI", true},  // the Kelvin sign lower-cases to k
      {"~$Angebot.docx", true},
      {".~lock.Plan.ods#", true},
      {".report.pdf.tolvenar-part", true},
      {".report.pdf.0123456789abcdef.tolvenar-part", true},
      {"~", false},
      {".~lo", false},
      {"thumbs.db.bak", false},
      {".report.pdf.TOLVENAR-PART", false},
      {"~Angebot", false},
      {".hidden", false},
  };
  for (const auto& [name, ignored] : cases) EXPECT_EQ(is_ignored_name(name), ignored) << name;
}

TEST(Unicode, LowerAndLossy) {
  EXPECT_EQ(unicode_lower("ÄÖÜ-ABC"), "äöü-abc");
  // The literal is split because a hex escape takes every hex digit that follows: "\xffb" would be
  // read as one escape instead of the byte 0xFF and a "b".
  EXPECT_EQ(lossy_utf8("a\xff"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // 0xC3 opens a two-byte sequence that the text ends before completing; it becomes one U+FFFD.
  EXPECT_EQ(unicode_lower("x\xc3"), "x\xEF\xBF\xBD");
}

struct DecodeCase {
  const char* in;
  const char* out;  // nullptr: fails with `error_en` / `error_de`
  const char* error_en;
  const char* error_de;
};

// Each "%" needs two hex digits: "%+5" must fail although many number parsers accept a sign. "%ff"
// is well formed but yields a lone byte 0xFF, hence the separate UTF-8 message. "+" is not turned
// into a space.
TEST(PercentDecode, TableInBothLanguages) {
  const DecodeCase cases[] = {
      {"a%20b%2Fc", "a b/c", nullptr, nullptr},
      {"%c3%bc", "ü", nullptr, nullptr},
      {"a+b", "a+b", nullptr, nullptr},
      {"C%3A%5CProjekte%5Ca.txt", R"(C:\Projekte\a.txt)", nullptr, nullptr},
      {"", "", nullptr, nullptr},
      {"100%", nullptr, "Invalid path.", "Ungültiger Pfad."},
      {"ab%4", nullptr, "Invalid path.", "Ungültiger Pfad."},
      {"%zz", nullptr, "Invalid path.", "Ungültiger Pfad."},
      {"%GG", nullptr, "Invalid path.", "Ungültiger Pfad."},
      {"%+5", nullptr, "Invalid path.", "Ungültiger Pfad."},
      {"%ff", nullptr, "Path isn't valid UTF-8.", "Pfad ist kein gültiges UTF-8."},
  };
  for (const auto& c : cases) {
    for (const char* lang : {"en", "de"}) {
      set_locale(lang);
      auto r = percent_decode_text(c.in);
      if (c.out) {
        ASSERT_TRUE(r) << c.in;
        EXPECT_EQ(*r, c.out);
      } else {
        ASSERT_FALSE(r) << c.in;
        // Going through std::string selects by content; comparing two char pointers would compare
        // addresses.
        EXPECT_EQ(r.error(), std::string(lang) == "en" ? c.error_en : c.error_de) << c.in;
      }
    }
  }
}

// Tab and printable ASCII are usable, also an empty value. `has_header` asks only for presence,
// while `usable_header` gives nullopt both for a missing header and for one with an unusable
// value.
TEST(Headers, UsableValuesAndCaseInsensitiveNames) {
  EXPECT_TRUE(header_value_usable(""));
  EXPECT_TRUE(header_value_usable("a b\t~"));
  EXPECT_FALSE(header_value_usable("ä"));
  EXPECT_FALSE(header_value_usable("a\x7f"));
  EXPECT_FALSE(header_value_usable("a\nb"));
  RequestHeaders h{{"X-Tolvenar-Path", "/x"}, {"x-tolvenar-new", ""}, {"x-bad", "\xc3\xa4"}};
  EXPECT_EQ(usable_header(h, "x-tolvenar-path"), "/x");
  EXPECT_TRUE(has_header(h, "X-TOLVENAR-NEW"));
  EXPECT_EQ(usable_header(h, "x-bad"), std::nullopt);
  EXPECT_EQ(usable_header(h, "x-missing"), std::nullopt);
}

TEST(RequestBody, Forms) {
  using skarnel::json::Json;
  EXPECT_EQ(request_body_bytes(std::string("")), "");
  EXPECT_EQ(request_body_bytes(Json::parse("[104,105]")), "hi");
  // The explicit length keeps the leading zero byte; without it the expected string would end
  // there and be empty.
  EXPECT_EQ(request_body_bytes(Json::parse("[0,255]")), std::string("\0\xff", 2));
  EXPECT_EQ(request_body_bytes(Json::parse("[]")), "");
  EXPECT_EQ(request_body_bytes(Json::parse(R"({"text":"hi","x":1})")), "hi");
  // Array elements must be whole numbers from 0 to 255. A JSON string is refused, though the same
  // text as a plain std::string is taken as the body itself.
  for (const char* bad : {"[256]", "[-1]", "[1.5]", R"(["a"])", R"({"text":5})", R"("hi")", "null", "{}"})
    EXPECT_EQ(request_body_bytes(Json::parse(bad)), std::nullopt) << bad;
}

}  // namespace
}  // namespace tolvenar::fsops
