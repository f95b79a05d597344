/*
 * Checks two tables: what a name folds to for searching, and how pairs of names order by their
 * folded and raw forms, tried in both argument orders.
 */
#include "index/fold.h"

#include <gtest/gtest.h>

namespace tolvenar::index {
namespace {

// Folding is a single pass, not a fixed point: "ØRE" gives "øre", and folding that gives "ore".
TEST(FoldForSearch, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Größe", "grosse"},
      {"ØRE", "øre"},
      {"øre", "ore"},
      {"Ãx", "ãx"},
      {"ãx", "ax"},
      {"ÀÉÎÕÜÇÑ", "aeiõucn"},
      {"Æther", "æther"},
      {"ÐÞÝ×", "ðþý×"},
      {"ΣΟΦΙΑ", "σοφια"},
      {"Plan-2.PDF", "plan-2.pdf"},
      {"bad\xff", "bad\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_for_search(c.in), c.out) << c.in;
}

TEST(ChildOrder, NaturalOrderTable) {
  struct Case {
    const char* a;
    const char* b;
  } less[] = {{"file2", "file10"}, {"Plan2", "plan10"}, {"a", "B"},  {"007", "7"},   {"a", "Ä"},
              {"", "a"},           {"x1y", "x01z"},     {"9", "10"}, {"a9", "a10b"}, {"1a", "a"}};
  for (const auto& c : less) {
    auto fa = fold_for_search(c.a), fb = fold_for_search(c.b);
    EXPECT_LT(compare_names(fa, c.a, fb, c.b), 0) << c.a << " < " << c.b;
    EXPECT_GT(compare_names(fb, c.b, fa, c.a), 0) << c.b << " > " << c.a;
  }
  // natural_compare alone calls these pairs equal, so compare_names needs a further tie-break to
  // give the strict order the table expects.
  EXPECT_EQ(natural_compare("007", "7"), 0);
  EXPECT_EQ(natural_compare(fold_for_search("Ä"), "a"), 0);
}

}  // namespace
}  // namespace tolvenar::index
