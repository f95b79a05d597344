// Wrappers of the state, key-value store and log commands.
#include "applog/applog.h"
#include "durable/durable.h"
#include "lib/commands.h"
#include "lib/wrap.h"
#include "statefile/statefile.h"

namespace tolvenar::lib {

namespace {

// Runs the key-value store's file work on the blocking pool; its failure answers as a text.
template <class F>
auto blocking(std::string name, F step) -> decltype(step()) {
  try {
    // The step's own result is returned unchanged. Whatever is thrown on the way ends in the catch
    // below, so F must return a type that fail() converts to, as the Res of both callers does.
    return Runtime::global().run_blocking(std::move(name), std::move(step));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

void state_save_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "state_save", [](Ctx& c) -> Res<void> {
    auto store = c.state<statefile::StateStore>("store");
    // The body goes on undecoded, because it may arrive as text, as hex or as a list of bytes. The
    // headers go along since they can carry the sequence number the state stands for.
    return statefile::state_save(*store, c.body().value, c.headers());
  });
}

void state_append_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "state_append", [](Ctx& c) -> Res<void> {
    auto store = c.state<statefile::StateStore>("store");
    return statefile::state_append(*store, c.body().value);
  });
}

void state_load_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "state_load", [](Ctx& c) {
    auto store = c.state<statefile::StateStore>("store");
    // Kept as an optional, so state_load itself decides what a missing or null value means.
    auto gzip = c.opt("gzip", json::read_bool);
    std::optional<statefile::Refusal> refused;
    // The refusal exists only when a reason was sent, and keep is read only then. A reason without
    // keep gives {reason, false}, while keep alone leaves refused empty and has no effect.
    if (auto why = c.opt("refuse", json::read_string))
      refused = statefile::Refusal{*why, c.opt("keep", json::read_bool).value_or(false)};
    return Bytes{statefile::state_load(*store, gzip, refused)};
  });
}

void state_journal_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "state_journal", [](Ctx& c) {
    auto store = c.state<statefile::StateStore>("store");
    // Wrapped in Bytes, so the journal's lines reach the caller as raw data and not as a quoted
    // JSON string.
    return Bytes{statefile::state_journal(*store)};
  });
}

void state_keep_command(App& app, CommandCall&& call) {
  // Success has two forms: the name of what was kept, or null when there was nothing to keep, as
  // with a store that holds no state yet. The reason is required and the account may be left out.
  async_command(app, std::move(call), "state_keep", [](Ctx& c) -> Res<std::optional<std::string>> {
    auto store = c.state<statefile::StateStore>("store");
    auto reason = c.arg("reason", json::read_string);
    auto account = c.opt("account", json::read_string);
    return statefile::state_keep(*store, reason, account);
  });
}

void state_kept_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "state_kept", [](Ctx& c) {
    auto store = c.state<statefile::StateStore>("store");
    return statefile::state_kept(*store, c.arg("account", json::read_string));
  });
}

void state_restore_kept_command(App& app, CommandCall&& call) {
  // False means that nothing is kept for the account, which is an ordinary answer and not an
  // error.
  async_command(app, std::move(call), "state_restore_kept", [](Ctx& c) -> Res<bool> {
    auto store = c.state<statefile::StateStore>("store");
    return statefile::state_restore_kept(*store, c.arg("account", json::read_string));
  });
}

void state_forget_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "state_forget", [](Ctx& c) {
    auto store = c.state<statefile::StateStore>("store");
    return statefile::state_forget(*store, c.arg("account", json::read_string));
  });
}

void durable_put_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "durable_put", [](Ctx& c) -> Res<void> {
    auto store = c.state<durable::DurableStore>("store");
    auto key = c.arg("key", json::read_string);
    auto value = c.opt("value", json::read_string);
    // The step holds its own share of the store and owns key and value, so it borrows nothing from
    // this body while it runs on the pool. A null value stays an empty optional, different from an
    // empty string: putting null leaves the key out of durable_all, putting "" lists it with an
    // empty text.
    return blocking("durable_put", [store, key = std::move(key), value = std::move(value)]() -> Res<void> {
      return durable::durable_put(*store, key, value);
    });
  });
}

void durable_all_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "durable_all", [](Ctx& c) -> Res<json::Json> {
    auto store = c.state<durable::DurableStore>("store");
    return blocking("durable_all", [store]() -> Res<json::Json> {
      // Started as an object so that an empty store answers {} and not null.
      json::Json out = json::Json::object();
      // The values are moved into the answer, while the keys are copied into it.
      for (auto& [key, value] : durable::durable_all(*store)) out[key] = std::move(value);
      return out;
    });
  });
}

void app_log_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "app_log", [](Ctx& c) {
    // The whole list is read before anything is logged, so one unreadable line refuses the call
    // and none of its lines is written.
    auto lines =
        c.arg("lines", [](const json::Json& v) { return json::read_list(v, applog::read_log_line); });
    applog::app_log(lines);
    return Null{};
  });
}

}  // namespace tolvenar::lib
