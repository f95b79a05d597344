/*
 * Runs sign-in from the first browser visit to later token renewal, and the approval an
 * administrator gives for a tenant. Interactive flows get tokens through authorize_with_pkce;
 * silent ones trade a stored refresh token, and refresh_with_scope_fallback asks for fewer scopes
 * when approval is missing. When login learns who the user is but lacks approval, it keeps the
 * refresh token and a pending account, which check_consent and consent_self pick up later. Browser
 * flows share flow_generation, through which a newer flow ends the wait of an older one, and
 * access_token serialises renewal with refresh_lock.
 */
#include "auth/auth.h"
#include "auth/crypto.h"
#include "auth/log.h"
#include "fsops/atomic.h"
#include "platform/http/http.h"

namespace tolvenar::auth {

namespace {

std::string join(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += sep;
    out += v[i];
  }
  return out;
}

// Changes only A to Z, by adding 32 ('A' 65 becomes 'a' 97). Bytes of multi-byte UTF-8 characters
// stay untouched, and the locale plays no part.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return out;
}

// Elements of `a` not in `b`, ASCII case-insensitively, in the order of `a`.
std::vector<std::string> missing_from(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out;
  for (const auto& x : a) {
    bool found = false;
    // Both sides are lowered, so a scope granted as "mail.send" still counts as "Mail.Send".
    for (const auto& y : b) found = found || lower(x) == lower(y);
    if (!found) out.push_back(x);
  }
  return out;
}

// The comparison is exact. A tenant such as "common" is not personal here, so login takes the
// two-stage path and learns the kind of account from the ID token.
bool personal_tenant(std::string_view t) { return t == kConsumerTenantId || t == "consumers"; }

std::unexpected<AuthError> err(AuthErrorKind kind, std::string message) {
  return std::unexpected(AuthError{kind, std::move(message)});
}

// ConsentDeclined of a personal flow means the user broke off.
AuthError personal_failure(AuthError e) {
  if (e.kind == AuthErrorKind::kConsentDeclined) e.kind = AuthErrorKind::kCancelled;
  return e;
}

}  // namespace

const std::vector<std::string>& sign_in_scopes() {
  static const std::vector<std::string> v = {"User.Read"};
  return v;
}
const std::vector<std::string>& personal_scopes() {
  static const std::vector<std::string> v = {
      "User.Read",           "Mail.ReadWrite",     "Mail.Send",       "MailboxSettings.Read",
      "Calendars.ReadWrite", "Contacts.ReadWrite", "Tasks.ReadWrite", "Notes.ReadWrite",
      "Files.ReadWrite.All"};
  return v;
}
const std::vector<std::string>& work_scopes() {
  static const std::vector<std::string> v = {"Mail.ReadWrite.Shared",      "Mail.Send.Shared",
                                             "Calendars.ReadWrite.Shared", "Contacts.ReadWrite.Shared",
                                             "Team.ReadBasic.All",         "Channel.ReadBasic.All",
                                             "ChannelMessage.Send",        "Chat.ReadWrite",
                                             "Notes.ReadWrite.All",        "Sites.Read.All"};
  return v;
}
const std::vector<std::string>& admin_scopes() {
  static const std::vector<std::string> v = {"TeamMember.Read.All", "Channel.Create",
                                             "ChannelMessage.Read.All", "ChannelMessage.ReadWrite"};
  return v;
}
std::vector<std::string> scopes_without_admin() {
  auto v = personal_scopes();
  v.insert(v.end(), work_scopes().begin(), work_scopes().end());
  return v;
}
// Adds up to 9 personal, 10 work and 4 admin scopes, 23 in all; scopes_without_admin stops at 19.
std::vector<std::string> full_scopes() {
  auto v = scopes_without_admin();
  v.insert(v.end(), admin_scopes().begin(), admin_scopes().end());
  return v;
}
// The ".default" scope asks for what has already been granted to the application instead of naming
// single permissions.
std::string default_scope() { return std::string(kGraphResource) + ".default"; }

// A null `error` stands for success and is logged as "ok".
void auth_log_outcome(const AuthState& s, std::string_view op, const AuthError* error) {
  auth_log(s.data_dir(), op, error ? "Fehler: " + auth_error_text(*error) : std::string("ok"));
}

