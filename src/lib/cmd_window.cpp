// Wrappers of the window and background-mode commands.
#include "background/background.h"
#include "fenster/fenster.h"
#include "lib/commands.h"
#include "lib/run.h"
#include "lib/wrap.h"
#include "platform/shell/shell.h"

namespace tolvenar::lib {

namespace {

// Lets web views list, find, show and open windows, and switch the background mode. Wrappers that
// need the desktop shell get it through this function, which throws an InputError when there is
// none, so their bodies can use the reference without a test. The background commands do without
// the shell and work on a shared Background object.
shell::Shell& need_shell(Ctx& c) {
  if (!c.app.shell) throw InputError{"the desktop shell is not running"};
  return *c.app.shell;
}

}  // namespace

void fenster_liste_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "fenster_liste",
               [](Ctx& c) { return fenster::fenster_liste(need_shell(c)); });
}

void fenster_unter_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "fenster_unter", [](Ctx& c) {
    // Signed, because a point on a screen left of or above the origin has negative coordinates.
    int32_t x = c.arg("x", json::read_int<int32_t>);
    int32_t y = c.arg("y", json::read_int<int32_t>);
    return need_shell(c).window_at({x, y});
  });
}

void fenster_zeigen_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "fenster_zeigen", [](Ctx& c) {
    // Shows the window the call came from; no argument can name another one.
    fenster::show_window(need_shell(c), c.call.window_label);
    return Null{};
  });
}

void fenster_haupt_zeigen_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "fenster_haupt_zeigen", [](Ctx& c) {
    // Takes the app and not the shell, so this command does not raise the missing shell error
    // itself.
    show_main_window(c.app);
    return Null{};
  });
}

void fenster_oeffnen_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "fenster_oeffnen", [](Ctx& c) {
    // Braces evaluate from left to right, so with several bad arguments the first in this order is
    // the one reported. The shell is asked for only afterwards.
    fenster::OpenRequest req{c.arg("ort", places::read_ort), c.arg("title", json::read_string),
                             c.arg("hash", json::read_string), c.opt("geometry", fenster::read_geometry),
                             c.opt("at", fenster::read_at)};
    // The file watchers' focus notice joins here once they exist.
    return fenster::fenster_oeffnen({need_shell(c), fenster::thread_scheduler(), nullptr}, req);
  });
}

void app_background_set_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "app_background_set", [](Ctx& c) {
    auto bg = c.state<background::Background>("state");
    // Both switches are required, so a call always states the full setting and cannot change one
    // while leaving the other unmentioned.
    bool keep = c.arg("keep", json::read_bool);
    bool autostart = c.arg("autostart", json::read_bool);
    return bg->set(keep, autostart, background::autostart_place());
  });
}

void app_background_keep_command(App& app, CommandCall&& call) {
  // An atomic read, so the flag can be asked for while another thread sets it.
  sync_command(app, std::move(call), "app_background_keep",
               [](Ctx& c) { return c.state<background::Background>("state")->keep.load(); });
}

}  // namespace tolvenar::lib
