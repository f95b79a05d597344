/*
 * Checks the gathering of sync folders and the pinning inside them against real folders in a
 * temporary directory. The sync client's rows and the environment are passed in as plain
 * functions, so each case decides what the gathering sees. The merge table compares the whole list
 * as JSON text, which fixes order as well as content. The pinning test writes real extended
 * attributes and is skipped where the first write fails.
 */
#include "fsops/sync_roots.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/fs/meta.h"
#include "platform/fs/testing.h"

namespace tolvenar::fsops {
namespace {

namespace fs = std::filesystem;
namespace pfs = platform::fs;
namespace src = platform::sync_source;
using pfs::testing::put;
using pfs::testing::TempDir;

// The map is copied into the returned function, so it may outlive the argument. A name not in the
// map reads as unset, not as empty.
EnvFn env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* n) -> std::optional<std::string> {
    auto it = vars.find(n);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::string text_of(const std::vector<SyncRoot>& roots) {
  std::string out;
  skarnel::json::Writer w(out);
  w.begin_array();
  for (const auto& r : roots) write_json(w, r);
  w.end_array();
  return out;
}

TEST(SyncRoots, SourcesMergeTable) {
  TempDir tmp;
  const std::string home = tmp.path.string() + "/home";
  for (auto d :
       {"OneDrive - Contoso", "onedrive", "OneDriveFile", "Library/CloudStorage/OneDrive-Fabrikam", "env"})
    fs::create_directories(home + "/" + d);
  // The loop made this one a folder like the others; it gives way to a regular file of the same
  // name, which the folder scan must pass over.
  fs::remove(home + "/OneDriveFile");
  put(home + "/OneDriveFile", "not a folder");
  src::SyncSource source;
  // The type is matched without regard to case ("PERSONAL" gives onedrive), and a known address
  // decides when the type is empty. A row whose path is only blanks yields no root.
  source.libraries = [] {
    return std::vector<src::LibraryRow>{
        {"https://contoso-my.sharepoint.com/personal/anna_contoso_de/Documents//", "/o/Contoso", "Business"},
        {" https://contoso.sharepoint.com/sites/Bau/Shared ", "/o/Bau", "TeamSite"},
        {"https://example.org/x", "/o/Mine", "PERSONAL"},
        {"https://d.docs.live.net/abc/", "/o/Live", ""},
        {"no address", "/o/Plain", ""},
        {"https://x.example", "   ", "personal"},
    };
  };
  // "/O/contoso/" becomes "/o/contoso" for the comparison and so meets the library "/o/Contoso":
  // that root gains the email but keeps its own spelling of the path. The row without a path is
  // dropped.
  source.accounts = [] {
    return std::vector<src::AccountRow>{
        {"/O/contoso/", "anna@contoso.de"}, {"", "skipped@x"}, {"/o/Acc", ""}};
  };
  // A variable naming a missing folder adds nothing. The folder "onedrive" stays out too, as the
  // name prefix is case-sensitive.
  auto roots = files_sync_roots(
      source, env_of({{"HOME", home}, {"OneDrive", home + "/env"}, {"OneDriveConsumer", home + "/missing"}}));
  EXPECT_EQ(
      text_of(roots),
      R"([{"kind":"onedrive","label":"Contoso","path":"/o/Contoso",)"
      R"("url":"https://contoso-my.sharepoint.com/personal/anna_contoso_de/Documents",)"
      R"("email":"anna@contoso.de","tenant":"contoso"},)"
      R"({"kind":"sharepoint","label":"Bau","path":"/o/Bau",)"
      R"("url":"https://contoso.sharepoint.com/sites/Bau/Shared","tenant":"contoso"},)"
      R"({"kind":"onedrive","label":"Mine","path":"/o/Mine","url":"https://example.org/x","tenant":"example"},)"
      R"({"kind":"onedrive","label":"Live","path":"/o/Live","url":"https://d.docs.live.net/abc","tenant":"d"},)"
      R"({"kind":"sharepoint","label":"Plain","path":"/o/Plain","url":"no address"},)"
      R"({"kind":"onedrive","label":"Acc","path":"/o/Acc"},)"
      R"({"kind":"onedrive","label":"env","path":")" +
          home + R"(/env"},{"kind":"onedrive","label":"OneDrive - Contoso","path":")" + home +
          R"(/OneDrive - Contoso"},{"kind":"onedrive","label":"OneDrive-Fabrikam","path":")" + home +
          R"(/Library/CloudStorage/OneDrive-Fabrikam"}])");
  EXPECT_EQ(text_of(files_sync_roots(src::system_sync_source(), env_of({}))), "[]");
}

