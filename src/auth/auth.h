// The Microsoft 365 sign-in: the one shared AuthState (configuration, signed-in account, access
// token cache, browser-flow counter), the account files and token-store keys, the interactive
// sign-in with its step-down and pending approval, access tokens and scope refresh, the account
// switch, sign-out and configuration change, tenant discovery and administrator consent. Uses
// the base layer, the file operations' atomic write, the log helpers and the platform's HTTP
// client and credential store. Thread-safe: each field has its own lock, held only for copies.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/config.h"
#include "auth/oauth.h"
#include "auth/records.h"
#include "auth/store.h"

namespace tolvenar::auth {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kConsumerTenantId = "9188040d-6c67-4c5b-b112-36a304b66dad";
const std::vector<std::string>& sign_in_scopes();   // 1
const std::vector<std::string>& personal_scopes();  // 9
const std::vector<std::string>& work_scopes();      // 10
const std::vector<std::string>& admin_scopes();     // 4
std::vector<std::string> full_scopes();             // 23: personal, work, admin
std::vector<std::string> scopes_without_admin();    // 19
std::string default_scope();                        // the resource's ".default"

struct CachedToken {
  std::string access_token;
  Clock::time_point valid_until, obtained_at;
};

class AuthState {
 public:
  // Reads "graph-account.json" and the configuration; never fails.
  static std::shared_ptr<AuthState> load(std::filesystem::path data_dir, std::unique_ptr<TokenStore> store,
                                         EnvFn env = process_env);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  TokenStore& token_store() { return *store_; }
  const EnvFn& env() const { return env_; }
  AuthConfig config() const;
  std::optional<Account> account() const;
  void set_account(std::optional<Account> a);
  void clear_token_cache();
  std::optional<std::string> cached_token(std::optional<Clock::time_point> not_before) const;

  std::expected<void, AuthError> save_account(const AuthConfig& c, const TokenResponse& t, const Account& a);
  std::expected<Account, AuthError> finish_sign_in(const AuthConfig& c, const TokenResponse& final_response,
                                                   const TokenResponse& earlier, Account a);

  std::expected<Account, AuthError> login(std::optional<std::string> hint, const StartReceiver& start,
                                          const OpenAddress& open);
  std::expected<Account, AuthError> consent_self(std::optional<std::string> hint, const StartReceiver& start,
                                                 const OpenAddress& open);
  // An account when the approval came, none while it is still missing.
  std::expected<std::optional<Account>, AuthError> check_consent();
  std::expected<std::string, AuthError> access_token(bool force);
  std::expected<std::optional<Account>, AuthError> refresh_scopes();
  std::expected<AdminConsentResult, AuthError> admin_consent(std::optional<std::string> tenant,
                                                             const StartReceiver& start,
                                                             const OpenAddress& open);

  std::optional<Account> decide_switch(bool keep_new);
  void logout();
  // Read, patch and write of the file run under one lock, so two changes cannot lose each other.
  Res<AuthConfig> set_config(const ConfigPatch& patch);

  std::atomic<uint64_t> flow_generation{0};
  std::mutex refresh_lock;

 private:
  AuthState(std::filesystem::path data_dir, std::unique_ptr<TokenStore> store, EnvFn env);

  const std::filesystem::path data_dir_;
  const std::unique_ptr<TokenStore> store_;
  const EnvFn env_;
  mutable std::mutex config_mu_, account_mu_, cache_mu_;
  std::mutex set_config_mu_;
  AuthConfig config_;                 // guarded by config_mu_
  std::optional<Account> account_;    // guarded by account_mu_
  std::optional<CachedToken> cache_;  // guarded by cache_mu_
};

inline constexpr std::string_view kAccountFile = "graph-account.json";
inline constexpr std::string_view kPreviousFile = "graph-account-previous.json";
inline constexpr std::string_view kPendingFile = "graph-pending.json";

std::string refresh_token_key(const AuthConfig& c, const Account& a);
std::string older_key(const AuthConfig& c);
std::string pending_key(const AuthConfig& c);
AuthConfig for_account(const AuthConfig& c, const Account& a);
std::optional<std::string> load_refresh_token(AuthState& s, const AuthConfig& c, const Account& a);
std::optional<Account> read_account_file(const std::filesystem::path& file);
std::optional<Account> read_pending_sign_in(const AuthState& s);
void discard_pending_sign_in(AuthState& s, const AuthConfig& c);
Account merge_token_response(Account old, const TokenResponse& t, std::vector<std::string> scopes);

std::expected<TokenResponse, AuthError> refresh_with_scope_fallback(AuthState& s, std::string_view op,
                                                                    const AuthConfig& c,
                                                                    const std::string& refresh_token);
void auth_log_outcome(const AuthState& s, std::string_view op, const AuthError* error);

bool is_personal_mail_domain(std::string_view email);
std::optional<std::string> tenant_of(const AuthState& s, std::string_view email);
// The address only; nothing is opened.
std::string admin_consent_url(const AuthState& s, const std::optional<std::string>& tenant);
inline constexpr std::string_view kApprovalPage = "https://doraduza.tolvenar.app/freigabe";
// This platform has no source of the user's work address: always none, nothing is run.
std::optional<std::string> account_hint();

}  // namespace tolvenar::auth