// Asks in shrinking steps: all 23 scopes, then the 19 without admin ones, and for refresh_scopes
// alone ".default" at the end. Only an approval error leads to the next step; after another
// failure, such as an unreachable service, a shorter list would not help. The caller gets the
// error of the last attempt.
std::expected<TokenResponse, AuthError> refresh_with_scope_fallback(AuthState& s, std::string_view op,
                                                                    const AuthConfig& c,
                                                                    const std::string& refresh_token) {
  // check_consent may run again and again while approval is pending. It logs only a success, so
  // that the steps of fruitless checks do not push older entries out of the size-limited log.
  const bool quiet = op == "check_consent";
  auto log = [&](const std::string& m) {
    if (!quiet) auth_log(s.data_dir(), op, m);
  };
  const auto full = full_scopes(), no_admin = scopes_without_admin();
  log(fmt::format("still: frage alle {} Berechtigungen an (inkl. Admin: {})", full.size(),
                  join(admin_scopes(), ", ")));
  auto out = refresh_access_token(c, refresh_token, full);
  if (!out && is_approval_kind(out.error())) {
    log(fmt::format("still: Admin-Berechtigungen nicht erteilt ({}) – frage ohne sie an ({} Berechtigungen)",
                    auth_error_text(out.error()), no_admin.size()));
    out = refresh_access_token(c, refresh_token, no_admin);
  }
  if (!out) {
    log(fmt::format("still: gescheitert: {}", auth_error_text(out.error())));
  } else {
    auto granted = granted_scopes(out->scope.value_or(""));
    auto missing = missing_from(admin_scopes(), granted);
    log(fmt::format("still: erteilt {} Berechtigungen: {}; Admin fehlt: {}", granted.size(),
                    join(granted, " "), missing.empty() ? std::string("nichts") : join(missing, ", ")));
  }
  // login needs the approval error itself to file a pending sign-in, so it must not reach this
  // step. refresh_scopes already has an account and can carry on with whatever is still granted.
  if (op == "refresh_scopes" && !out && is_approval_kind(out.error())) {
    auth_log(s.data_dir(), op,
             fmt::format(
                 "still: auch ohne Admin-Berechtigungen nicht erteilt ({}) – frage an, was noch erteilt ist "
                 "(.default)",
                 auth_error_text(out.error())));
    out = refresh_access_token(c, refresh_token, {default_scope()});
  }
  if (op == "check_consent" && out)
    auth_log(s.data_dir(), op, "still: erteilt " + join(granted_scopes(out->scope.value_or("")), " "));
  return out;
}

