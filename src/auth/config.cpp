/*
 * Builds the sign-in configuration in layers and writes changes to it back to disk. Reading starts
 * from the stored file or the defaults, lets the environment override single fields, and checks
 * both addresses last, whichever layer they came from. Patching starts from the stored layer
 * alone, so values from the environment do not end up in the file. Both paths share one address
 * rule but differ on failure: loading falls back to the default address, patching refuses the
 * whole change.
 */
#include "auth/config.h"

#include <fstream>
#include <sstream>

#include "applog/applog.h"
#include "fsops/atomic.h"

namespace tolvenar::auth {

namespace fs = std::filesystem;

// The values are positional, so their order has to follow the field order of AuthConfig; the
// nullopt is the redirect port.
AuthConfig default_config() {
  return AuthConfig{std::string(kBuiltInClientId),     "common",     std::string(kDefaultAuthorityHost),
                    std::string(kDefaultGraphBaseUrl), std::nullopt, "msauth.app.tolvenar.doraduza://auth"};
}

namespace {

// An empty file gives an empty string, not none: copying nothing sets the fail bit of ss, while
// the check below looks at in.
std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

// Strips one leading white space per round and gives up at the first other character; an empty
// string counts as blank.
bool is_blank(std::string_view s) {
  // Every Unicode white space that occurs in practice; anything else makes the id non-blank.
  static constexpr std::string_view kSpaces[] = {" ",
                                                 "\t",
                                                 "\n",
                                                 "\v",
                                                 "\f",
                                                 "\r",
                                                 "\xC2\x85",
                                                 "\xC2\xA0",
                                                 "\xE1\x9A\x80",
                                                 "\xE2\x80\xA8",
                                                 "\xE2\x80\xA9",
                                                 "\xE2\x80\xAF",
                                                 "\xE2\x81\x9F",
                                                 "\xE3\x80\x80"};
  while (!s.empty()) {
    bool hit = false;
    for (auto sp : kSpaces)
      if (s.starts_with(sp)) {
        s.remove_prefix(sp.size());
        hit = true;
        break;
      }
    // U+2000 to U+200A differ only in their third byte, 0x80 to 0x8A, so one range check covers
    // them.
    if (!hit && s.size() >= 3 && (unsigned char)s[0] == 0xE2 && (unsigned char)s[1] == 0x80 &&
        (unsigned char)s[2] >= 0x80 && (unsigned char)s[2] <= 0x8A) {
      s.remove_prefix(3);
      hit = true;
    }
    if (!hit) return false;
  }
  return true;
}

// Strips ASCII white space only; a no-break space stays and then fails the GUID or tenant check in
// validate.
std::string trim_ws(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

bool address_allowed(std::string_view s) { return s.starts_with("https://") || is_loopback_http_url(s); }

}  // namespace

std::string trim_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// All or nothing: one unusable field discards the whole file, so stored and default values are
// never mixed.
AuthConfig stored_config(const fs::path& data_dir) {
  auto text = read_file(data_dir / kConfigFile);
  if (!text) return default_config();
  auto v = json::parse_strict(*text);
  if (!v) return default_config();
  auto c = read_auth_config(*v);
  if (!c) return default_config();
  return std::move(*c);
}

AuthConfig load_config(const fs::path& data_dir, const EnvFn& env) {
  AuthConfig c = stored_config(data_dir);
  // Runs before the environment is read, so an empty TOLVENAR_GRAPH_CLIENT_ID stays empty instead
  // of turning into the built-in id.
  if (is_blank(c.client_id)) c.client_id = kBuiltInClientId;
  auto var = [&](const char* name) -> std::optional<std::string> {
    auto v = env(name);
    // A value that is not UTF-8 counts as unset, and the earlier layer stands.
    if (v && !json::is_utf8(*v)) return std::nullopt;
    return v;
  };
  if (auto v = var("TOLVENAR_GRAPH_CLIENT_ID")) c.client_id = *v;
  if (auto v = var("TOLVENAR_GRAPH_TENANT_ID")) c.tenant_id = *v;
  if (auto v = var("TOLVENAR_GRAPH_AUTHORITY_HOST")) c.authority_host = *v;
  if (auto v = var("TOLVENAR_GRAPH_BASE_URL")) c.graph_base_url = *v;
  if (auto v = var("TOLVENAR_GRAPH_REDIRECT_PORT"))
    if (auto p = parse_port(*v)) c.redirect_port = p;
  if (auto v = var("TOLVENAR_GRAPH_MOCK")) {
    std::string base = trim_trailing_slashes(*v);
    c.authority_host = base;
    c.graph_base_url = base + "/v1.0";
    if (c.client_id.empty()) c.client_id = kMockClientId;
  }
  if (!address_allowed(c.authority_host)) {
    applog::log_line("warn", fmt::format("[auth] Anmeldeadresse ohne https verworfen: {}", c.authority_host));
    c.authority_host = kDefaultAuthorityHost;
  }
  if (!address_allowed(c.graph_base_url)) {
    applog::log_line("warn", fmt::format("[auth] Graph-Adresse ohne https verworfen: {}", c.graph_base_url));
    c.graph_base_url = kDefaultGraphBaseUrl;
  }
  return c;
}

// Takes no lock between reading and writing, so callers must not run two patches at once. A field
// missing from the patch keeps its stored value.
Res<AuthConfig> load_and_patch(const fs::path& data_dir, const ConfigPatch& patch) {
  AuthConfig c = stored_config(data_dir);
  if (patch.client_id) c.client_id = trim_ws(*patch.client_id);
  if (patch.tenant_id) c.tenant_id = trim_ws(*patch.tenant_id);
  if (patch.authority_host) c.authority_host = trim_trailing_slashes(trim_ws(*patch.authority_host));
  if (patch.graph_base_url) c.graph_base_url = trim_trailing_slashes(trim_ws(*patch.graph_base_url));
  if (patch.redirect_port) c.redirect_port = patch.redirect_port;
  // Checks the merged result, so a bad stored field also blocks a patch of another field; nothing
  // has been written yet.
  if (auto broken = validate(c)) return fail(*broken);
  if (auto w = fsops::write_atomic(data_dir / kConfigFile, json::to_text(c, true)); !w)
    return fail(w.error());
  return c;
}

std::optional<std::string> validate(const AuthConfig& c) {
  // An empty client id is allowed, since load_config replaces it with the built-in one.
  if (!c.client_id.empty() && !is_guid(c.client_id))
    return tr("Client-ID muss eine GUID sein", "Client ID must be a GUID");
  const std::string& t = c.tenant_id;
  bool domain = t.find('.') != std::string::npos &&
                t.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
                    std::string::npos;
  if (!domain && !is_guid(t) && t != "organizations" && t != "consumers" && t != "common")
    return tr("Mandant: GUID, Domain, „organizations“, „consumers“ oder „common“",
              "Tenant: GUID, domain, “organizations”, “consumers” or “common”");
  for (const std::string* a : {&c.authority_host, &c.graph_base_url})
    if (!address_allowed(*a)) return tr("Adresse muss https sein: ", "Address must be https: ") + *a;
  return std::nullopt;
}

AuthConfigView view(const AuthConfig& c, bool persistent) {
  return AuthConfigView{c.client_id,
                        c.tenant_id,
                        c.authority_host,
                        c.graph_base_url,
                        c.redirect_port,
                        persistent,
                        is_loopback_http_url(c.authority_host),
                        c.client_id == kBuiltInClientId};
}

bool is_guid(std::string_view s) {
  static constexpr size_t kGroups[] = {8, 4, 4, 4, 12};
  size_t g = 0, pos = 0;
  while (true) {
    size_t dash = s.find('-', pos);
    std::string_view group =
        s.substr(pos, dash == std::string_view::npos ? std::string_view::npos : dash - pos);
    // The count is tested first, which keeps a sixth group, such as the empty one after a trailing
    // dash, from reading past kGroups.
    if (g >= 5 || group.size() != kGroups[g]) return false;
    if (group.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) return false;
    ++g;
    if (dash == std::string_view::npos) break;
    pos = dash + 1;
  }
  return g == 5;
}

std::optional<uint16_t> parse_port(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  unsigned v = 0;
  // Testing after each digit keeps v from overflowing however long the input is; "65536" fails at
  // its last digit, when 6553 * 10 + 6 exceeds the limit.
  for (char ch : s)
    if ((v = v * 10 + unsigned(ch - '0')) > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

}  // namespace tolvenar::auth
