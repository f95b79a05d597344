// The sign-in records: the account with its file and front-end forms, the sign-in configuration,
// its patch and view, the token endpoint's answer, the sign-in error with its display prefixes,
// the reading of an ID token and the granted scopes of an answer. Pure values; thread-compatible.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "skarnel/common/json.h"

namespace tolvenar::auth {

namespace json = skarnel::json;

struct Account {
  std::string name, email, tenant_id, user_id;
  std::vector<std::string> scopes;
  std::optional<std::vector<std::string>> directory_roles;
};
json::Result<Account> read_account(const json::Json& v);
void write_json(json::Writer& w, const Account& v);

struct AuthConfig {
  std::string client_id, tenant_id, authority_host, graph_base_url;
  std::optional<uint16_t> redirect_port;
  std::string mobile_redirect_uri = "msauth.app.tolvenar.doraduza://auth";
};
json::Result<AuthConfig> read_auth_config(const json::Json& v);
void write_json(json::Writer& w, const AuthConfig& v);

struct ConfigPatch {
  std::optional<std::string> client_id, tenant_id, authority_host, graph_base_url;
  std::optional<uint16_t> redirect_port;
};
json::Result<ConfigPatch> read_config_patch(const json::Json& v);

struct AuthConfigView {
  std::string client_id, tenant_id, authority_host, graph_base_url;
  std::optional<uint16_t> redirect_port;
  bool persistent = false, mock = false, built_in = false;
};
void write_json(json::Writer& w, const AuthConfigView& v);

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token, id_token;
  std::optional<uint64_t> expires_in;
  std::optional<std::string> scope;
};
json::Result<TokenResponse> read_token_response(const json::Json& v);

// The account from the text of an account file or answer; none for anything but a valid Account.
std::optional<Account> parse_account(std::string_view text);
// The file form: pretty JSON, two blanks, no line break at the end.
std::string account_file_text(const Account& a);
// Same tenant id and user id, ASCII case-insensitively.
bool same_identity(const Account& a, const Account& b);

enum class AuthErrorKind {
  kInteractionRequired,
  kAdminConsentRequired,
  kConsentDeclined,
  kCancelled,
  kOther
};

struct AuthError {
  AuthErrorKind kind = AuthErrorKind::kOther;
  std::string message;
};
inline AuthError other_error(std::string message) { return {AuthErrorKind::kOther, std::move(message)}; }
// The display text: the kind's prefix ("interaction_required: " …) and the message.
std::string auth_error_text(const AuthError& e);
// AdminConsentRequired or ConsentDeclined: the kinds the step-down and the pending logic react to.
bool is_approval_kind(const AuthError& e);

// The public address of the Graph resource with its trailing "/".
inline constexpr std::string_view kGraphResource = "https://graph.microsoft.com/";

// The short scope names of a token answer's scope text, OpenID scopes dropped.
std::vector<std::string> granted_scopes(std::string_view scope);
// The account carried by the answer's ID token (its signature is not examined).
std::expected<Account, AuthError> decode_id_token(const TokenResponse& t);

struct AdminConsentResult {
  bool ok = false;
  std::optional<std::string> error, tenant;
};
void write_json(json::Writer& w, const AdminConsentResult& v);

}  // namespace tolvenar::auth
