// Wrappers of the update commands.
#include "lib/commands.h"
#include "lib/wrap.h"
#include "update/update.h"

namespace tolvenar::lib {

void update_status_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "update_status", [](Ctx& c) {
    auto services = c.state<update::UpdateServices>("app");
    return update::update_status(*services, *c.state<update::Updates>("updates"));
  });
}

void update_set_channel_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "update_set_channel", [](Ctx& c) {
    auto services = c.state<update::UpdateServices>("app");
    auto updates = c.state<update::Updates>("updates");
    return update::update_set_channel(*services, *updates, c.arg("channel", json::read_string));
  });
}

void update_check_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "update_check", [](Ctx& c) {
    auto services = c.state<update::UpdateServices>("app");
    auto updates = c.state<update::Updates>("updates");
    return update::update_check(*services, *updates, c.arg("manual", json::read_bool));
  });
}

void update_install_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "update_install", [](Ctx& c) {
    auto services = c.state<update::UpdateServices>("app");
    return update::update_install(*services, *c.state<update::Updates>("updates"));
  });
}

void update_previous_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "update_previous", [](Ctx& c) {
    auto services = c.state<update::UpdateServices>("app");
    return update::update_previous(*services, *c.state<update::Updates>("updates"));
  });
}

void update_rollback_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "update_rollback", [](Ctx& c) {
    auto services = c.state<update::UpdateServices>("app");
    return update::update_rollback(*services, *c.state<update::Updates>("updates"));
  });
}

}  // namespace tolvenar::lib
