/*
 * Checks that read_planned accepts an array, and pins the exact error texts for a fractional time
 * and a short array.
 */
#include "mobile/records.h"

#include <gtest/gtest.h>

namespace tolvenar::mobile {
namespace {

TEST(PlannedRecord, ReadsAllFourAndRefusesFractions) {
  // By position, -5 lands in at: negative times are accepted.
  auto p = read_planned(*json::parse(R"([7,-5,"t","b"])"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->at, -5);
  EXPECT_EQ(read_planned(*json::parse(R"({"id":1,"at":1.5,"title":"t","body":"b"})")).error(),
            "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(read_planned(*json::parse(R"([1,2,"t"])")).error(),
            "invalid length 3, expected struct Planned with 4 elements");
}

}  // namespace
}  // namespace tolvenar::mobile
