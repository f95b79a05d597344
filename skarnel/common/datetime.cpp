/*
 * Converts between calendar fields and signed nanoseconds since 1970. Both directions count years
 * from 1 March, so the leap day comes last, and work in 400-year eras of 146097 days. Divisions of
 * possibly negative values round down, which keeps instants before 1970 on the right day.
 */
#include "skarnel/common/datetime.h"

#include <fmt/format.h>

namespace skarnel {

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the previous year. 1970-01-01 becomes year
  // 1969, day 306: 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

namespace {

struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
};

Civil civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far, so that dividing by 365 gives the year of the era, 0 to
  // 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::optional<DateTime> DateTime::from_utc_checked(const CalendarDateTime& at) {
  using i128 = __int128;
  // 128 bits are needed because a far year's nanoseconds overflow 64 bits before the range check
  // below can refuse them.
  i128 days = i128{days_from_civil(at.year, 1, 1)} + at.ordinal - 1;
  i128 seconds = days * 86400 + at.hour * 3600 + at.minute * 60 + at.second -
                 (i128{at.offset_hours} * 3600 + at.offset_minutes * 60 + at.offset_seconds);
  i128 nanos = seconds * 1'000'000'000 + at.nanosecond;
  if (nanos < INT64_MIN || nanos > INT64_MAX) return std::nullopt;
  return DateTime(static_cast<int64_t>(nanos));
}

std::string DateTime::debug_string() const {
  int64_t secs = floor_div(nanos_, 1'000'000'000);
  // C++ remainders take the dividend's sign: -1 must become second -1 plus fraction 999999999,
  // printed as 23:59:59.999999999.
  int64_t frac = nanos_ % 1'000'000'000;
  if (frac < 0) frac += 1'000'000'000;
  int64_t day = floor_div(secs, 86400);
  int64_t tod = secs - day * 86400;
  Civil c = civil_from_days(day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, tod / 3600,
                                (tod / 60) % 60, tod % 60);
  if (frac != 0) {
    std::string digits = fmt::format("{:09}", frac);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  out += "Z";
  return out;
}

}  // namespace skarnel
