#include "auth/records.h"

namespace tolvenar::auth {

namespace {

const auto kOptPort = json::optional_of(json::read_int<uint16_t>);

void write_list(json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.value(s);
  w.end_array();
}

}  // namespace

json::Result<Account> read_account(const json::Json& v) {
  Account a;
  json::RecordReader r(v, "struct Account", 6);
  r.required("name", a.name, json::read_string);
  r.required("email", a.email, json::read_string);
  r.required("tenantId", a.tenant_id, json::read_string);
  r.required("userId", a.user_id, json::read_string);
  r.required("scopes", a.scopes, json::read_string_list);
  r.optional("directoryRoles", a.directory_roles, json::optional_of(json::read_string_list), true);
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return a;
}

void write_json(json::Writer& w, const Account& v) {
  w.begin_object().field("name", v.name).field("email", v.email).field("tenantId", v.tenant_id);
  w.field("userId", v.user_id).key("scopes");
  write_list(w, v.scopes);
  if (v.directory_roles) {
    w.key("directoryRoles");
    write_list(w, *v.directory_roles);
  }
  w.end_object();
}

json::Result<AuthConfig> read_auth_config(const json::Json& v) {
  AuthConfig c;
  json::RecordReader r(v, "struct AuthConfig", 6);
  r.required("clientId", c.client_id, json::read_string);
  r.required("tenantId", c.tenant_id, json::read_string);
  r.required("authorityHost", c.authority_host, json::read_string);
  r.required("graphBaseUrl", c.graph_base_url, json::read_string);
  r.optional("redirectPort", c.redirect_port, kOptPort, true);
  r.optional("mobileRedirectUri", c.mobile_redirect_uri, json::read_string);
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return c;
}

void write_json(json::Writer& w, const AuthConfig& v) {
  w.begin_object().field("clientId", v.client_id).field("tenantId", v.tenant_id);
  w.field("authorityHost", v.authority_host).field("graphBaseUrl", v.graph_base_url);
  if (v.redirect_port) w.field("redirectPort", static_cast<uint64_t>(*v.redirect_port));
  w.field("mobileRedirectUri", v.mobile_redirect_uri).end_object();
}

json::Result<ConfigPatch> read_config_patch(const json::Json& v) {
  ConfigPatch p;
  json::RecordReader r(v, "struct ConfigPatch", 5);
  r.optional_absent("clientId", p.client_id, json::read_string);
  r.optional_absent("tenantId", p.tenant_id, json::read_string);
  r.optional_absent("authorityHost", p.authority_host, json::read_string);
  r.optional_absent("graphBaseUrl", p.graph_base_url, json::read_string);
  r.optional_absent("redirectPort", p.redirect_port, json::read_int<uint16_t>);
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return p;
}

void write_json(json::Writer& w, const AuthConfigView& v) {
  w.begin_object().field("clientId", v.client_id).field("tenantId", v.tenant_id);
  w.field("authorityHost", v.authority_host).field("graphBaseUrl", v.graph_base_url);
  if (v.redirect_port) w.field("redirectPort", static_cast<uint64_t>(*v.redirect_port));
  w.field("persistent", v.persistent).field("mock", v.mock).field("builtIn", v.built_in).end_object();
}

json::Result<TokenResponse> read_token_response(const json::Json& v) {
  TokenResponse t;
  json::RecordReader r(v, "struct TokenResponse", 5);
  r.required("access_token", t.access_token, json::read_string);
  r.optional_absent("refresh_token", t.refresh_token, json::read_string);
  r.optional_absent("id_token", t.id_token, json::read_string);
  r.optional_absent("expires_in", t.expires_in, json::read_int<uint64_t>);
  r.optional_absent("scope", t.scope, json::read_string);
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return t;
}

}  // namespace tolvenar::auth
