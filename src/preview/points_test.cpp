/*
 * Checks the number grammar and the buffer's rules for dropping points and ending colours. Both
 * tests work in memory, without files.
 */
#include "preview/points.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tolvenar::preview::points {
namespace {

// Surrounding spaces, a decimal comma and hexadecimal are refused because the whole text must be
// one number. Values out of range are still numbers: "1e400" is infinity.
TEST(NumberToken, Grammar) {
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {{"1", 1.0},
               {"-2.5", -2.5},
               {"+.5", 0.5},
               {"5.", 5.0},
               {"1e3", 1000.0},
               {"1E-2", 0.01},
               {"-0", -0.0},
               {"Infinity", INFINITY},
               {"-inf", -INFINITY},
               {"", std::nullopt},
               {".", std::nullopt},
               {"1e", std::nullopt},
               {"0x10", std::nullopt},
               {" 1", std::nullopt},
               {"1 ", std::nullopt},
               {"1,5", std::nullopt},
               {"1e400", INFINITY},
               {"-1e-400", -0.0},
               {"e5", std::nullopt},
               {"1.2.3", std::nullopt},
               {"infx", std::nullopt},
               {"+-1", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(number_token(c.text), c.want) << c.text;
  // Kept out of the table because NaN is unequal even to itself, so EXPECT_EQ could not match it.
  auto nan = number_token("-NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
  EXPECT_EQ(number_token("0.1"), 0.1);  // correctly rounded
}

// Of six pushes two are dropped, leaving 4 points. Only the two coloured points before the gap
// keep their colours, so the sizes end at 4 and 2.
TEST(PointBuffer, DropsNonFiniteAndStopsColoursAtTheFirstGap) {
  PointBuffer b;
  b.push(1, 2, 3, std::array<uint8_t, 3>{1, 2, 3});
  b.push(NAN, 0, 0, std::array<uint8_t, 3>{9, 9, 9});  // dropped with its colour
  b.push(0, INFINITY, 0, std::nullopt);                // dropped, colours go on
  b.push(4, 5, 6, std::array<uint8_t, 3>{4, 5, 6});
  EXPECT_TRUE(b.coloured());
  b.push(7, 8, 9, std::nullopt);
  b.push(1, 1, 1, std::array<uint8_t, 3>{7, 7, 7});  // colours stopped for good
  EXPECT_EQ(b.points.size(), 4u);
  EXPECT_EQ(b.colours.size(), 2u);
  EXPECT_FALSE(b.coloured());
  EXPECT_GE(b.points.capacity(), 600'000u);
}

}  // namespace
}  // namespace tolvenar::preview::points
