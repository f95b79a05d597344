/*
 * Exercises `Roots` by registering folders through `files_set_roots` and then querying the result.
 * The Windows cases use Windows path rules with a table in place of the disk, so drives and shares
 * need not exist. The POSIX cases build real folders and symbolic links in a temporary directory
 * and use the default rules and resolver.
 */
#include "fsops/roots.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/fs/testing.h"

#include <filesystem>

#include "fsops/commands.h"

namespace tolvenar::fsops {
namespace {

using tolvenar::platform::fs::testing::TempDir;

namespace fs = std::filesystem;

// Resolves through a table (identity otherwise) and counts the calls.
struct FakeResolve {
  std::map<std::string, std::string> table;
  // A pointer, because `std::function` stores a copy of this object; a counter inside it would not
  // be visible to the test. It also lets the const call operator count.
  int* calls;
  std::string operator()(const std::string& p) const {
    ++*calls;
    auto it = table.find(p);
    return it == table.end() ? p : it->second;
  }
};

// Registers the roots with empty index hooks and returns where each accepted root was placed.
std::vector<RootPlace> set_roots(Roots& roots, std::vector<RootArg> args) {
  return files_set_roots(args, roots, IndexHooks{});
}

TEST(RootsWindows, NestedRootsShareThePlaceOfTheOuterOne) {
  int calls = 0;
  Roots roots(kWindowsRules, FakeResolve{{}, &calls});
  // The two spellings differ in letter case, so the inner root is found inside the outer one only
  // because these rules fold case.
  auto places = set_roots(roots, {{"root:company", R"(d:\ablage)"}, {"p1", R"(D:\Ablage\Projekte\P1)"}});
  ASSERT_EQ(places.size(), 2u);
  // Results come in id order, not in the order given: "p1" sorts before "root:company".
  EXPECT_EQ(places[0].id, "p1");
  // The place key is folded to lower case, while the prefix below keeps the case of the folder
  // names.
  EXPECT_EQ(places[0].place, "d:/ablage");
  EXPECT_EQ(places[0].prefix, "Projekte/P1");
  EXPECT_EQ(places[1].id, "root:company");
  EXPECT_EQ(places[1].place, "d:/ablage");
  EXPECT_EQ(places[1].prefix, "");
  EXPECT_EQ(calls, 1);  // the inner root is not resolved on disk
  auto snap = roots.snapshot();
  ASSERT_EQ(snap->places.size(), 1u);
  // Here the order is that of building, with the outer root first.
  EXPECT_EQ(snap->places[0].root_ids, (std::vector<std::string>{"root:company", "p1"}));
  EXPECT_TRUE(snap->fold_case);
}

TEST(RootsWindows, SameFolderTwiceAndAliasesFormOnePlace) {
  int calls = 0;
  // The table maps the drive path to the long UNC form of the share, so "m" and "u" meet in one
  // place only after resolving. "a" and "b" differ just in case and form the other.
  Roots roots(kWindowsRules, FakeResolve{{{R"(Z:\P)", R"(\\?\UNC\srv\share\P)"}}, &calls});
  auto places =
      set_roots(roots, {{"a", R"(C:\X)"}, {"b", R"(c:\x)"}, {"m", R"(Z:\P)"}, {"u", R"(\\srv\share\P)"}});
  ASSERT_EQ(places.size(), 4u);
  EXPECT_EQ(places[0].place, "c:/x");
  EXPECT_EQ(places[1].place, "c:/x");
  EXPECT_EQ(places[2].place, R"(\\srv/share/p)");
  EXPECT_EQ(places[3].place, R"(\\srv/share/p)");
  for (const auto& p : places) EXPECT_EQ(p.prefix, "");
  EXPECT_EQ(roots.snapshot()->places.size(), 2u);
}

TEST(RootsWindows, ChecksOfTheRootTable) {
  int calls = 0;
  Roots roots(kWindowsRules, FakeResolve{{}, &calls});
  // The trailing `true` on "b" puts it in the browse set, as the `is_browse_root` checks show.
  auto places = set_roots(roots, {{"root:company", R"(D:\Ablage)"},
                                  {"p1", R"(D:\Ablage\P1)"},
                                  {"root:personal-ann", R"(D:\Ann)"},
                                  {"b", R"(E:\Browse)", {}, {}, true},
                                  {"rel", R"(projekte\p1)"}});
  EXPECT_EQ(places.size(), 4u);  // the relative root is dropped
  EXPECT_FALSE(roots.contains(R"(projekte\p1\a)"));
  // The text begins with a root, but ".." leads out of it again.
  EXPECT_FALSE(roots.contains(R"(D:\Ablage\..\Windows)"));
  EXPECT_TRUE(roots.contains("d:/ablage/a.txt"));
  // The company root is blocked twice over: its id is fixed and "p1" lies below it. "p1" has an
  // ordinary id and nothing below, so it may move, while D:\Ann is held by its id alone.
  EXPECT_TRUE(roots.blocks_move(R"(D:\Ablage)"));
  EXPECT_FALSE(roots.blocks_move(R"(D:\Ablage\P1)"));
  EXPECT_TRUE(roots.blocks_move(R"(D:\Ann)"));
  EXPECT_FALSE(roots.blocks_move(R"(D:\Ablage\P1\sub)"));
  // The drive contains roots; the subfolder lies inside one but contains none.
  EXPECT_TRUE(roots.has_root_within(R"(D:\)"));
  EXPECT_FALSE(roots.has_root_within(R"(D:\Ablage\P1\sub)"));
  // The file is inside both "root:company" and "p1", and the deeper root is the one named.
  EXPECT_EQ(roots.root_id_of(R"(D:\Ablage\P1\x.txt)"), "p1");
  EXPECT_EQ(roots.root_id_of(R"(D:\Ablage\x.txt)"), "root:company");
  EXPECT_EQ(roots.root_id_of(R"(F:\x)"), "?");
  EXPECT_EQ(roots.root_at(R"(d:\Ablage\P1)"), "p1");
  EXPECT_EQ(roots.root_at(R"(D:\ablage\P1)"), std::nullopt);  // names compare byte for byte
  EXPECT_TRUE(roots.is_browse_root(R"(E:\Browse)"));
  EXPECT_FALSE(roots.is_browse_root(R"(E:\Browse\sub)"));
  EXPECT_FALSE(roots.is_browse_root(R"(D:\Ablage)"));

  // Registering nothing replaces the whole table, so the earlier folders stop matching.
  EXPECT_TRUE(set_roots(roots, {}).empty());
  EXPECT_FALSE(roots.contains("d:/ablage/a.txt"));
  EXPECT_TRUE(roots.snapshot()->places.empty());
}

TEST(RootsPosix, MissingFolderKeysOnItsResolvedAncestorAndCaseMatters) {
  TempDir dir;
  fs::create_directories(dir.path / "real");
  fs::create_directory_symlink(dir.path / "real", dir.path / "alias");
  Roots roots;
  // Neither "missing" nor "P" exists. The nearest existing ancestor, the link "alias", resolves to
  // "real" and the two names are appended, which puts "x" at real/missing/P, inside the place of
  // "y".
  std::string missing = (dir.path / "alias" / "missing" / "P").string();
  auto places = set_roots(roots, {{"x", missing}, {"y", (dir.path / "real").string()}});
  ASSERT_EQ(places.size(), 2u);
  // Canonical, because the temporary directory may itself be reached through a link.
  std::string real = fs::canonical(dir.path / "real").string();
  EXPECT_EQ(places[0].place, real);
  EXPECT_EQ(places[0].prefix, "missing/P");
  EXPECT_EQ(places[1].place, real);
  EXPECT_FALSE(roots.snapshot()->fold_case);
  EXPECT_TRUE(roots.contains(missing + "/a"));
  std::string upper = missing;
  // Only the last letter of the root's own folder name changes, from P to p, which is enough to
  // fall outside it.
  upper.back() = 'p';
  EXPECT_FALSE(roots.contains(upper + "/a"));
}

TEST(RootsPosix, ResolvedContainmentStopsSymlinkEscapes) {
  TempDir dir;
  fs::create_directories(dir.path / "root" / "sub");
  fs::create_directories(dir.path / "outside");
  // "out" leads away from the root and "in" stays within it, so the checks below can tell an
  // escaping link from a harmless one.
  fs::create_directory_symlink(dir.path / "outside", dir.path / "root" / "out");
  fs::create_directory_symlink(dir.path / "root" / "sub", dir.path / "root" / "in");
  Roots roots;
  std::string root = (dir.path / "root").string();
  set_roots(roots, {{"r", root}});
  EXPECT_TRUE(roots.contains(root + "/out/x.txt"));  // the text check alone lets it through
  EXPECT_FALSE(roots.contains_resolved(root + "/out/x.txt"));
  // The parent does not exist, but its nearest existing ancestor is the link, which resolves
  // outside.
  EXPECT_FALSE(roots.contains_resolved(root + "/out/new/deeper/x.txt"));
  EXPECT_TRUE(roots.contains_resolved(root + "/in/x.txt"));
  EXPECT_TRUE(roots.contains_resolved(root + "/sub/new/x.txt"));
  EXPECT_TRUE(roots.contains_resolved(root));
  EXPECT_TRUE(roots.contains_resolved(root + "/out"));  // the link itself lies inside
  // Fails on its text already, before anything is resolved.
  EXPECT_FALSE(roots.contains_resolved((dir.path / "outside" / "x").string()));
}

TEST(RootsPosix, FollowedContainmentOfReads) {
  TempDir dir;
  fs::create_directories(dir.path / "root" / "sub");
  fs::create_directories(dir.path / "other");
  fs::create_directories(dir.path / "outside");
  std::ofstream(dir.path / "outside" / "secret.txt") << "s";
  fs::create_directory_symlink(dir.path / "outside", dir.path / "root" / "out");
  fs::create_symlink(dir.path / "outside" / "secret.txt", dir.path / "root" / "secret.txt");
  fs::create_directory_symlink(dir.path / "root" / "sub", dir.path / "root" / "in");
  fs::create_directory_symlink(dir.path / "other", dir.path / "root" / "to-other");
  Roots roots;
  std::string root = (dir.path / "root").string();
  set_roots(roots, {{"r", root}, {"o", (dir.path / "other").string()}});
  // root/out is refused here although `contains_resolved` accepts it: this check follows the last
  // name as well. "to-other" passes because its target is a registered root too.
  const std::pair<std::string, bool> cases[] = {
      {root + "/secret.txt", false},
      {root + "/out", false},
      {root + "/out/secret.txt", false},
      {root + "/out/missing/x", false},
      {root + "/in/x.txt", true},
      {root + "/to-other/x.txt", true},
      {root + "/sub/missing.txt", true},
      {root, true},
      {(dir.path / "outside").string(), false},
  };
  for (const auto& [path, inside] : cases) EXPECT_EQ(roots.contains_followed(path), inside) << path;
}

TEST(RootsPosix, PathWithNulIsNeverInside) {
  TempDir dir;
  fs::create_directories(dir.path / "root");
  Roots roots;
  std::string root = (dir.path / "root").string();
  set_roots(roots, {{"r", root}});
  // The NUL is added as a one-character string, since a literal converted to `std::string` would
  // end at it.
  std::string nul = root + "/a.pdf" + std::string(1, '\0') + ".txt";
  EXPECT_FALSE(roots.contains(nul));
  EXPECT_FALSE(roots.contains_resolved(nul));
  EXPECT_FALSE(roots.contains_followed(nul));
  // The part before the NUL is accepted on its own, so the refusals above come from the NUL.
  EXPECT_TRUE(roots.contains(root + "/a.pdf"));
}

TEST(RootsPosix, RootFolderThatIsALinkStillAdmitsItsContent) {
  TempDir dir;
  fs::create_directories(dir.path / "real");
  fs::create_directory_symlink(dir.path / "real", dir.path / "link");
  Roots roots;
  std::string root = (dir.path / "link").string();
  set_roots(roots, {{"r", root}});
  // Both sides are resolved: link/a becomes real/a and the root becomes real, so the parent still
  // lies inside. Comparing with the unresolved root would refuse all its content.
  EXPECT_TRUE(roots.contains_resolved(root + "/a/b.txt"));
}

}  // namespace
}  // namespace tolvenar::fsops
