// DateTime: the engine's instant, a signed 64-bit count of nanoseconds since
// 1970-01-01T00:00:00 UTC (negative before it). Representable: 1677-09-21T00:12:43.145224192Z to
// 2262-04-11T23:47:16.854775807Z. Plain immutable value.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace skarnel {

// A calendar date-time with a UTC offset (proleptic Gregorian calendar), the input of conversion.
struct CalendarDateTime {
  int32_t year = 1970;
  uint16_t ordinal = 1;  // day of the year, 1-based
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint32_t nanosecond = 0;
  int8_t offset_hours = 0;  // the UTC offset: local time = UTC + offset
  int8_t offset_minutes = 0;
  int8_t offset_seconds = 0;
};

class DateTime {
 public:
  constexpr DateTime() = default;
  static constexpr DateTime from_timestamp_nanos(int64_t nanos) { return DateTime(nanos); }
  constexpr int64_t into_timestamp_nanos() const { return nanos_; }

  // The instant, or none when it lies outside the representable range.
  static std::optional<DateTime> from_utc_checked(const CalendarDateTime& at);

  // RFC 3339 in UTC: "1970-01-01T00:00:01.5Z" (fraction only when non-zero, trailing zeros cut).
  std::string debug_string() const;

  friend constexpr auto operator<=>(const DateTime&, const DateTime&) = default;

 private:
  constexpr explicit DateTime(int64_t nanos) : nanos_(nanos) {}
  int64_t nanos_ = 0;
};

// Days from 1970-01-01 to the given civil date (negative before it), proleptic Gregorian.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);

}  // namespace skarnel
