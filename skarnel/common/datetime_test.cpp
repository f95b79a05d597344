/*
 * Checks the conversion from calendar fields to nanoseconds and the text printed from them, at the
 * ends of the range, across UTC offsets and around leap days. The at() helper turns month and day
 * into the day of the year that the conversion expects, so it leans on days_from_civil() too.
 */
#include "skarnel/common/datetime.h"

#include <gtest/gtest.h>

namespace skarnel {
namespace {

CalendarDateTime at(int y, unsigned m, unsigned d, int h, int mi, int s, uint32_t ns = 0, int off_h = 0,
                    int off_m = 0) {
  CalendarDateTime c;
  c.year = y;
  // Counting from 1 January of the same year gives 1 March 2024 the ordinal 60 + 1 = 61.
  c.ordinal = static_cast<uint16_t>(days_from_civil(y, m, d) - days_from_civil(y, 1, 1) + 1);
  c.hour = static_cast<uint8_t>(h);
  c.minute = static_cast<uint8_t>(mi);
  c.second = static_cast<uint8_t>(s);
  c.nanosecond = ns;
  c.offset_hours = static_cast<int8_t>(off_h);
  c.offset_minutes = static_cast<int8_t>(off_m);
  return c;
}

TEST(DateTime, DebugTexts) {
  struct Case {
    int64_t nanos;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {1500000000, "1970-01-01T00:00:01.5Z"},
      {INT64_MAX, "2262-04-11T23:47:16.854775807Z"},
      {INT64_MIN, "1677-09-21T00:12:43.145224192Z"},
      {951782400LL * 1000000000, "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(DateTime::from_timestamp_nanos(c.nanos).debug_string(), c.text);
}

TEST(DateTime, OffsetsConvertToTheSameInstant) {
  // 12:00 at offset +2 is 10:00 UTC; equality also shows that the offset itself is not kept.
  auto local = DateTime::from_utc_checked(at(2024, 3, 1, 12, 0, 0, 0, 2));
  auto utc = DateTime::from_utc_checked(at(2024, 3, 1, 10, 0, 0));
  ASSERT_TRUE(local && utc);
  EXPECT_EQ(*local, *utc);
  EXPECT_EQ(utc->debug_string(), "2024-03-01T10:00:00Z");
}

TEST(DateTime, RangeEndsAreChecked) {
  EXPECT_EQ(DateTime::from_utc_checked(at(2262, 4, 11, 23, 47, 16, 854775807)),
            DateTime::from_timestamp_nanos(INT64_MAX));
  // One nanosecond past either end must give no value instead of wrapping round.
  EXPECT_EQ(DateTime::from_utc_checked(at(2262, 4, 11, 23, 47, 16, 854775808)), std::nullopt);
  EXPECT_EQ(DateTime::from_utc_checked(at(1677, 9, 21, 0, 12, 43, 145224192)),
            DateTime::from_timestamp_nanos(INT64_MIN));
  EXPECT_EQ(DateTime::from_utc_checked(at(1677, 9, 21, 0, 12, 43, 145224191)), std::nullopt);
  EXPECT_EQ(DateTime::from_utc_checked(at(-5000, 1, 1, 0, 0, 0)), std::nullopt);
}

TEST(DateTime, ProlepticGregorianDays) {
  auto leap = DateTime::from_utc_checked(at(2024, 2, 29, 0, 0, 0));
  ASSERT_TRUE(leap);
  EXPECT_EQ(leap->debug_string(), "2024-02-29T00:00:00Z");
  auto old = DateTime::from_utc_checked(at(1900, 3, 1, 0, 0, 0));  // 1900 is not a leap year
  ASSERT_TRUE(old);
  // 1900-01-01 is day -25567; adding 31 + 28 gives -25508, and times 86400 that is -2203891200
  // seconds.
  EXPECT_EQ(old->into_timestamp_nanos(), -2203891200LL * 1000000000);
  EXPECT_EQ(old->debug_string(), "1900-03-01T00:00:00Z");
}

}  // namespace
}  // namespace skarnel
