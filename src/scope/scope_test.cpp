/*
 * Tests for the scope rules, mostly as tables that run one function over many inputs. Scopes are
 * built once per test with `make_scope` and passed to `folder_excluded` together with the state a
 * scan would bring along: attributes and whether the parent is excluded. No test touches the disk,
 * because the paths are plain texts.
 */
#include "scope/scope.h"

#include <gtest/gtest.h>

namespace tolvenar::scope {
namespace {

TEST(Rules, BuiltinTextParses) {
  EXPECT_EQ(builtin_rules_text().size(), 904u);
  const Rules& r = rules();
  EXPECT_EQ(r.folders.size(), 21u);
  EXPECT_EQ(r.executables.size(), 21u);
  EXPECT_EQ(r.folders.front(), "$recycle.bin");
  EXPECT_EQ(r.executables.back(), "obj");
  EXPECT_TRUE(r.dot_folders);
  EXPECT_TRUE(r.hidden_folders);
}

TEST(Rules, ReaderErrors) {
  auto missing = read_rules(*skarnel::json::parse(R"({"folders":[],"executables":[],"dotFolders":true})"));
  EXPECT_EQ(missing.error(), "missing field `hiddenFolders`");
  // Uses the strict parser so that the repeated "folders" key is met as an error, either in
  // parsing or in reading.
  auto twice = read_rules(*skarnel::json::parse_strict(
      R"({"folders":[],"folders":[],"executables":[],"dotFolders":true,"hiddenFolders":true})"));
  EXPECT_FALSE(twice);
}

TEST(LowerText, PerCodePointWithoutContext) {
  EXPECT_EQ(lower_text("ÄÖÜ ABC"), "äöü abc");
  EXPECT_EQ(lower_text("ΣΑΣ"), "σασ");              // no final-sigma context
  EXPECT_EQ(lower_text("\u0130"), "i\u0307");       // full mapping of one character
  EXPECT_EQ(lower_text("a\xff"), "a\xef\xbf\xbd");  // invalid byte
}

TEST(FolderExcluded, Table) {
  // The empty text stands for the place's own folder, so each scope here includes the whole place
  // and the cases differ only in what lies below it.
  PlaceScope plain = make_scope({""}, {}, false);
  PlaceScope with_lib = make_scope({"", "node_modules/lib"}, {}, false);
  PlaceScope archive = make_scope({"", "Archiv/Projekt"}, {"Archiv"}, false);
  // The slashes are trimmed and the text becomes "docs/alt", which is why the case "DOCS/alt"
  // matches; with `fold_case` false it would not.
  PlaceScope folded = make_scope({"", "/Docs/Alt/"}, {}, true);
  struct Case {
    const PlaceScope* scope;
    const char* rel;
    uint32_t attrs;
    bool parent;
    FolderDecision want;
  } cases[] = {
      {&plain, "Docs", 0, false, {false, true}},
      {&plain, "a/Node_Modules", 0, false, {true, false}},
      {&plain, "Program Files", 0, false, {true, false}},
      {&plain, "x/TEMP", 0, false, {true, false}},
      {&plain, ".git", 0, false, {true, false}},
      {&plain, "Hidden", 0x2, false, {true, false}},
      {&plain, "Sys", 0x4, false, {true, false}},
      {&plain, "in/excluded", 0, true, {true, false}},
      {&with_lib, "node_modules", 0, false, {true, true}},
      {&with_lib, "node_modules/lib", 0, true, {false, true}},
      {&with_lib, "node_modules/other", 0, true, {true, false}},
      {&archive, "Archiv", 0, false, {true, true}},
      {&archive, "Archiv/Alt", 0, true, {true, false}},
      {&archive, "Archiv/Projekt", 0, true, {false, true}},
      {&folded, "DOCS/alt", 0, false, {false, true}},
  };
  // A wanted {true, true} means excluded but still walked: an include lies deeper, as
  // "Archiv/Projekt" does below "Archiv". {true, false} ends the walk there.
  for (const auto& c : cases) {
    std::string_view rel = c.rel;
    // The name is the last component: "a/Node_Modules" has its slash at 1, so the name starts at
    // 2. Without a slash the whole path is the name.
    auto name = rel.substr(rel.rfind('/') == std::string_view::npos ? 0 : rel.rfind('/') + 1);
    auto got = folder_excluded(*c.scope, rel, name, c.attrs, c.parent);
    EXPECT_EQ(got, c.want) << c.rel;
  }
}

TEST(MakeScope, NormalisesAndDeduplicates) {
  // "/a/" and "a" fall together, the exclude "a" gives way to the include of the same text, and
  // "B" is folded, which leaves three entries.
  auto s = make_scope({"/a/", "a", "B"}, {"a", "c/"}, true);
  ASSERT_EQ(s.entries.size(), 3u);
  EXPECT_EQ(s.entries[0], std::make_pair(std::string("a"), true));
  EXPECT_EQ(s.entries[1], std::make_pair(std::string("b"), true));
  EXPECT_EQ(s.entries[2], std::make_pair(std::string("c"), false));
}

TEST(SkipContent, Table) {
  struct Case {
    const char* name;
    bool parent;
    bool skip;
  } cases[] = {{"setup.EXE", false, true},       {"tool.ps1", false, true},  {".exe", false, true},
               {"archive.tar.gz", false, false}, {"Makefile", false, false}, {"notes.", false, false},
               {"report.pdf", true, true}};
  for (const auto& c : cases) EXPECT_EQ(skip_content_name(c.name, c.parent), c.skip) << c.name;
}

TEST(StripRootPrefix, Table) {
  EXPECT_EQ(strip_root_prefix("", "a/b", false), "a/b");
  EXPECT_EQ(strip_root_prefix("", "", false), std::nullopt);
  // The slash after the prefix goes too, and "P/Qx" shows that a prefix must end at a component
  // boundary.
  EXPECT_EQ(strip_root_prefix("P/Q", "P/Q/x.txt", false), "x.txt");
  EXPECT_EQ(strip_root_prefix("P/Q", "P/Q", false), std::nullopt);
  EXPECT_EQ(strip_root_prefix("P/Q", "P/Qx/y", false), std::nullopt);
  EXPECT_EQ(strip_root_prefix("P/Q", "p/q/x", false), std::nullopt);
  EXPECT_EQ(strip_root_prefix("P/Q", "p/q/x", true), "x");
}

}  // namespace
}  // namespace tolvenar::scope