// A work sign-in has two stages. The browser first asks for User.Read alone, which settles who is
// signing in; the refresh token is then silently traded for the long scope list. Missing approval
// therefore shows up when the account is already known and can be kept as pending. A personal
// tenant asks for its scopes in a single browser round.
std::expected<Account, AuthError> AuthState::login(std::optional<std::string> hint,
                                                   const StartReceiver& start, const OpenAddress& open) {
  auth_log(data_dir_, "login", "Start");
  // One copy serves the whole flow, so settings changed while the browser is open cannot mix two
  // client IDs or tenants in it.
  const AuthConfig stored = config();
  // The lambda collects the early returns, so that the outcome is logged in one place whichever
  // way the flow ends.
  auto result = [&]() -> std::expected<Account, AuthError> {
    if (stored.client_id.empty())
      return err(AuthErrorKind::kOther, tr("Keine Client-ID eingerichtet (Unternehmenseinrichtung)",
                                           "No client ID set up (company setup)"));
    // Comes before the browser opens: once a new sign-in starts, the earlier waiting one is given
    // up even if the user then cancels.
    discard_pending_sign_in(*this, stored);
    if (personal_tenant(stored.tenant_id)) {
      auto r = authorize_with_pkce(*this, stored, personal_scopes(), {hint, std::nullopt, "select_account"},
                                   start, open);
      if (!r) return std::unexpected(personal_failure(r.error()));
      auto a = decode_id_token(*r);
      if (!a) return std::unexpected(a.error());
      if (auto saved = save_account(stored, *r, *a); !saved) return std::unexpected(saved.error());
      return *a;
    }
    auto stage1 = authorize_with_pkce(*this, stored, sign_in_scopes(), {hint, std::nullopt, "select_account"},
                                      start, open);
    if (!stage1) return std::unexpected(stage1.error());
    auto a = decode_id_token(*stage1);
    if (!a) return std::unexpected(a.error());
    const std::string rt = stage1->refresh_token.value_or("");
    auth_log(data_dir_, "login",
             fmt::format("Stufe 1 ok (Mandant {}, Refresh-Token {} Zeichen)", a->tenant_id, rt.size()));
    const AuthConfig adjusted = for_account(stored, *a);
    // A personal account can turn up although the configured tenant is not personal. It goes
    // through a second browser round instead of the silent trade, with its address as login hint
    // and no forced account picker, since the user has just chosen the account.
    if (a->tenant_id == kConsumerTenantId) {
      auto r = authorize_with_pkce(*this, stored, personal_scopes(), {a->email, "consumers", std::nullopt},
                                   start, open);
      if (!r) return std::unexpected(personal_failure(r.error()));
      return finish_sign_in(stored, *r, *stage1, *a);
    }
    auto stage2 = refresh_with_scope_fallback(*this, "login", adjusted, rt);
    if (stage2) return finish_sign_in(stored, *stage2, *stage1, *a);
    // Only missing approval becomes a waiting sign-in. Other errors end the login without a
    // pending record.
    if (!is_approval_kind(stage2.error())) return std::unexpected(stage2.error());
    const std::string why = auth_error_text(stage2.error());
    auth_log(data_dir_, "login", fmt::format("Stufe 2: Freigabe fehlt ({})", why));
    // The token is stored before the pending file is written. If the keychain refuses it, no file
    // is left that promises check_consent a token it cannot load.
    if (stage1->refresh_token)
      if (auto e = store_->set(pending_key(stored), *stage1->refresh_token))
        return err(AuthErrorKind::kOther, trf("Schlüsselbund: {}", "Keychain: {}", *e));
    if (auto w = fsops::write_atomic(data_dir_ / kPendingFile, account_file_text(*a)); !w)
      return err(AuthErrorKind::kOther, w.error());
    // Although this is an error, the sign-in can still be completed: the kind tells the caller to
    // wait for approval, after which check_consent finishes without a browser.
    return err(AuthErrorKind::kAdminConsentRequired,
               trf("Freigabe fehlt für {} (Mandant {}) – {}", "Approval missing for {} (tenant {}) – {}",
                   a->email, a->tenant_id, why));
  }();
  auth_log_outcome(*this, "login", result ? nullptr : &result.error());
  return result;
}

// Lets the user consent in the browser to the 19 scopes without the admin ones. A waiting sign-in
// supplies both hints and takes precedence over `hint`.
std::expected<Account, AuthError> AuthState::consent_self(std::optional<std::string> hint,
                                                          const StartReceiver& start,
                                                          const OpenAddress& open) {
  auth_log(data_dir_, "consent_self", "Start");
  const AuthConfig stored = config();
  const auto pending = read_pending_sign_in(*this);
  auto result = [&]() -> std::expected<Account, AuthError> {
    AuthorizeOptions o;
    if (pending) {
      o.login_hint = pending->email;
      o.domain_hint = pending->tenant_id;
    } else {
      o.login_hint = hint;
      if (hint)
        if (auto at = hint->find('@'); at != std::string::npos) o.domain_hint = hint->substr(at + 1);
    }
    const AuthConfig flow_config = pending ? for_account(stored, *pending) : stored;
    auto r = authorize_with_pkce(*this, flow_config, scopes_without_admin(), o, start, open);
    if (!r) {
      // Whichever approval kind came back, the caller sees kAdminConsentRequired, as the user
      // cannot go further alone.
      if (is_approval_kind(r.error()))
        return err(AuthErrorKind::kAdminConsentRequired,
                   trf("Microsoft verlangt die Freigabe durch die IT – {}",
                       "Microsoft requires approval by IT – {}", auth_error_text(r.error())));
      return std::unexpected(r.error());
    }
    auto a = decode_id_token(*r);
    if (!a) return std::unexpected(a.error());
    // The browser answer is already a complete sign-in. The silent round only tries to add the
    // admin scopes, so its failure is not passed on and the first answer is used instead.
    std::optional<TokenResponse> refreshed;
    if (r->refresh_token)
      if (auto x =
              refresh_with_scope_fallback(*this, "consent_self", for_account(stored, *a), *r->refresh_token))
        refreshed = std::move(*x);
    return finish_sign_in(stored, refreshed ? *refreshed : *r, *r, *a);
  }();
  auth_log_outcome(*this, "consent_self", result ? nullptr : &result.error());
  return result;
}

