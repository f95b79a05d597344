// Wrappers of the local API commands and the local API's step of the start-up routine.
#include "api/server.h"
#include "lib/commands.h"
#include "lib/setup.h"
#include "lib/wrap.h"
#include "platform/shell/shell.h"

namespace tolvenar::lib {

namespace {

// The managed value "api": stops the server when the shell lets go of it.
struct ApiHandle {
  std::shared_ptr<api::ApiState> state;
  ~ApiHandle() {
    if (state) state->stop_server();
  }
};

// Whether a request or a pairing waits for the page.
bool waits_for_page(api::ApiState& s) {
  {
    auto l = s.replies.lock();
    if (!l.broken() && !l->empty()) return true;
  }
  auto l = s.pairings.lock();
  return !l.broken() && !l->empty();
}

// Events of the local API go to the page of the window "main" only. While a request or a pairing
// waits for that page, the shell checks that its web process still answers: a stuck one (no
// input tells the web view) then ends them with the page, within the shell's bound.
class ApiEmitter : public Emitter {
 public:
  ApiEmitter(shell::Shell* shell, std::shared_ptr<Emitter> fallback)
      : shell_(shell), fallback_(std::move(fallback)) {}
  bool emit(std::string_view event, std::string payload_json) override {
    if (!shell_) return fallback_->emit(event, std::move(payload_json));
    // announced after the entry is in its table: the shell's next check sees it waiting
    if (event == "api-request" || event == "api-pair")
      shell_->probe_page("main", [weak = state]() {
        auto s = weak.lock();
        return s && waits_for_page(*s);
      });
    return shell_->emit("main", event, std::move(payload_json));
  }

  std::weak_ptr<api::ApiState> state;  // set once made, before its server runs

 private:
  shell::Shell* shell_;
  std::shared_ptr<Emitter> fallback_;
};

std::shared_ptr<api::ApiState> api_state(Ctx& c) { return c.state<ApiHandle>("api")->state; }

json::Result<std::vector<api::Scope>> read_scopes(const json::Json& v) {
  return json::read_list(v, api::read_scope);
}

// The page that takes the requests is the main window's: when its web process ends (crashed,
// ended, or stuck past the bound), its document is replaced (a reload or navigation) or its
// window goes, it is attached no more. A stall alone is not an end: a busy page answers later.
void watch_api_page(shell::Shell& sh, const std::shared_ptr<api::ApiState>& state) {
  std::weak_ptr<api::ApiState> weak = state;
  sh.on_process_gone("main", [weak](shell::ProcessGone kind) {
    if (kind == shell::ProcessGone::kStalled || kind == shell::ProcessGone::kRecovered) return;
    if (auto s = weak.lock()) api::api_page_gone(*s);
  });
  sh.on_window_event("main", [weak](shell::WindowEvent e) {
    if (e != shell::WindowEvent::kPageReplaced && e != shell::WindowEvent::kDestroyed) return;
    if (auto s = weak.lock()) api::api_page_gone(*s);
  });
}

}  // namespace

void setup_local_api(App& app, const EnvFn& env) {
  if (app.states.get<ApiHandle>()) return;
  api::ApiState::Options options;
  options.env = env;
  auto emitter = std::make_shared<ApiEmitter>(app.shell, app.emitter);
  auto state = api::ApiState::create(app.folders.data, std::string(app_version()), emitter, options);
  emitter->state = state;
  if (state->settings().enabled) api::ApiState::restart_server(state);
  if (app.shell && app.shell->has_window("main")) watch_api_page(*app.shell, state);
  auto handle = std::make_shared<ApiHandle>();  // built in place: a copy's destructor would stop the server
  handle->state = std::move(state);
  app.states.put(std::move(handle));
}

void api_status_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "api_status", [](Ctx& c) { return api::api_status(*api_state(c)); });
}

void api_attach_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "api_attach", [](Ctx& c) {
    auto on = c.arg("on", json::read_bool);
    // Requests go to the main window's page only: another window's listeners would take none.
    if (c.call.window_label.empty() || c.call.window_label == "main") api::api_attach(*api_state(c), on);
    return Null{};
  });
}

void api_configure_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "api_configure", [](Ctx& c) {
    auto enabled = c.opt("enabled", json::read_bool);
    auto port = c.opt("port", json::read_int<uint16_t>);
    return api::api_configure(api_state(c), enabled, port);
  });
}

void api_respond_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "api_respond", [](Ctx& c) {
    auto id = c.arg("id", json::read_int<uint64_t>);
    auto reply = c.arg("reply", api::read_reply);
    return api::api_respond(*api_state(c), id, std::move(reply));
  });
}

void api_pair_answer_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "api_pair_answer", [](Ctx& c) {
    auto id = c.arg("id", json::read_int<uint64_t>);
    auto answer = c.arg("answer", api::read_pair_answer);
    return api::api_pair_answer(*api_state(c), id, std::move(answer));
  });
}

void api_client_create_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "api_client_create", [](Ctx& c) {
    auto name = c.arg("name", json::read_string);
    auto scopes = c.arg("scopes", read_scopes);
    auto confirm = c.opt("confirm", api::read_confirm);
    return api::api_client_create(*api_state(c), name, std::move(scopes), confirm);
  });
}

void api_client_update_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "api_client_update", [](Ctx& c) {
    auto id = c.arg("id", json::read_string);
    auto name = c.opt("name", json::read_string);
    auto scopes = c.opt("scopes", read_scopes);
    auto confirm = c.opt("confirm", api::read_confirm);
    return api::api_client_update(*api_state(c), id, std::move(name), std::move(scopes), confirm);
  });
}

void api_client_revoke_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "api_client_revoke", [](Ctx& c) -> Res<Null> {
    auto id = c.arg("id", json::read_string);
    if (auto r = api::api_client_revoke(*api_state(c), id); !r) return fail(r.error());
    return Null{};
  });
}

void api_log_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "api_log", [](Ctx& c) { return api::api_log(*api_state(c)); });
}

void api_log_clear_command(App& app, CommandCall&& call) {
  sync_command(app, std::move(call), "api_log_clear", [](Ctx& c) {
    api::api_log_clear(*api_state(c));
    return Null{};
  });
}

}  // namespace tolvenar::lib
