// Wrappers of the sixteen sign-in commands: arguments and states as the command layer reads them,
// the blocking pool for network, browser and store work, and the main window raised after a
// browser flow the browser came back from.
#include "auth/auth.h"
#include "auth/log.h"
#include "lib/commands.h"
#include "lib/run.h"
#include "lib/wrap.h"
#include "platform/shell/opener.h"

namespace tolvenar::lib {

namespace {

using auth::AuthState;

// Wraps the listener so the task learns that the browser came back with a request.
class FlaggingReceiver : public auth::RedirectReceiver {
 public:
  FlaggingReceiver(std::unique_ptr<auth::RedirectListener> l, std::shared_ptr<std::atomic<bool>> flag)
      : listener_(std::move(l)), flag_(std::move(flag)) {}
  std::string redirect_uri() const override { return listener_->redirect_uri(); }
  std::expected<auth::QueryMap, auth::AuthError> wait(std::chrono::milliseconds limit,
                                                      const std::function<bool()>& cancelled) override {
    // The flag is set only when the wait yields a query, and a query that reports a refusal counts
    // too. A timeout, an error or a cancel leaves it false, so the main window then stays where it
    // is.
    auto r = listener_->wait(limit, cancelled);
    if (r) flag_->store(true);
    return r;
  }

 private:
  std::unique_ptr<auth::RedirectListener> listener_;
  // Shared with browser_job, which reads it after the job has ended and this receiver may be gone.
  // Atomic because the job runs on a pool thread.
  std::shared_ptr<std::atomic<bool>> flag_;
};

// The two hooks a browser flow of AuthState needs: one opens the local end that receives the
// redirect, the other sends the browser off.
struct BrowserCallbacks {
  auth::StartReceiver start;
  auth::OpenAddress open;
};

// Works on a copy of the configuration, so the port and the way of opening stay the same for the
// whole job even if the settings change meanwhile. One sign-in may call start more than once; each
// call binds the same port again and sets the same flag.
BrowserCallbacks browser_callbacks(const AuthState& state, std::shared_ptr<std::atomic<bool>> flag) {
  const auth::AuthConfig c = state.config();
  BrowserCallbacks cb;
  cb.start = [port = c.redirect_port,
              flag]() -> std::expected<std::unique_ptr<auth::RedirectReceiver>, auth::AuthError> {
    auto l = auth::RedirectListener::bind(port);
    if (!l) return std::unexpected(l.error());
    return std::make_unique<FlaggingReceiver>(std::move(*l), flag);
  };
  // With auto follow the program requests the address and follows the redirects itself, so no
  // browser is needed; otherwise the system's default handler gets the address.
  if (auth::with_auto_follow(c, state.env()))
    cb.open = [](const std::string& address) { return auth::auto_follow_redirect(address); };
  else
    cb.open = [](const std::string& address) { return shell::open_with_default_handler(address); };
  return cb;
}

// A hint of white space alone becomes no hint. Anything else is passed on untouched: " a " keeps
// its blanks.
std::optional<std::string> not_blank(std::optional<std::string> hint) {
  if (hint && hint->find_first_not_of(" \t\r\n\v\f") == std::string::npos) return std::nullopt;
  return hint;
}

template <class T>
Res<T> as_text(std::expected<T, auth::AuthError> r) {
  if (!r) return fail(auth::auth_error_text(r.error()));
  return std::move(*r);
}

// Runs a browser job on the pool, then raises the main window when the browser came back.
template <class T, class F>
Res<T> browser_job(Ctx& c, const char* name, std::shared_ptr<std::atomic<bool>> flag, F job) {
  // An exception is only noted at first, because returning from the catch block would skip raising
  // the window. The empty failure in out is a placeholder that the job's result replaces.
  std::optional<std::string> failure;
  Res<T> out = fail("");
  try {
    out = Runtime::global().run_blocking(name, std::move(job));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Comes before both returns, so a sign-in that failed after the browser returned brings the
  // window forward as well.
  if (flag->load()) show_main_window(c.app);
  if (failure) return fail(*failure);
  return out;
}

// For jobs without a browser flow. The job must return a Res, since an exception is turned into a
// failure of that same type.
template <class F>
auto pool(const char* name, F job) -> decltype(job()) {
  try {
    return Runtime::global().run_blocking(name, std::move(job));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

void graph_auth_get_config_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "graph_auth_get_config", [](Ctx& c) {
    auto s = c.state<AuthState>("auth");
    return auth::view(s->config(), s->token_store().persistent());
  });
}

void graph_auth_set_config_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "graph_auth_set_config", [](Ctx& c) {
    auto s = c.state<AuthState>("auth");
    // Arguments are read before the pool is entered, so a bad patch is answered without starting a
    // job. The job captures its own copies and does not touch the call context.
    auto patch = c.arg("patch", auth::read_config_patch);
    return pool("graph_auth_set_config", [s, patch]() -> Res<auth::AuthConfigView> {
      auto next = s->set_config(patch);
      if (!next) return fail(next.error());
      // Built from the configuration this change produced, not from a second read that could
      // already show another call's change.
      return auth::view(*next, s->token_store().persistent());
    });
  });
}

void graph_auth_login_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "graph_auth_login", [](Ctx& c) {
    auto s = c.state<AuthState>("auth");
    auto hint = not_blank(c.opt("hint", json::read_string));
    auto flag = std::make_shared<std::atomic<bool>>(false);
    return browser_job<auth::Account>(c, "graph_auth_login", flag, [s, hint, flag]() -> Res<auth::Account> {
      // Made inside the job, so the configuration is read when the job runs.
      auto cb = browser_callbacks(*s, flag);
      auto h = hint;
      // Without a hint from the caller the account hint is asked for, except when the authority is
      // a loopback HTTP address. A sign-in against a local mock server thus does not depend on the
      // machine's own accounts.
      if (!h && !auth::is_loopback_http_url(s->config().authority_host)) h = auth::account_hint();
      return as_text(s->login(h, cb.start, cb.open));
    });
  });
}

