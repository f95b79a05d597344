// Wrappers of the phone-only commands: their arguments are read and checked, then the desktop
// answers null or the refusal.
#include "lib/commands.h"
#include "lib/wrap.h"
#include "mobile/records.h"

namespace tolvenar::lib {

void system_bars_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "system_bars", [](Ctx& c) {
    // The values are read and dropped; reading them is what makes a missing or mistyped argument
    // fail here too.
    c.arg("light", json::read_bool);
    c.arg("color", json::read_string);
    return Null{};
  });
}

void notify_take_command(App& app, CommandCall&& call) {
  // Reads no arguments, so null is the answer whatever the call's body holds.
  async_command(app, std::move(call), "notify_take", [](Ctx&) { return Null{}; });
}

void notify_permission_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "notify_permission", [](Ctx& c) -> Res<Null> {
    // Comes before the refusal, so a malformed call gets the argument error and only a well-formed
    // one gets the text about mobile.
    c.arg("request", json::read_bool);
    return fail(mobile::mobile_only_text());
  });
}

void notify_show_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "notify_show", [](Ctx& c) -> Res<Null> {
    // Read as a 32-bit signed number, so an id such as 3000000000 does not fit.
    c.arg("id", json::read_int<int32_t>);
    c.arg("title", json::read_string);
    c.arg("body", json::read_string);
    return fail(mobile::mobile_only_text());
  });
}

void reminders_schedule_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "reminders_schedule", [](Ctx& c) -> Res<Null> {
    // Each entry goes through read_planned, so the items are checked one by one although the list
    // is then dropped.
    c.arg("items", [](const json::Json& v) { return json::read_list(v, mobile::read_planned); });
    return fail(mobile::mobile_only_text());
  });
}

}  // namespace tolvenar::lib
