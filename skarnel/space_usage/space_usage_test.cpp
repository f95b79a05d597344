/*
 * Checks that sizes add up when fields repeat, and that recording one section twice aborts.
 */
#include "skarnel/space_usage/space_usage.h"

#include <gtest/gtest.h>

namespace skarnel::space_usage {
namespace {

TEST(PerFieldSpaceUsage, CombinesEntriesOfOneName) {
  FieldUsage a;
  a.field_name = "f";
  a.add_field_idx(0, 10);
  a.add_field_idx(1, 5);
  FieldUsage b;
  b.field_name = "g";
  b.add_field_idx(2, 7);
  EXPECT_EQ(b.sub_num_bytes.size(), 3u);
  EXPECT_FALSE(b.sub_num_bytes[0]);
  PerFieldSpaceUsage usage(
      {a, b, FieldUsage::for_column("c", {60, 40}), FieldUsage::for_column("c", {30, std::nullopt})});
  // Field f gives 10 + 5, g gives 7, and the two c entries give 60 + 40 and 30.
  EXPECT_EQ(usage.total(), 15u + 7u + 100u + 30u);
  EXPECT_EQ(usage.fields().at("f").num_bytes, 15u);
  const auto& c = usage.fields().at("c");
  EXPECT_EQ(c.num_bytes, 130u);
  // Columns add to 60 + 30; the second entry's missing dictionary leaves 40 unchanged.
  EXPECT_EQ(c.column_num_bytes, (ColumnSpaceUsage{90, 40}));
}

TEST(FieldUsageDeathTest, SectionCountedTwice) {
  FieldUsage a;
  a.add_field_idx(0, 1);
  EXPECT_DEATH(a.add_field_idx(0, 1), "sub_num_bytes\\[idx\\].is_none");
}

}  // namespace
}  // namespace skarnel::space_usage
