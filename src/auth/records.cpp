/*
 * Turns the sign-in records into JSON and back, and derives an account from a token answer. The
 * readers share one pattern: fill a local record through a RecordReader, and hand it out only if
 * finish() reports no error. The writers emit fields in a fixed order and leave out optionals that
 * are unset. For an ID token, decode_id_token takes the identity from the token's claims and the
 * scopes from the answer beside it, using granted_scopes to shorten them. No function here keeps
 * state between calls.
 */
#include "auth/records.h"

#include "auth/crypto.h"
#include "base/text.h"

namespace tolvenar::auth {

namespace {

const auto kOptPort = json::optional_of(json::read_int<uint16_t>);

// Writes only the array, so the caller must have written its key just before.
void write_list(json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.value(s);
  w.end_array();
}

}  // namespace

// The number given to the reader equals the number of fields read below, here five required and
// one optional. A new field needs the count, a line here and a line in the writer to change
// together.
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

// Unset roles omit the key, while an empty list is written as []. This keeps "the token named no
// roles claim" apart from "the claim was empty".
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

// The local record starts with the struct's default for mobile_redirect_uri, the one field that
// has a non-empty default.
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
  // Tests whether a port is present, not its value, so a port of 0 would still be written.
  if (v.redirect_port) w.field("redirectPort", static_cast<uint64_t>(*v.redirect_port));
  w.field("mobileRedirectUri", v.mobile_redirect_uri).end_object();
}

// No field is required: a patch may name any subset, and what it doesn't name stays unset in the
// result.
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

// Unlike the configuration's own form, the view carries three state flags and no mobile redirect
// address.
void write_json(json::Writer& w, const AuthConfigView& v) {
  w.begin_object().field("clientId", v.client_id).field("tenantId", v.tenant_id);
  w.field("authorityHost", v.authority_host).field("graphBaseUrl", v.graph_base_url);
  if (v.redirect_port) w.field("redirectPort", static_cast<uint64_t>(*v.redirect_port));
  w.field("persistent", v.persistent).field("mock", v.mock).field("builtIn", v.built_in).end_object();
}

// Only the access token is required. The names are the snake_case ones of the OAuth answer, unlike
// the camelCase of the other records. The lifetime is read as an unsigned integer, so -1 or the
// text "5" makes the whole answer unreadable.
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

// Drops the error of either step, so a caller can't tell broken JSON from a missing field.
std::optional<Account> parse_account(std::string_view text) {
  auto v = json::parse_strict(text);
  if (!v) return std::nullopt;
  auto a = read_account(*v);
  if (!a) return std::nullopt;
  return std::move(*a);
}

std::string account_file_text(const Account& a) { return json::to_text(a, true); }

