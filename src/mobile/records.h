// The phone-only commands on the desktop: the JSON form of the reminders the front end asks to
// schedule, and the refusal text.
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

// The desktop's answer to the phone's notification and reminder commands.
std::string mobile_only_text();

}  // namespace tolvenar::mobile
