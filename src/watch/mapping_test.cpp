/*
 * Tests how batches of watch messages map to index updates, change entries and rescans. Most cases
 * build messages with `paths`, feed them through `run` against the roots of `two_places`, and
 * compare the results as short strings. `run` records each `apply` call in order, so the tests
 * also pin the number and order of index updates. The last test calls `root_for_changed_path`
 * directly.
 */
#include "watch/mapping.h"

#include <gtest/gtest.h>

#include "watch/test_util.h"

namespace tolvenar::watch {
namespace {

using testing::text_of;

// Places "/p" (roots "a" at the place folder and "b" at "B") and "/q" (root "c").
fsops::RootList two_places(bool fold_case = false) {
  // Roots "a" and "b" share place "/p", so one path can produce entries for both. With folding,
  // "b" lies deeper, at "/p/A/B", which gives it a prefix of two components in upper case.
  return fsops::build_root_list(
      {{"a", "/p"}, {"b", fold_case ? "/p/A/B" : "/p/B"}, {"c", "/q"}},
      [](const std::string& p) { return p; }, false, fold_case);
}

struct Run {
  BatchMapping mapping;
  std::vector<std::string> applied;  // "key:[f1,f2]" or "key:scan"
};

Run run(const std::vector<WatchMessage>& batch, const fsops::RootList& roots) {
  Run r;
  // No folder list is written as "scan", while a list holding only the place folder gives "[]",
  // since its one entry is the empty string.
  r.mapping = map_changes_to_roots(batch, roots, [&](const std::string& key, const auto& rels) {
    std::string s = key + ":";
    if (!rels) {
      s += "scan";
    } else {
      s += "[";
      for (size_t i = 0; i < rels->size(); ++i) s += (i ? "," : "") + (*rels)[i];
      s += "]";
    }
    r.applied.push_back(s);
  });
  return r;
}

std::vector<WatchMessage> paths(const std::vector<std::string>& ps) {
  std::vector<WatchMessage> out;
  for (const auto& p : ps) out.push_back(WatchMessage::path(p));
  return out;
}

TEST(MapChanges, RootRelativeMeaning) {
  struct Row {
    std::string path, changed, applied;
  };
  // The second row shows the two views differ: a change of "/p/B" re-reads only the place folder
  // in the index, yet is a change of the whole root for "b".
  const Row rows[] = {
      {"/p/B/C/x.txt", "a:\"B/C\" b:\"C\" ", "/p:[B/C]"},
      {"/p/B", "a:\"\" b:null ", "/p:[]"},
      {"/p/Z/y.txt", "a:\"Z\" ", "/p:[Z]"},
      {"/p/B/x.txt", "a:\"B\" b:\"\" ", "/p:[B]"},
      {"/p", "a:null b:null ", "/p:scan"},
      {"/q/n.txt", "c:\"\" ", "/q:[]"},
      {"/elsewhere/x", "", ""},
      {"/p/B/.x.txt.tolvenar-part", "", ""},
      {"/p/Thumbs.db", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto r = run(paths({row.path}), two_places());
    EXPECT_EQ(text_of(r.mapping.changed), row.changed);
    std::string applied;
    for (const auto& a : r.applied) applied += a;
    EXPECT_EQ(applied, row.applied);
    EXPECT_TRUE(r.mapping.rescan.empty());
  }
}

TEST(MapChanges, ReportsCountEveryMessageButGiveOneFolder) {
  auto r = run(paths(std::vector<std::string>(10, "/q/x.txt")), two_places());
  EXPECT_EQ(text_of(r.mapping.changed), "c:\"\" ");
  EXPECT_EQ(r.applied, std::vector<std::string>{"/q:[]"});
  EXPECT_TRUE(r.mapping.rescan.empty());
  // The batch reaches 1000 messages with the "/p" path, but "/q" has only 999, which shows that
  // the count is kept per place.
  std::vector<std::string> many(999, "/q/x.txt");
  many.push_back("/p/Z/y");
  EXPECT_TRUE(run(paths(many), two_places()).mapping.rescan.empty());
  // This is the 1000th report for "/q" and reaches the threshold exactly.
  many.push_back("/q/x.txt");
  auto big = run(paths(many), two_places());
  EXPECT_EQ(big.mapping.rescan, std::vector<std::string>{"/q"});
  EXPECT_EQ(big.applied, (std::vector<std::string>{"/p:[Z]", "/q:[]"}));  // still updated, once per place
}

TEST(MapChanges, FolderLimitsPerRootAndPerPlace) {
  // Numbering from 100 gives the first folders names of equal length, so text order matches number
  // order and the checks on entries 0 and 31 hold.
  auto folders = [](int n, int first = 0) {
    std::vector<std::string> out;
    for (int i = first; i < first + n; ++i) out.push_back("/q/f" + std::to_string(100 + i) + "/x");
    return out;
  };
  auto r32 = run(paths(folders(32)), two_places());
  ASSERT_EQ(r32.mapping.changed.size(), 32u);
  EXPECT_EQ(*r32.mapping.changed[0].rel, "f100");
  EXPECT_EQ(*r32.mapping.changed[31].rel, "f131");
  auto r33 = run(paths(folders(33)), two_places());
  EXPECT_EQ(text_of(r33.mapping.changed), "c:null ");
  EXPECT_EQ(r33.applied.size(), 1u);
  // Passing the limit of 32 folders for the root must not widen the index update, which has its
  // own, larger limit.
  EXPECT_NE(r33.applied[0], "/q:scan");
  // 5000 folders are re-read one by one; the 5001st turns the update into a scan of the place.
  auto r5000 = run(paths(folders(5000)), two_places());
  EXPECT_NE(r5000.applied[0], "/q:scan");
  auto r5001 = run(paths(folders(5001)), two_places());
  EXPECT_EQ(r5001.applied, std::vector<std::string>{"/q:scan"});
}

TEST(MapChanges, RescanOfAPlaceReplacesItsFolderUpdates) {
  std::vector<WatchMessage> batch = {WatchMessage::path("/p/B/x"), WatchMessage::rescan("/p"),
                                     WatchMessage::path("/q/y"), WatchMessage::path("/p/Z/z")};
  auto r = run(batch, two_places());
  // The scan of "/p" comes after "/q" although its messages arrived first, because flagged places
  // are handled at the end. The paths under "/p" on both sides of the rescan message leave no
  // folder update.
  EXPECT_EQ(r.applied, (std::vector<std::string>{"/q:[]", "/p:scan"}));
  EXPECT_EQ(text_of(r.mapping.changed), "c:\"\" a:null b:null ");
}

TEST(MapChanges, FoldedNamesKeepTheReportedCase) {
  auto r = run(paths({"/p/a/b/c/x.txt"}), two_places(/*fold_case=*/true));
  // Prefix "A/B" matches "a/b" by folding, and the results are cut from the reported path: "a/b/c"
  // for root "a" and, after dropping "a/b/", "c" for root "b".
  EXPECT_EQ(text_of(r.mapping.changed), "a:\"a/b/c\" b:\"c\" ");
}

TEST(MapChanges, TicksAndFocusChangeNothing) {
  auto r = run({WatchMessage::tick(), WatchMessage::focus(), WatchMessage::tick()}, two_places());
  EXPECT_TRUE(r.mapping.tick);
  EXPECT_TRUE(r.mapping.focus);
  EXPECT_TRUE(r.mapping.changed.empty());
  EXPECT_TRUE(r.mapping.rescan.empty());
  EXPECT_TRUE(r.applied.empty());
}

TEST(RootForChangedPath, FirstContainingPlaceAndItsRelativePath) {
  auto roots = two_places();
  struct Row {
    std::string path;
    std::optional<std::string> place, rel;
  };
  // "/pp/x" guards against matching "/p" as a bare string prefix. "/p/../q/x" is expected to match
  // no place, neither "/p" nor "/q".
  const Row rows[] = {
      {"/p", "/p", ""},
      {"/p/B/c", "/p", "B/c"},
      {"/p//B/./c", "/p", "B/c"},
      {"/pp/x", std::nullopt, std::nullopt},
      {"/p/../q/x", std::nullopt, std::nullopt},
      {"/q/desktop.ini", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    auto hit = root_for_changed_path(row.path, roots.places, false);
    // Comparing presence first means that after the `continue` below both `hit` and the expected
    // values can be dereferenced.
    ASSERT_EQ(hit.has_value(), row.place.has_value()) << row.path;
    if (!hit) continue;
    EXPECT_EQ(hit->first->key, *row.place);
    EXPECT_EQ(hit->second, *row.rel);
  }
}

}  // namespace
}  // namespace tolvenar::watch
