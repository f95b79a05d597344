// Wrappers of the file-type, open-with and shell-verb commands: the storage check, then the
// work of openwith on the blocking pool.
#include "fsops/commands.h"
#include "fsops/listing.h"
#include "fsops/roots.h"
#include "lib/cmd_helpers.h"
#include "lib/commands.h"
#include "lib/wrap.h"
#include "openwith/openwith.h"
#include "platform/shell/dialogs.h"
#include "platform/shell/shell.h"

#include <future>

namespace tolvenar::lib {

namespace {

// The path argument, refused outside every storage root.
std::string stored_path(Ctx& c) {
  // Throws instead of returning an error, so a wrapper can use the result directly as an argument,
  // and the work behind it does not start for a refused path.
  auto path = c.arg("path", json::read_string);
  if (!c.state<fsops::Roots>("roots")->contains(path)) throw InputError{fsops::outside_storage(path)};
  // Looked up only after the check, so the callers work with the name as it stands on the disk.
  return fsops::name_on_disk(path);
}

}  // namespace

void files_type_info_command(App& app, CommandCall&& call) {
  // Takes file extensions and no path, so there is nothing to check against the storage roots.
  async_command(app, std::move(call), "files_type_info",
                [](Ctx& c) { return openwith::files_type_info(c.arg("exts", json::read_string_list)); });
}

void files_open_with_list_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "files_open_with_list",
                [](Ctx& c) { return openwith::files_open_with_list(stored_path(c)); });
}

void files_open_with_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "files_open_with", [](Ctx& c) {
    auto path = c.arg("path", json::read_string);
    auto id = c.arg("id", json::read_string);
    // Checked here and not through stored_path, so openwith gets the path as the page sent it. The
    // explicit Res<void> gives both returns of the lambda the same type.
    if (!c.state<fsops::Roots>("roots")->contains(path)) return Res<void>(fail(fsops::outside_storage(path)));
    return openwith::files_open_with(path, id);
  });
}

void files_print_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "files_print",
                [](Ctx& c) { return openwith::files_print(stored_path(c)); });
}

void files_system_properties_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "files_system_properties",
                [](Ctx& c) { return openwith::files_system_properties(stored_path(c)); });
}

void files_open_with_dialog_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "files_open_with_dialog", [](Ctx& c) -> Res<bool> {
    auto path = stored_path(c);
    // Has to come before the wait below, because without a shell there is no window and no
    // callback to answer it.
    if (!c.app.shell) return fail("the desktop shell is not running");
    auto answer = std::make_shared<std::promise<Res<bool>>>();
    auto result = answer->get_future();
    // Path and promise pointer are captured by value, because the dialog's callback runs apart
    // from this thread.
    c.app.shell->with_native_window(c.call.window_label, [answer, path](void* window) {
      openwith::open_with_dialog(window, path, [answer](Res<bool> r) { answer->set_value(std::move(r)); });
    });
    // Blocks the command's thread until the dialog has answered, so this must not run on the
    // thread that shows it.
    return result.get();
  });
}

std::optional<std::string> pick_folder_in(App& app, std::string_view window,
                                          const std::optional<std::string>& title,
                                          const std::optional<std::string>& start) {
  if (!app.shell) return std::nullopt;
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto result = answer->get_future();
  // Title and start are references in the signature but copied into the callback, and the label
  // becomes a string of its own. The callback therefore does not depend on the caller's variables.
  app.shell->with_native_window(std::string(window), [answer, title, start](void* native) {
    shell::pick_folder_dialog(native, title, start, [answer](std::optional<std::string> chosen) {
      answer->set_value(std::move(chosen));
    });
  });
  // Returns once the callback has stored its answer; an empty optional then means that no folder
  // was chosen.
  return result.get();
}

void pick_folder_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "pick_folder", [](Ctx& c) -> std::optional<std::string> {
    // Both arguments may be left out; the empty optionals go on to the picker as they are.
    auto title = c.opt("title", json::read_string);
    auto start = c.opt("defaultPath", json::read_string);
    return pick_folder_in(c.app, c.call.window_label, title, start);
  });
}

}  // namespace tolvenar::lib