// Has three outcomes: an account once approval is there, an empty optional while it is still
// missing, and an error when nothing is waiting or the sign-in cannot be completed. It opens no
// browser.
std::expected<std::optional<Account>, AuthError> AuthState::check_consent() {
  const AuthConfig stored = config();
  auto result = [&]() -> std::expected<std::optional<Account>, AuthError> {
    auto pending = read_pending_sign_in(*this);
    if (!pending)
      return err(AuthErrorKind::kInteractionRequired, tr("Keine wartende Anmeldung", "No pending sign-in"));
    auto rt = store_->get(pending_key(stored));
    if (!rt) return err(AuthErrorKind::kInteractionRequired, tr("Kein Refresh-Token", "No refresh token"));
    auto r = refresh_with_scope_fallback(*this, "check_consent", for_account(stored, *pending), *rt);
    if (!r) {
      if (is_approval_kind(r.error())) return std::optional<Account>();
      // The stored refresh token can no longer be used without the user, so keeping the pending
      // sign-in would make later checks fail the same way. After other errors, such as a network
      // failure, it stays for the next check.
      if (r.error().kind == AuthErrorKind::kInteractionRequired) discard_pending_sign_in(*this, stored);
      return std::unexpected(r.error());
    }
    // finish_sign_in expects an earlier answer beside the new one. This call has none, so the
    // stored refresh token is wrapped in an otherwise default answer, in the place where login
    // passes stage one.
    TokenResponse earlier;
    earlier.refresh_token = *rt;
    auto done = finish_sign_in(stored, *r, earlier, *pending);
    if (!done) return std::unexpected(done.error());
    return std::optional<Account>(std::move(*done));
  }();
  // An empty optional, meaning still waiting, writes no line.
  if (!result)
    auth_log_outcome(*this, "check_consent", &result.error());
  else if (*result)
    auth_log_outcome(*this, "check_consent", nullptr);
  return result;
}

// Tries the cache without the lock first, so the common case does not wait for a renewal in
// progress. `force` skips that first look.
std::expected<std::string, AuthError> AuthState::access_token(bool force) {
  // Taken before the lock, so that the limit a forced call gives cached_token is the moment of the
  // call and not the end of its wait.
  const auto start = Clock::now();
  if (!force)
    if (auto t = cached_token(std::nullopt)) return *t;
  std::lock_guard serial(refresh_lock);
  // Looks again, because another thread may have renewed the token while this one waited for the
  // lock. Without it, waiting callers would send one request after another.
  if (auto t = cached_token(force ? std::optional(start) : std::nullopt)) return *t;
  const AuthConfig stored = config();
  auto a = account();
  if (!a) return err(AuthErrorKind::kInteractionRequired, tr("Nicht angemeldet", "Not signed in"));
  auto rt = load_refresh_token(*this, stored, *a);
  if (!rt) return err(AuthErrorKind::kInteractionRequired, tr("Kein Refresh-Token", "No refresh token"));
  const AuthConfig adjusted = for_account(stored, *a);
  // Asks for the account's own scopes, not the full list, so a routine renewal does not fail over
  // permissions that were never granted.
  auto r = refresh_access_token(adjusted, *rt, a->scopes);
  if (!r && is_approval_kind(r.error())) {
    auth_log(data_dir_, "token",
             fmt::format("Berechtigungen nicht mehr erteilt ({}) – frage an, was noch erteilt ist (.default)",
                         auth_error_text(r.error())));
    r = refresh_access_token(adjusted, *rt, {default_scope()});
  }
  if (!r) {
    auth_log(data_dir_, "token", "Erneuern gescheitert: " + auth_error_text(r.error()));
    // The cache is emptied only when the sign-in or its permissions are no longer accepted. After
    // a network failure the cached token stays.
    if (r.error().kind == AuthErrorKind::kInteractionRequired || is_approval_kind(r.error()))
      clear_token_cache();
    return std::unexpected(r.error());
  }
  Account updated = merge_token_response(*a, *r, granted_scopes(r->scope.value_or("")));
  if (auto lost = missing_from(a->scopes, updated.scopes); !lost.empty())
    auth_log(data_dir_, "token", "zurückgenommen: " + join(lost, ", "));
  // Saving comes before the token is handed out, because the answer may carry a new refresh token;
  // if it cannot be stored, the caller gets the error instead of the access token.
  if (auto saved = save_account(stored, *r, updated); !saved) return std::unexpected(saved.error());
  return r->access_token;
}

