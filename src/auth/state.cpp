/*
 * Keeps the signed-in account, the configuration and a short-lived access token in memory, in step
 * with account files in the data directory and refresh tokens in the token store. A finished
 * sign-in is saved to the store, then to the files, then to memory; logout and the switch decision
 * undo that across the same places. Account, configuration and token cache have a mutex of their
 * own, and readers get copies. Store entries are found by keys built from the configuration, so
 * entries must be removed while the configuration they were saved under is still in force.
 */
#include <fstream>
#include <sstream>

#include "auth/auth.h"
#include "auth/log.h"
#include "fsops/atomic.h"

namespace tolvenar::auth {

namespace fs = std::filesystem;

namespace {

// Changes ASCII letters only and ignores the locale, so a key comes out the same on any system.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

// Written whole through a temporary file, so a crash or a second writer never leaves a torn file.
void write_account_file(const fs::path& file, const Account& a) {
  (void)fsops::write_atomic(file, account_file_text(a));
}

// Uses the error_code form so that a failure does not throw; a file that is already gone is fine.
void remove_file(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

}  // namespace

AuthState::AuthState(fs::path data_dir, std::unique_ptr<TokenStore> store, EnvFn env)
    : data_dir_(std::move(data_dir)), store_(std::move(store)), env_(std::move(env)) {}

std::shared_ptr<AuthState> AuthState::load(fs::path data_dir, std::unique_ptr<TokenStore> store, EnvFn env) {
  std::shared_ptr<AuthState> s(new AuthState(std::move(data_dir), std::move(store), std::move(env)));
  // No locks are needed here, as no other thread can know the object yet. The path comes from the
  // member because the parameter has been moved from.
  s->account_ = read_account_file(s->data_dir_ / kAccountFile);
  s->config_ = load_config(s->data_dir_, s->env_);
  return s;
}

AuthConfig AuthState::config() const {
  std::lock_guard lock(config_mu_);
  return config_;
}

std::optional<Account> AuthState::account() const {
  std::lock_guard lock(account_mu_);
  return account_;
}

void AuthState::set_account(std::optional<Account> a) {
  std::lock_guard lock(account_mu_);
  account_ = std::move(a);
}

void AuthState::clear_token_cache() {
  std::lock_guard lock(cache_mu_);
  cache_.reset();
}

// With `not_before` the token must have been obtained strictly later; one obtained at that very
// moment does not count. This lets a caller refuse a token it already held at that time.
std::optional<std::string> AuthState::cached_token(std::optional<Clock::time_point> not_before) const {
  std::lock_guard lock(cache_mu_);
  if (!cache_ || Clock::now() >= cache_->valid_until) return std::nullopt;
  if (not_before && !(cache_->obtained_at > *not_before)) return std::nullopt;
  return cache_->access_token;
}

std::optional<Account> read_account_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return parse_account(ss.str());
}

// Takes the tenant from the account, not from the configuration, which may just say `common`.
// Lower-casing makes `ABC` and `abc` the same entry.
std::string refresh_token_key(const AuthConfig& c, const Account& a) {
  return fmt::format("refresh:{}:{}:{}:{}", c.client_id, c.authority_host, ascii_lower(a.tenant_id),
                     ascii_lower(a.user_id));
}
std::string older_key(const AuthConfig& c) {
  return fmt::format("refresh:{}:{}", c.client_id, c.authority_host);
}
std::string pending_key(const AuthConfig& c) {
  return fmt::format("pending:{}:{}", c.client_id, c.authority_host);
}

// `common` names no particular tenant, so the account's own takes its place; a configured tenant
// is kept.
AuthConfig for_account(const AuthConfig& c, const Account& a) {
  AuthConfig out = c;
  if (out.tenant_id == "common") out.tenant_id = a.tenant_id;
  return out;
}

// Looks under the account's key first, then moves a token found under the older key. set gives an
// error text on failure, so the old entry is removed only after the copy has succeeded; otherwise
// the token is still returned and the next call tries the move again.
std::optional<std::string> load_refresh_token(AuthState& s, const AuthConfig& c, const Account& a) {
  const std::string key = refresh_token_key(c, a);
  if (auto v = s.token_store().get(key)) return v;
  auto old = s.token_store().get(older_key(c));
  if (!old) return std::nullopt;
  if (!s.token_store().set(key, *old)) s.token_store().remove(older_key(c));
  return old;
}

std::optional<Account> read_pending_sign_in(const AuthState& s) {
  return read_account_file(s.data_dir() / kPendingFile);
}

void discard_pending_sign_in(AuthState& s, const AuthConfig& c) {
  s.token_store().remove(pending_key(c));
  remove_file(s.data_dir() / kPendingFile);
}

std::expected<void, AuthError> AuthState::save_account(const AuthConfig& c, const TokenResponse& t,
                                                       const Account& a) {
  // Done first, so a store failure returns before the files, the account or the cache have
  // changed.
  if (t.refresh_token)
    if (auto e = store_->set(refresh_token_key(c, a), *t.refresh_token))
      return std::unexpected(other_error(trf("Schlüsselbund: {}", "Keychain: {}", *e)));
  std::error_code ec;
  fs::create_directories(data_dir_, ec);
  // Remembers the former account for decide_switch, but only when a different identity signs in.
  // Signing in again as the same one leaves that file alone.
  if (auto before = account(); before && !same_identity(*before, a))
    write_account_file(data_dir_ / kPreviousFile, *before);
  write_account_file(data_dir_ / kAccountFile, a);
  set_account(a);
  const auto now = Clock::now();
  // The token counts as expired 300 seconds early: 3600 becomes 3300, and 200 becomes 0, which
  // cached_token treats as expired at once. Without a stated lifetime 3300 is used.
  const int64_t lifetime =
      t.expires_in ? std::max<int64_t>(0, int64_t(std::min<uint64_t>(*t.expires_in, 1ull << 40)) - 300)
                   : 3300;
  std::lock_guard lock(cache_mu_);
  cache_ = CachedToken{t.access_token, now + std::chrono::seconds(lifetime), now};
  return {};
}

std::expected<Account, AuthError> AuthState::finish_sign_in(const AuthConfig& c,
                                                            const TokenResponse& final_response,
                                                            const TokenResponse& earlier, Account a) {
  a.scopes = final_response.scope ? granted_scopes(*final_response.scope) : std::vector<std::string>{};
  TokenResponse store_this;
  store_this.access_token = final_response.access_token;
  store_this.expires_in = final_response.expires_in;
  // The last response may lack a refresh token; the one from the earlier step is then kept.
  store_this.refresh_token =
      final_response.refresh_token ? final_response.refresh_token : earlier.refresh_token;
  store_this.scope = final_response.scope;
  discard_pending_sign_in(*this, c);
  if (auto r = save_account(c, store_this, a); !r) return std::unexpected(r.error());
  return a;
}

// Updates an account after a token response without losing what it knew: empty scopes, names and
// addresses do not overwrite, and an id token that belongs to another identity is ignored.
Account merge_token_response(Account old, const TokenResponse& t, std::vector<std::string> scopes) {
  if (!scopes.empty()) old.scopes = std::move(scopes);
  if (t.id_token) {
    if (auto d = decode_id_token(t); d && same_identity(*d, old)) {
      if (!d->name.empty()) old.name = d->name;
      if (!d->email.empty()) old.email = d->email;
      if (d->directory_roles) old.directory_roles = d->directory_roles;
    }
  }
  return old;
}

// Settles a change of account. The previous-account file is read and then removed in either case,
// so the question can be answered once. Keeping the new account drops the former one's refresh
// token; going back drops the new one's token, any pending sign-in and the cached access token.
std::optional<Account> AuthState::decide_switch(bool keep_new) {
  const AuthConfig c = config();
  auto former = read_account_file(data_dir_ / kPreviousFile);
  remove_file(data_dir_ / kPreviousFile);
  if (keep_new) {
    if (former) store_->remove(refresh_token_key(c, *former));
    auth_log(data_dir_, "switch", "neues Konto bleibt angemeldet");
    return account();
  }
  if (auto now = account()) store_->remove(refresh_token_key(c, *now));
  discard_pending_sign_in(*this, c);
  clear_token_cache();
  std::optional<Account> restored;
  // The former account comes back only if its refresh token is still stored; otherwise the result
  // is signed out.
  if (former && store_->get(refresh_token_key(c, *former))) {
    write_account_file(data_dir_ / kAccountFile, *former);
    auth_log(data_dir_, "switch", "bisheriges Konto wieder angemeldet");
    restored = former;
  } else {
    remove_file(data_dir_ / kAccountFile);
    auth_log(data_dir_, "switch", "bisheriges Konto ohne Refresh-Token – neu anmelden");
  }
  set_account(restored);
  return restored;
}

void AuthState::logout() {
  auth_log(data_dir_, "logout", "abgemeldet");
  const AuthConfig c = config();
  if (auto a = account()) store_->remove(refresh_token_key(c, *a));
  store_->remove(older_key(c));
  // The former account of an undecided switch has a token in the store too, and its file is needed
  // to build the key, so the file goes afterwards.
  if (auto former = read_account_file(data_dir_ / kPreviousFile))
    store_->remove(refresh_token_key(c, *former));
  remove_file(data_dir_ / kPreviousFile);
  discard_pending_sign_in(*this, c);
  remove_file(data_dir_ / kAccountFile);
  set_account(std::nullopt);
  clear_token_cache();
}

Res<AuthConfig> AuthState::set_config(const ConfigPatch& patch) {
  // Held for the whole change so that two patches cannot interleave. config and logout take other
  // mutexes while this one is held, so they must not take it themselves.
  std::lock_guard serial(set_config_mu_);
  const AuthConfig old = config();
  auto saved = load_and_patch(data_dir_, patch);
  if (!saved) return fail(saved.error());
  // Read back with the environment instead of applying the patch in memory, so the result is what
  // a fresh load would give.
  AuthConfig next = load_config(data_dir_, env_);
  // The sign-in belongs to these three values; a change to the redirect port alone keeps it.
  // logout must run before `config_` is replaced, because it builds the store keys from the
  // current configuration and would miss the old entries under the new one.
  if (next.client_id != old.client_id || next.tenant_id != old.tenant_id ||
      next.authority_host != old.authority_host)
    logout();
  {
    std::lock_guard lock(config_mu_);
    config_ = next;
  }
  return next;
}

}  // namespace tolvenar::auth
