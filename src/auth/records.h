// JSON forms of the sign-in records: the account, the sign-in configuration, its patch and view,
// and the token endpoint's answer.
#pragma once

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

}  // namespace tolvenar::auth