// Finds out whether permissions were added or withdrawn since the last answer. An empty optional
// means that nobody is signed in, or that a waiting sign-in still lacks approval.
std::expected<std::optional<Account>, AuthError> AuthState::refresh_scopes() {
  const AuthConfig stored = config();
  auto a = account();
  auto result = [&]() -> std::expected<std::optional<Account>, AuthError> {
    if (!a) {
      if (read_pending_sign_in(*this)) return check_consent();
      return std::optional<Account>();
    }
    // Either sign of a personal account is enough, since the configured tenant can be a general
    // one while the account's own tenant is the consumer one. The account is returned unchanged
    // and no request is sent.
    if (a->tenant_id == kConsumerTenantId || personal_tenant(stored.tenant_id)) {
      auth_log(data_dir_, "refresh_scopes", "persönliches Konto – keine IT-Freigabe nötig");
      return std::optional<Account>(*a);
    }
    auto rt = load_refresh_token(*this, stored, *a);
    if (!rt) return err(AuthErrorKind::kInteractionRequired, tr("Kein Refresh-Token", "No refresh token"));
    const auto old_scopes = a->scopes;
    auto r = refresh_with_scope_fallback(*this, "refresh_scopes", for_account(stored, *a), *rt);
    if (!r) {
      // Approval errors do not empty the cache here, unlike in access_token.
      if (r.error().kind == AuthErrorKind::kInteractionRequired) clear_token_cache();
      return std::unexpected(r.error());
    }
    Account updated = merge_token_response(*a, *r, granted_scopes(r->scope.value_or("")));
    // Comparing in both directions separates the two changes: going from 19 to all 23 scopes lists
    // the four admin ones as new and nothing as withdrawn.
    auto added = missing_from(updated.scopes, old_scopes),
         withdrawn = missing_from(old_scopes, updated.scopes);
    auth_log(data_dir_, "refresh_scopes",
             fmt::format("{} → {} Berechtigungen{}{}", old_scopes.size(), updated.scopes.size(),
                         added.empty() ? "" : ", neu: " + join(added, ", "),
                         withdrawn.empty() ? "" : ", zurückgenommen: " + join(withdrawn, ", ")));
    if (auto saved = save_account(stored, *r, updated); !saved) return std::unexpected(saved.error());
    return std::optional<Account>(std::move(updated));
  }();
  auth_log_outcome(*this, "refresh_scopes", result ? nullptr : &result.error());
  return result;
}

// Opens the approval page and waits for its answer. A refusal arrives as a result with `ok` false
// and a text in `error`; AuthError is kept for a flow that did not complete, so callers must check
// both.
std::expected<AdminConsentResult, AuthError> AuthState::admin_consent(std::optional<std::string> tenant,
                                                                      const StartReceiver& start,
                                                                      const OpenAddress& open) {
  const AuthConfig c = config();
  // Raising the counter makes the stop condition of an older waiting flow true. This flow keeps
  // its own number and stops in the same way when a later one starts.
  const uint64_t generation = ++flow_generation;
  auto receiver = start();
  if (!receiver) return std::unexpected(receiver.error());
  const std::string st = random_urlsafe(16);
  if (auto e = open(admin_consent_url_for(c, tenant, (*receiver)->redirect_uri(), st)))
    return std::unexpected(other_error(*e));
  auto q = (*receiver)->wait(kBrowserLimit, [this, generation] { return flow_generation != generation; });
  if (!q) return std::unexpected(q.error());
  // Checked before other parameters are read, so an answer belonging to another request can
  // neither report approval nor show its error text.
  auto got = q->find("state");
  if (got == q->end() || got->second != st)
    return err(AuthErrorKind::kOther, tr("Antwort gehört nicht zu dieser Zustimmung (state)",
                                         "Response doesn't belong to this consent (state)"));
  AdminConsentResult r;
  auto ac = q->find("admin_consent");
  // A missing parameter counts as no approval; "True" and "true" both count as approval.
  r.ok = ac != q->end() && lower(ac->second) == "true";
  // The description is preferred because it says more than the bare error code.
  if (auto d = q->find("error_description"); d != q->end())
    r.error = d->second;
  else if (auto e = q->find("error"); e != q->end())
    r.error = e->second;
  if (auto t = q->find("tenant"); t != q->end()) r.tenant = t->second;
  return r;
}