void graph_auth_consent_self_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "graph_auth_consent_self", [](Ctx& c) {
    auto s = c.state<AuthState>("auth");
    auto hint = not_blank(c.opt("hint", json::read_string));
    auto flag = std::make_shared<std::atomic<bool>>(false);
    return browser_job<auth::Account>(c, "graph_auth_consent_self", flag,
                                      [s, hint, flag]() -> Res<auth::Account> {
                                        auto cb = browser_callbacks(*s, flag);
                                        // Unlike the login, a missing hint is passed on as
                                        // missing; no account hint is looked up here.
                                        return as_text(s->consent_self(hint, cb.start, cb.open));
                                      });
  });
}

void graph_auth_admin_consent_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "graph_auth_admin_consent", [](Ctx& c) {
    auto s = c.state<AuthState>("auth");
    // The tenant goes on as given; the blank check is applied to hints only.
    auto tenant = c.opt("tenant", json::read_string);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    return browser_job<auth::AdminConsentResult>(
        c, "graph_auth_admin_consent", flag, [s, tenant, flag]() -> Res<auth::AdminConsentResult> {
          auto cb = browser_callbacks(*s, flag);
          return as_text(s->admin_consent(tenant, cb.start, cb.open));
        });
  });
}

void graph_auth_admin_consent_url_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "graph_auth_admin_consent_url", [](Ctx& c) {
    auto s = c.state<AuthState>("auth");
    auto tenant = c.opt("tenant", json::read_string);
    // Only hands back the address for the caller to use, so neither a listener nor the window
    // handling of browser_job is involved.
    return auth::admin_consent_url(*s, tenant);
  });
}

void graph_auth_logout_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "graph_auth_logout", [](Ctx& c) {
    auto s = c.state<AuthState>("auth");
    return pool("graph_auth_logout", [s]() -> Res<Null> {
      s->logout();
      return Null{};
    });
  });
}

void graph_auth_account_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "graph_auth_account",
                [](Ctx& c) { return c.state<AuthState>("auth")->account(); });
}

void graph_auth_pending_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "graph_auth_pending",
                [](Ctx& c) { return auth::read_pending_sign_in(*c.state<AuthState>("auth")); });
}

void graph_auth_token_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "graph_auth_token", [](Ctx& c) {
    auto s = c.state<AuthState>("auth");
    // A missing key and an explicit null both mean false, while a value of another type is an
    // argument error.
    bool force = c.opt("forceRefresh", json::read_bool).value_or(false);
    return pool("graph_auth_token",
                [s, force]() -> Res<std::string> { return as_text(s->access_token(force)); });
  });
}

void graph_auth_check_consent_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "graph_auth_check_consent", [](Ctx& c) {
    auto s = c.state<AuthState>("auth");
    // Success without an account is a result of its own: it is answered as null and means that the
    // approval is still outstanding.
    return pool("graph_auth_check_consent",
                [s]() -> Res<std::optional<auth::Account>> { return as_text(s->check_consent()); });
  });
}

void graph_auth_refresh_scopes_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "graph_auth_refresh_scopes", [](Ctx& c) {
    auto s = c.state<AuthState>("auth");
    return pool("graph_auth_refresh_scopes",
                [s]() -> Res<std::optional<auth::Account>> { return as_text(s->refresh_scopes()); });
  });
}

void graph_auth_tenant_of_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "graph_auth_tenant_of", [](Ctx& c) {
    auto s = c.state<AuthState>("auth");
    auto email = c.arg("email", json::read_string);
    // An address for which no tenant is found is answered as null, not as an error. The lookup may
    // go over the network, hence the pool.
    return pool("graph_auth_tenant_of",
                [s, email]() -> Res<std::optional<std::string>> { return auth::tenant_of(*s, email); });
  });
}

void graph_auth_account_hint_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "graph_auth_account_hint", [](Ctx&) {
    return pool("graph_auth_account_hint",
                []() -> Res<std::optional<std::string>> { return auth::account_hint(); });
  });
}

void graph_auth_cancel_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "graph_auth_cancel", [](Ctx& c) {
    auto s = c.state<AuthState>("auth");
    auth::auth_log(s->data_dir(), "browser", "abgebrochen");
    // A waiting flow is ended by raising this number, not by stopping its thread. The command
    // therefore returns at once, and the login gives its own "cancelled" answer afterwards. It
    // stays off the pool, where the login it is to end is running.
    ++s->flow_generation;
    return Null{};
  });
}

void graph_auth_decide_switch_command(App& app, CommandCall&& call) {
  async_command(app, std::move(call), "graph_auth_decide_switch", [](Ctx& c) {
    auto s = c.state<AuthState>("auth");
    // Required, with no default: false discards the newly signed-in account, so the caller has to
    // say it.
    bool keep_new = c.arg("keepNew", json::read_bool);
    return pool("graph_auth_decide_switch",
                [s, keep_new]() -> Res<std::optional<auth::Account>> { return s->decide_switch(keep_new); });
  });
}

}  // namespace tolvenar::lib
