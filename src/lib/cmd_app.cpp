// Wrappers of the application information and language commands.
#include "appinfo/appinfo.h"
#include "lib/commands.h"
#include "lib/setup.h"
#include "lib/wrap.h"

namespace tolvenar::lib {

void app_info_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "app_info", [](Ctx& c) -> Res<appinfo::AppInfo> {
    // An empty folder path is answered as an error here, before app_info would have to work with
    // it.
    if (c.app.folders.app_data.empty()) return fail("unknown path");
    return appinfo::app_info(c.app.folders.app_data, std::string(app_version()));
  });
}

void app_test_fault_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "app_test_fault", [](Ctx&) { return appinfo::app_test_fault(); });
}

void files_added_take_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "files_added_take",
               [](Ctx& c) { return c.state<appinfo::AddedFilesState>("state")->take(); });
}

void set_locale_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "set_locale", [](Ctx& c) {
    // The argument is read before set_locale is entered, so a lang that is missing or no string
    // leaves the language as it was.
    set_locale(c.arg("lang", json::read_string));
    return Null{};
  });
}

}  // namespace tolvenar::lib
