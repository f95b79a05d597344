// JSON forms of the phone-only commands' records: the reminders the front end asks to schedule.
#pragma once

#include <string>

#include "skarnel/common/json.h"

namespace tolvenar::mobile {

namespace json = skarnel::json;

struct Planned {
  int32_t id = 0;
  int64_t at = 0;
  std::string title, body;
};
json::Result<Planned> read_planned(const json::Json& v);

}  // namespace tolvenar::mobile
