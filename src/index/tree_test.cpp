/*
 * Checks the tree through small trees built from path lists: lookups, slot reuse, child order and
 * text storage are read back by name, not by node number. The last test instead builds large
 * unsorted folders and compares the threaded child-list sort with the plain one, number by number.
 * It relies on the builder yielding the same tree on each call.
 */
#include "index/tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "index/fold.h"
#include "index/scan.h"
#include "index/test_util.h"

namespace tolvenar::index {
namespace {

using testing::add_path;
using testing::tree_of;

TEST(RootTree, FindSkipsEmptySegmentsAndFallsBackToCase) {
  RootTree t = tree_of({"a/", "a/B/", "A/", "A/b/"});
  EXPECT_EQ(t.find(0, ""), 0u);
  EXPECT_EQ(t.find(0, "/"), 0u);
  EXPECT_EQ(t.find(0, "//"), 0u);
  auto exact = t.find(0, "A/b");
  ASSERT_TRUE(exact);
  EXPECT_EQ(t.rel_path(*exact, 0), "A/b");
  // No exact match for "a/b": the first case-insensitive child wins at each step.
  auto loose = t.find(0, "a//b/");
  ASSERT_TRUE(loose);
  EXPECT_EQ(t.rel_path(*loose, 0), "a/B");
  EXPECT_FALSE(t.find(0, "a/c"));
}

TEST(RootTree, RemovedSlotsAreReusedLastFirstWithEmptyChildren) {
  RootTree t = tree_of({"x/", "x/1", "x/2", "y"});
  uint32_t x = *t.find(0, "x");
  uint32_t y = *t.find(0, "y");
  t.remove_node(y);
  t.remove_node(x);  // frees x, then its children
  EXPECT_EQ(t.children[0].size(), 0u);
  // Read before the next add, which takes this slot off the free list.
  uint32_t last_freed = t.free.back();
  uint32_t again = add_path(t, "z/");
  EXPECT_EQ(again, last_freed);
  EXPECT_TRUE(t.children[again].empty());
  EXPECT_EQ(t.name(again), "z");
  EXPECT_FALSE(t.find(0, "x"));
}

TEST(RootTree, ChildListsStaySorted) {
  RootTree t = tree_of({"plan10", "Plan2", "b", "A", "007", "7"});
  std::vector<std::string> names;
  for (uint32_t c : t.children[0]) names.emplace_back(t.name(c));
  // Digit runs compare by value, so 2 comes before 10 whatever the case of "plan"; "007" and "7"
  // tie on value, and the leading zeros go first.
  EXPECT_EQ(names, (std::vector<std::string>{"007", "7", "A", "b", "Plan2", "plan10"}));
}

TEST(RootTree, NodeStaysSmall) {
  EXPECT_LE(sizeof(IndexNode), 40u);
  EXPECT_LE(sizeof(ChildList), 8u);
}

// Folded names that differ from the name carry their own length in the arena, also past 255
// bytes; the lists survive copies, removals from the middle and a shrink.
TEST(RootTree, NamesFoldedNamesAndListsSurviveEdits) {
  // The folded form is 301 bytes, stored as the length bytes 45 and 1 (45 + 256); a reader that
  // took just the low byte would return 45 bytes.
  const std::string long_name = "Ä" + std::string(300, 'X');
  RootTree t = tree_of({"Größe/", "plain.txt", long_name, "Größe/a", "Größe/b", "Größe/c"});
  const uint32_t big = *t.find(0, "Größe"), longest = *t.find(0, long_name);
  EXPECT_EQ(t.name(big), "Größe");
  EXPECT_EQ(t.folded(big), "grosse");
  EXPECT_EQ(t.folded(*t.find(0, "plain.txt")), "plain.txt");
  EXPECT_EQ(t.name(longest), long_name);
  EXPECT_EQ(t.folded(longest), "a" + std::string(300, 'x'));
  // Copied before the edits: if both trees shared a child block, removing "b" below would show up
  // in the copy too.
  RootTree copy = t;
  t.remove_node(*t.find(big, "b"));
  t.shrink_to_fit();
  auto names = [](const RootTree& tree, uint32_t folder) {
    std::vector<std::string> out;
    for (uint32_t c : tree.children[folder]) out.emplace_back(tree.name(c));
    return out;
  };
  EXPECT_EQ(names(t, big), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(names(copy, big), (std::vector<std::string>{"a", "b", "c"}));
  // The shrink gave back the spare capacity, so this insert at the front also has to cope with a
  // list that has no room left.
  add_path(t, "Größe/0");
  EXPECT_EQ(names(t, big), (std::vector<std::string>{"0", "a", "c"}));
}

// Folders of 30,000, 9,000, 300 and 2 entries whose names tie on their folded form (case twins,
// umlauts) and on the name itself, with digit runs and leading zeros, in a random order.
RootTree unsorted_folders() {
  const char* words[] = {"Plan", "plan", "PLAN", "Übersicht", "ubersicht", "Größe", "grosse", "a", "", "_"};
  // The fixed seed makes each call produce the same names under the same node numbers, which the
  // comparison of two separately built trees needs.
  std::mt19937 rng(7);
  RootTree t = RootTree::make("/t", nullptr);
  for (size_t size : {30'000u, 9'000u, 300u, 2u}) {
    NodeData folder;
    folder.folder = true;
    const std::string fname = "f" + std::to_string(size);
    const uint32_t f = t.add_node(folder, fname, fold_for_search(fname));
    for (size_t i = 0; i < size; ++i) {
      // Without the suffix there are at most 400 names (10 words by 40 numbers), so the big
      // folders hold many exact duplicates.
      std::string n = words[rng() % 10] + std::to_string(rng() % 40);
      if (rng() % 3 == 0) n += " 0" + std::to_string(rng() % 100);
      NodeData file;
      file.parent = f;
      t.add_node(file, n, fold_for_search(n));
    }
  }
  return t;
}

TEST(RootTree, LongChildListsSortInPartsAsOneStableSort) {
  RootTree one = unsorted_folders();
  for (uint32_t n = 0; n < one.children.size(); ++n) one.sort_children(n);
  for (unsigned threads : {2u, 3u, 8u}) {
    // Built afresh for each thread count, since sorting works in place and would leave the next
    // round sorted input.
    RootTree parts = unsorted_folders();
    sort_child_lists(parts, threads);
    for (uint32_t n = 0; n < one.children.size(); ++n)
      ASSERT_TRUE(std::equal(parts.children[n].begin(), parts.children[n].end(), one.children[n].begin(),
                             one.children[n].end()))
          << "list of " << one.children[n].size() << " on " << threads << " threads";
  }
}

}  // namespace
}  // namespace tolvenar::index
