// Wrappers of the drive, download and fetch commands.
#include "drives/drives.h"
#include "lib/commands.h"
#include "lib/wrap.h"

namespace tolvenar::lib {

namespace {

// The step on the blocking pool; a step that threw answers the runtime's text.
template <class T, class F>
Res<T> on_pool(const char* name, F step) {
  try {
    return Runtime::global().run_blocking(name, std::move(step));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

void drives_list_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "drives_list", [](Ctx& c) -> Res<std::vector<fsops::Drive>> {
    auto drives = c.state<drives::Drives>("drives");
    return on_pool<std::vector<fsops::Drive>>(
        "drives_list", [&]() -> Res<std::vector<fsops::Drive>> { return drives->list(); });
  });
}

void drives_eject_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "drives_eject", [](Ctx& c) -> Res<Null> {
    auto path = c.arg("path", json::read_string);
    auto drives = c.state<drives::Drives>("drives");
    auto services = c.state<drives::EjectServices>("drives");
    return on_pool<Null>("drives_eject", [&]() -> Res<Null> {
      if (auto r = drives::drives_eject(path, *drives, *services); !r) return fail(r.error());
      return Null{};
    });
  });
}

}  // namespace tolvenar::lib