bool is_personal_mail_domain(std::string_view email) {
  static constexpr std::string_view kProviders[] = {
      "msn",      "gmx",      "web",        "aol",        "me",         "live",
      "gmail",    "yahoo",    "icloud",     "proton",     "outlook",    "hotmail",
      "passport", "t-online", "googlemail", "protonmail", "windowslive"};
  auto at = email.rfind('@');
  std::string domain = lower(at == std::string_view::npos ? email : email.substr(at + 1));
  std::string label = domain.substr(0, domain.find('.'));
  for (auto p : kProviders)
    if (label == p) return true;
  return false;
}

// Finds the tenant ID behind a work address by reading the issuer from the tenant's public OpenID
// configuration. Personal providers are sorted out before a request is sent, and a failure at any
// step gives nullopt, without telling the reasons apart.
std::optional<std::string> tenant_of(const AuthState& s, std::string_view email) {
  if (is_personal_mail_domain(email)) return std::nullopt;
  auto b = email.find_first_not_of(" \t\r\n\v\f");
  auto e = email.find_last_not_of(" \t\r\n\v\f");
  // Text made up only of blanks has no first character to start from and becomes an empty view,
  // which then fails the test for a dot.
  std::string_view trimmed = b == std::string_view::npos ? std::string_view() : email.substr(b, e - b + 1);
  auto at = trimmed.rfind('@');
  std::string domain = lower(at == std::string_view::npos ? trimmed : trimmed.substr(at + 1));
  // The domain becomes part of a URL path. Allowing only these characters keeps a "/", "?" or "%"
  // in the address from changing which document is requested.
  if (domain.find('.') == std::string::npos ||
      domain.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.") != std::string::npos)
    return std::nullopt;
  auto r = http::send(
      http::Request{.url = authority(s.config(), domain) + "/v2.0/.well-known/openid-configuration",
                    .timeout = kTokenLimit});
  if (!r || r->status != 200) return std::nullopt;
  auto v = json::parse(r->body);
  if (!v || !v->is_object()) return std::nullopt;
  auto it = v->find("issuer");
  if (it == v->end() || !it->is_string()) return std::nullopt;
  std::string issuer = trim_trailing_slashes(it->get<std::string>());
  while (issuer.ends_with("/v2.0")) issuer.resize(issuer.size() - 5);
  // Once "/v2.0" is cut off, the tenant is the last path segment. An issuer without a slash is
  // taken whole and left to the GUID test.
  std::string segment = issuer.substr(issuer.rfind('/') == std::string::npos ? 0 : issuer.rfind('/') + 1);
  // The consumer tenant has a valid GUID as well, but no organisation stands behind it.
  if (!is_guid(segment) || segment == kConsumerTenantId) return std::nullopt;
  return segment;
}

// Only builds a link, for instance to pass on to an administrator; unlike admin_consent it starts
// no receiver and waits for no answer. The redirect therefore comes from the configuration: the
// approval page for the built-in client ID, otherwise localhost, with the port if one is set and
// not 0.
std::string admin_consent_url(const AuthState& s, const std::optional<std::string>& tenant) {
  const AuthConfig c = s.config();
  std::string redirect;
  if (lower(c.client_id) == lower(kBuiltInClientId))
    redirect = kApprovalPage;
  else if (c.redirect_port && *c.redirect_port != 0)
    redirect = fmt::format("http://localhost:{}", *c.redirect_port);
  else
    redirect = "http://localhost";
  return admin_consent_url_for(c, tenant, redirect, random_urlsafe(8));
}

std::optional<std::string> account_hint() { return std::nullopt; }

}  // namespace tolvenar::auth