namespace {

// Folds only A to Z by adding 32, so "T" (84) equals "t" (116). Other bytes must match exactly,
// and the C locale has no influence.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lo = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

// The caller must keep i below s.size(), as s[i] is read unchecked; later bytes go through at(),
// which gives 0 past the end, so a sequence cut off there doesn't match. len is the width of the
// white space in bytes, and is 1 when the result is false.
bool is_unicode_space_at(std::string_view s, size_t i, size_t& len) {
  unsigned char c = s[i];
  len = 1;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
  // The multi-byte white space of Unicode: U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029,
  // U+202F, U+205F, U+3000.
  auto at = [&](size_t k) { return i + k < s.size() ? (unsigned char)s[i + k] : 0; };
  // The comma expression sets the width and then returns true. C2 85 is U+0085 and C2 A0 is
  // U+00A0.
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return len = 2, true;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return len = 3, true;
  // After E2 80, the third byte 80 to 8A means U+2000 to U+200A, A8 and A9 the line and paragraph
  // separators, and AF means U+202F.
  if (c == 0xE2 && at(1) == 0x80 &&
      ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return len = 3, true;
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return len = 3, true;
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return len = 3, true;
  return false;
}

}  // namespace

// Name and email are left out, so an account still matches after either has changed.
bool same_identity(const Account& a, const Account& b) {
  return ascii_iequal(a.tenant_id, b.tenant_id) && ascii_iequal(a.user_id, b.user_id);
}

std::string auth_error_text(const AuthError& e) {
  // There is no default branch, so a compiler's switch warning can point out a kind added later.
  // kOther leaves the switch and shows its message without a prefix.
  switch (e.kind) {
    case AuthErrorKind::kInteractionRequired:
      return "interaction_required: " + e.message;
    case AuthErrorKind::kAdminConsentRequired:
      return "admin_consent_required: " + e.message;
    case AuthErrorKind::kConsentDeclined:
      return "consent_declined: " + e.message;
    case AuthErrorKind::kCancelled:
      return "cancelled: " + e.message;
    case AuthErrorKind::kOther:
      break;
  }
  return e.message;
}

bool is_approval_kind(const AuthError& e) {
  return e.kind == AuthErrorKind::kAdminConsentRequired || e.kind == AuthErrorKind::kConsentDeclined;
}

std::vector<std::string> granted_scopes(std::string_view scope) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < scope.size()) {
    size_t len;
    if (is_unicode_space_at(scope, i, len)) {
      i += len;
      continue;
    }
    // Going on byte by byte is fine inside UTF-8 text, because continuation bytes never equal the
    // lead bytes that the white-space test looks for. The separator itself is left for the next
    // round of the outer loop.
    size_t start = i;
    while (i < scope.size() && !is_unicode_space_at(scope, i, len)) ++i;
    std::string_view piece = scope.substr(start, i - start);
    while (piece.starts_with(kGraphResource)) piece.remove_prefix(kGraphResource.size());
    // Comes after the resource prefix is removed, so an OpenID name written with that prefix is
    // dropped as well.
    if (piece == "openid" || piece == "profile" || piece == "offline_access" || piece == "email") continue;
    out.emplace_back(piece);
  }
  return out;
}

// Each step ends in an AuthError of kind kOther: no token, no dot, bad base64url or bad JSON.
// Missing claims are no error and leave their fields empty.
std::expected<Account, AuthError> decode_id_token(const TokenResponse& t) {
  if (!t.id_token) return std::unexpected(other_error(tr("Kein ID-Token", "No ID token")));
  const std::string& tok = *t.id_token;
  auto dot = tok.find('.');
  if (dot == std::string::npos) return std::unexpected(other_error("ID-Token unlesbar"));
  // A second dot is not required: without it, the payload runs to the end of the token. With
  // "h.abc.s", dot is 1 and end is 5, so the length is 5 - 1 - 1 = 3.
  auto end = tok.find('.', dot + 1);
  std::string_view payload =
      std::string_view(tok).substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1);
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  // The padding was cut off above, so padded and unpadded payloads reach the decoder in the same
  // form.
  auto bytes = base64url_decode(payload);
  if (!bytes) return std::unexpected(other_error(bytes.error()));
  auto claims = json::parse(*bytes);
  if (!claims) return std::unexpected(other_error(claims.error()));
  // Gives empty text for a missing claim, for a value that is no string and for claims that are no
  // object, so get() is called on strings only.
  auto text = [&](const char* name) -> std::string {
    if (!claims->is_object()) return {};
    auto it = claims->find(name);
    return it != claims->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Account a;
  a.name = text("name");
  // The first non-empty claim wins. If all three are empty or missing, email ends up empty.
  for (const char* k : {"preferred_username", "email", "upn"})
    if (a.email = text(k); !a.email.empty()) break;
  a.tenant_id = text("tid");
  a.user_id = text("oid");
  if (claims->is_object()) {
    auto it = claims->find("wids");
    if (it != claims->end() && it->is_array()) {
      // Creates the list before looking at its elements, so an empty array gives a present but
      // empty list. Elements that are not strings are skipped.
      a.directory_roles.emplace();
      for (const auto& e : *it)
        if (e.is_string()) a.directory_roles->push_back(e.get<std::string>());
    }
  }
  // The scopes come from the token answer and not from the ID token; without a scope text the list
  // stays empty.
  if (t.scope) a.scopes = granted_scopes(*t.scope);
  return a;
}

// "ok" is written in every case, "error" and "tenant" only when they are set.
void write_json(json::Writer& w, const AdminConsentResult& v) {
  w.begin_object().field("ok", v.ok);
  if (v.error) w.field("error", *v.error);
  if (v.tenant) w.field("tenant", *v.tenant);
  w.end_object();
}

}  // namespace tolvenar::auth
