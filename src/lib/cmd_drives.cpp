// Wrappers of the drive, download and fetch commands.
#include "downloads/downloads.h"
#include "drives/drives.h"
#include "fsops/commands.h"
#include "fsops/listing.h"
#include "lib/cmd_helpers.h"
#include "lib/commands.h"
#include "lib/wrap.h"
#include "netfetch/netfetch.h"
#include "platform/shell/drag.h"
#include "platform/shell/shell.h"

#include <future>

namespace tolvenar::lib {

namespace {

// The step on the blocking pool; a step that threw answers the runtime's text.
template <class T, class F>
Res<T> on_pool(const char* name, F step) {
  // The callers return this result as the command's own answer, so an exception from a step
  // reaches the page as a refusal with text. Only types derived from std::exception are turned
  // into one.
  try {
    // Waits for the step, since the step's own result is what comes back. The callers rely on
    // that: their steps capture locals and the call context by reference.
    return Runtime::global().run_blocking(name, std::move(step));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

void drives_list_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "drives_list", [](Ctx& c) -> Res<std::vector<fsops::Drive>> {
    auto drives = c.state<drives::Drives>("drives");
    // The returned list is wrapped into a Res by the lambda's declared return type, so a failure
    // can only show up here as an exception caught in on_pool.
    return on_pool<std::vector<fsops::Drive>>(
        "drives_list", [&]() -> Res<std::vector<fsops::Drive>> { return drives->list(); });
  });
}

void drives_eject_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "drives_eject", [](Ctx& c) -> Res<Null> {
    // Read before the pool step starts, so a missing or mistyped path ends the command before a
    // drive is touched.
    auto path = c.arg("path", json::read_string);
    auto drives = c.state<drives::Drives>("drives");
    // Looked up with the same text as the line above; the type argument tells the two states
    // apart.
    auto services = c.state<drives::EjectServices>("drives");
    return on_pool<Null>("drives_eject", [&]() -> Res<Null> {
      // Success carries no value to pass on, so it becomes Null, while the error text is handed
      // over unchanged.
      if (auto r = drives::drives_eject(path, *drives, *services); !r) return fail(r.error());
      return Null{};
    });
  });
}

void downloads_save_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "downloads_save", [](Ctx& c) -> Res<std::string> {
    auto services = c.state<downloads::Services>("app");
    // The headers and the body are read inside the step through the captured context, which stays
    // alive because on_pool waits.
    return on_pool<std::string>("downloads_save", [&] {
      return downloads::downloads_save(c.headers(), request_body(c.body()), *services);
    });
  });
}

void downloads_open_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "downloads_open", [](Ctx& c) -> Res<void> {
    auto services = c.state<downloads::Services>("app");
    auto path = c.arg("path", json::read_string);
    // Leaving reveal out counts as false, so a call with the path alone hands false to
    // downloads_open.
    bool reveal = c.opt("reveal", json::read_bool).value_or(false);
    return downloads::downloads_open(path, reveal, *services);
  });
}

void downloads_folder_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "downloads_folder", [](Ctx& c) -> Res<downloads::FolderInfo> {
    return downloads::folder_info(*c.state<downloads::Services>("app"));
  });
}

// Takes no folder from the page: only the person's answer to the native picker sets one.
void downloads_pick_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "downloads_pick",
                [](Ctx& c) -> Res<std::optional<downloads::FolderInfo>> {
                  auto services = c.state<downloads::Services>("app");
                  return downloads::choose_folder(*services, c.call.window_label);
                });
}

void downloads_reset_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "downloads_reset", [](Ctx& c) -> Res<downloads::FolderInfo> {
    return downloads::forget_choice(*c.state<downloads::Services>("app"));
  });
}

void reveal_path_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "reveal_path", [](Ctx& c) -> Res<void> {
    auto services = c.state<downloads::Services>("app");
    auto path = c.arg("path", json::read_string);
    auto roots = c.state<fsops::Roots>("roots");
    // Must come before the opener is used: a path that no storage root contains ends here. The
    // check takes the path as the page sent it, and name_on_disk is applied afterwards.
    if (!roots->contains(path)) return fail(fsops::outside_storage(path));
    // A set value means failure here, the reverse of Res, where a set value means success.
    if (auto error = services->opener.reveal(fsops::name_on_disk(path))) return fail(*error);
    return {};
  });
}

void files_drag_out_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "files_drag_out", [](Ctx& c) -> Res<std::string> {
    auto paths = c.arg("paths", [](const json::Json& v) { return json::read_list(v, json::read_string); });
    auto roots = c.state<fsops::Roots>("roots");
    // The preview folder goes in beside the roots, because the front end's temporary copies live
    // in the runtime or cache folder.
    auto kept = downloads::drag_out_check(paths, *roots, preview_folder(c.app));
    if (!kept) return fail(kept.error());
    // The step below uses the shell pointer without another check, so this has to be settled
    // first.
    if (!c.app.shell) return fail("the desktop shell is not running");
    // The drag runs on the UI thread inside the toolkit's drag loop; the pool thread waits.
    return on_pool<std::string>("files_drag_out", [&]() -> Res<std::string> {
      // A std::promise cannot be copied, so the nested callbacks share it through a pointer. It
      // then stays alive for as long as one of them still holds it.
      auto answer = std::make_shared<std::promise<Res<std::string>>>();
      auto result = answer->get_future();
      // The callback owns a copy of the file list and of the pointer and refers to nothing on this
      // stack, as it runs on another thread.
      c.app.shell->with_native_window(c.call.window_label, [answer, files = *kept](void* window) {
        shell::drag_out_paths(window, files, [answer](std::expected<std::string, std::string> r) {
          // May run only once per drag, since a second set_value on the same promise throws.
          answer->set_value(r ? Res<std::string>(*r) : Res<std::string>(fail(r.error())));
        });
      });
      // Waits without a time limit, so the drag has to end in a call of the callback, whether with
      // a result or an error.
      return result.get();
    });
  });
}

void net_fetch_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "net_fetch", [](Ctx& c) -> Res<netfetch::NetResponse> {
    // A request that cannot be decoded is refused here, before a pool thread is taken.
    auto request = c.arg("request", fsops::read_net_request);
    return on_pool<netfetch::NetResponse>("net_fetch", [&] { return netfetch::net_fetch(request); });
  });
}

}  // namespace tolvenar::lib
