#include "index/tree.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(names, (std::vector<std::string>{"007", "7", "A", "b", "Plan2", "plan10"}));
}

TEST(RootTree, NodeStaysSmall) { EXPECT_LE(sizeof(IndexNode), 48u); }

}  // namespace
}  // namespace tolvenar::index
