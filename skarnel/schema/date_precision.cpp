/*
 * Drops the part of a nanosecond timestamp finer than the chosen precision, by integer division
 * with a unit in nanoseconds.
 */
#include "skarnel/schema/date_precision.h"

namespace skarnel::schema {

DateTime truncate_date_time(DateTime value, DateTimePrecision precision) {
  int64_t unit = 1;
  switch (precision) {
    case DateTimePrecision::Seconds:
      unit = 1'000'000'000;
      break;
    case DateTimePrecision::Milliseconds:
      unit = 1'000'000;
      break;
    case DateTimePrecision::Microseconds:
      unit = 1'000;
      break;
    case DateTimePrecision::Nanoseconds:
      return value;
  }
  // At Milliseconds, 1'234'567 ns becomes 1 * 1'000'000 = 1'000'000 ns.
  return DateTime::from_timestamp_nanos(value.into_timestamp_nanos() / unit * unit);
}

}  // namespace skarnel::schema
