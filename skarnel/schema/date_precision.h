// Truncation of date-times to the precision a date field keeps.
#pragma once

#include "skarnel/common/datetime.h"
#include "skarnel/schema/options.h"

namespace skarnel::schema {

// The timestamp divided by the precision's unit, truncating toward zero, and multiplied back.
DateTime truncate_date_time(DateTime value, DateTimePrecision precision);

}  // namespace skarnel::schema