TEST(SyncRoots, TenantEdges) {
  src::SyncSource source;
  // "-my" is stripped repeatedly, a second "://" does not move the start of the host, and a host
  // without a dot is taken whole.
  source.libraries = [] {
    return std::vector<src::LibraryRow>{{"https://fabrikam-my-my.sharepoint.com/personal/x", "/a", ""},
                                        {"https://host://inner.part", "/b", ""},
                                        {"https://nodot", "/c", ""}};
  };
  auto roots = files_sync_roots(source, env_of({}));
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0].tenant, "fabrikam");
  EXPECT_EQ(roots[1].tenant, "host");
  EXPECT_EQ(roots[2].tenant, "nodot");
}

TEST(SyncFolders, FolderListIsGatheredOnce) {
  int calls = 0;
  SyncFolderList list([&] {
    ++calls;
    return std::vector<SyncRoot>{{"onedrive", "a", "/a", {}, {}, {}}, {"sharepoint", "b", "/b", {}, {}, {}}};
  });
  EXPECT_EQ(list.get(), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(list.get().size(), 2u);
  EXPECT_EQ(calls, 1);
}

TEST(SetOffline, CountsPinsAndLeavesLinksAlone) {
  TempDir tmp;
  const std::string od = tmp.path.string() + "/OneDrive";
  put(od + "/f/a.txt", "a");
  put(od + "/f/b.txt", "b");
  put(od + "/f/sub/c.txt", "c");
  put(tmp.path.string() + "/outside/x", "x");
  const std::vector<SyncRoot> sync = {{"onedrive", "OneDrive", od, {}, {}, {}}};
  // Also gives the file a recall bit, which the pinning below must leave standing.
  if (pfs::write_cloud_bits(od + "/f/a.txt", pfs::kAttrUnpinned | pfs::kAttrRecallOnDataAccess) != 0)
    GTEST_SKIP() << "no user extended attributes here";

  EXPECT_EQ(set_keep_offline(od + "/f/a.txt", true, sync, kNativeRules), 1u);
  EXPECT_EQ(pfs::read_cloud_bits(od + "/f/a.txt"), pfs::kAttrPinned | pfs::kAttrRecallOnDataAccess);
  // Five entries: f, a.txt, b.txt, sub and c.txt. The already pinned a.txt counts again.
  EXPECT_EQ(set_keep_offline(od + "/f", true, sync, kNativeRules), 5u);
  for (auto p : {"/f", "/f/b.txt", "/f/sub", "/f/sub/c.txt"})
    EXPECT_EQ(pfs::read_cloud_bits(od + p), pfs::kAttrPinned) << p;

  fs::create_directory_symlink(tmp.path / "outside", od + "/f/link");
  // The link adds one to the five, but its target's content is not counted.
  EXPECT_EQ(set_keep_offline(od + "/f", false, sync, kNativeRules), 6u);
  // Unpinning sets a bit of its own instead of merely clearing the pinned one.
  EXPECT_EQ(pfs::read_cloud_bits(od + "/f/sub/c.txt"), pfs::kAttrUnpinned);
  EXPECT_EQ(pfs::read_cloud_bits(tmp.path / "outside"), 0u);  // not entered, not changed
  EXPECT_EQ(pfs::read_cloud_bits(tmp.path / "outside/x"), 0u);

  set_locale("en");
  EXPECT_EQ(set_keep_offline(tmp.path.string() + "/outside/x", true, sync, kNativeRules).error(),
            "Only possible inside a OneDrive folder.");
  // The path lies inside the sync folder, so it passes that check and fails only when the entry is
  // opened.
  EXPECT_EQ(set_keep_offline(od + "/missing", true, sync, kNativeRules).error(),
            "No such file or directory (os error 2)");
  set_locale("de");
  EXPECT_EQ(set_keep_offline("/etc", true, sync, kNativeRules).error(), "Geht nur in einem OneDrive-Ordner.");
}

}  // namespace
}  // namespace tolvenar::fsops
