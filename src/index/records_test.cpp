/*
 * Checks that a sort key reads from a plain string or a one-key object, and that an unknown tag,
 * here one differing only in case, gives the exact error text.
 */
#include "index/records.h"

#include <gtest/gtest.h>

namespace tolvenar::index {
namespace {

TEST(SortKeyRecord, TagsAndErrors) {
  EXPECT_EQ(*read_sort_key(json::Json("size")), SortKey::kSize);
  EXPECT_EQ(*read_sort_key(*json::parse(R"({"type":null})")), SortKey::kType);
  EXPECT_EQ(read_sort_key(json::Json("Size")).error(),
            "unknown variant `Size`, expected one of `name`, `modified`, `size`, `type`");
}

}  // namespace
}  // namespace tolvenar::index
