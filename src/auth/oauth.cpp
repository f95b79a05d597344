/*
 * Speaks the OAuth 2.0 protocol with the sign-in service. authorize_with_pkce sends the user to
 * the browser, checks the answer and passes its code to exchange_code; refresh_access_token needs
 * no browser. Both token requests go through post_token_request and read_token_answer, where error
 * answers are sorted by classify_auth_error into the kinds that the flows base their next step on.
 * The redirect address and the verifier must stay the same from the browser address to the code
 * exchange.
 */
#include "auth/oauth.h"

#include "auth/auth.h"
#include "auth/crypto.h"
#include "auth/log.h"
#include "base/text.h"
#include "platform/http/http.h"

namespace tolvenar::auth {

std::string authority(const AuthConfig& c, std::string_view tenant) {
  std::string host = c.authority_host;
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host + "/" + std::string(tenant);
}

// offline_access is what makes the service return a refresh token, without which no silent renewal
// is possible; openid brings the ID token.
std::string scope_param(const std::vector<std::string>& scopes) {
  std::string s = "openid profile offline_access";
  for (const auto& x : scopes) s += " " + x;
  return s;
}

// Leaves only the unreserved URL characters as they are: a space becomes "%20" and "/" (0x2F)
// becomes "%2F". The loop takes bytes as unsigned char, so that c >> 4 stays within 0 to 15 for
// bytes above 127.
void percent_encode_into(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

std::string build_query(std::string_view base, const Pairs& pairs) {
  std::string out(base);
  out.push_back('?');
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) out.push_back('&');
    // Names are written unencoded and must consist of plain URL characters; only values are
    // encoded.
    out += pairs[i].first + "=";
    percent_encode_into(out, pairs[i].second);
  }
  return out;
}

// Encodes a form body, where a space becomes "+" and names are encoded too: "a b/c" turns into
// "a+b%2Fc". That is why it does not share percent_encode_into, which is meant for addresses.
std::string form_encode(const Pairs& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto enc = [](std::string& out, std::string_view v) {
    for (unsigned char c : v) {
      if (std::isalnum(c) || std::string_view("!()*-._~").find(char(c)) != std::string_view::npos)
        out.push_back(char(c));
      else if (c == ' ')
        out.push_back('+');
      else
        out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  };
  std::string out;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) out.push_back('&');
    enc(out, pairs[i].first);
    out.push_back('=');
    enc(out, pairs[i].second);
  }
  return out;
}

// Searches code and description together, as the specific AADSTS number usually stands in the
// description. The order decides: "invalid_grant" with AADSTS65001 in its text means missing
// approval, and only without such a hint does it mean that the user must sign in again. Likewise
// "access_denied" counts as declined only if the text does not speak of admin consent.
AuthError classify_auth_error(std::string_view code, std::string_view description) {
  std::string message(code);
  if (!description.empty()) message += ": " + std::string(description);
  auto has = [&](std::string_view s) { return message.find(s) != std::string::npos; };
  AuthErrorKind kind = AuthErrorKind::kOther;
  if (has("AADSTS65004"))
    kind = AuthErrorKind::kConsentDeclined;
  else if (has("AADSTS65001") || has("AADSTS90094") || has("AADSTS90095") || has("AADSTS90008"))
    kind = AuthErrorKind::kAdminConsentRequired;
  else if (has("consent_required") || (has("admin") && has("consent")))
    kind = AuthErrorKind::kAdminConsentRequired;
  else if (code == "invalid_grant")
    kind = AuthErrorKind::kInteractionRequired;
  else if (code == "access_denied")
    kind = AuthErrorKind::kConsentDeclined;
  else if (code == "login_required" || code == "interaction_required")
    kind = AuthErrorKind::kInteractionRequired;
  return AuthError{kind, std::move(message)};
}

AuthError no_code_error() { return other_error(tr("Kein Code in der Antwort", "No code in the response")); }

// The status alone separates success from error: from 400 on, the result is an error even if the
// body looks like a token answer.
std::expected<TokenResponse, AuthError> read_token_answer(long status, std::string_view body) {
  if (status < 400) {
    auto v = json::parse_strict(body);
    auto t = v ? read_token_response(*v) : std::unexpected(v.error());
    if (!t)
      return std::unexpected(
          other_error(tr("Antwort des Anmeldedienstes: ", "Sign-in service response: ") + t.error()));
    return std::move(*t);
  }
  auto v = json::parse(body);
  // These values remain if the body is not a JSON object, for instance a proxy's HTML page; its
  // whole text then becomes the description.
  std::string code = "error", description(body);
  if (v && v->is_object()) {
    if (auto it = v->find("error"); it != v->end() && it->is_string()) code = it->get<std::string>();
    if (auto it = v->find("error_description"); it != v->end() && it->is_string())
      description = it->get<std::string>();
  }
  return std::unexpected(classify_auth_error(code, description));
}

// A failed transfer is reported as kOther, so the flows do not mistake an unreachable service for
// missing approval or a lost sign-in.
std::expected<TokenResponse, AuthError> post_token_request(const AuthConfig& c, const Pairs& form) {
  http::Request req{.method = "POST",
                    .url = authority(c, c.tenant_id) + "/oauth2/v2.0/token",
                    .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                    .body = form_encode(form),
                    .timeout = kTokenLimit};
  auto r = http::send(req);
  if (!r)
    return std::unexpected(
        other_error(tr("Anmeldedienst nicht erreichbar: ", "Sign-in service not reachable: ") + r.error()));
  // Checked first because read_token_answer can copy the body into an error message.
  if (!json::is_utf8(r->body)) return std::unexpected(other_error("response body is not valid UTF-8"));
  return read_token_answer(r->status, r->body);
}

std::expected<TokenResponse, AuthError> exchange_code(const AuthConfig& c, const std::string& code,
                                                      const std::string& redirect_uri,
                                                      const std::string& verifier,
                                                      const std::vector<std::string>& scopes) {
  return post_token_request(c, {{"client_id", c.client_id},
                                {"grant_type", "authorization_code"},
                                {"code", code},
                                {"redirect_uri", redirect_uri},
                                {"code_verifier", verifier},
                                {"scope", scope_param(scopes)}});
}

std::expected<TokenResponse, AuthError> refresh_access_token(const AuthConfig& c,
                                                             const std::string& refresh_token,
                                                             const std::vector<std::string>& scopes) {
  return post_token_request(c, {{"client_id", c.client_id},
                                {"grant_type", "refresh_token"},
                                {"refresh_token", refresh_token},
                                {"scope", scope_param(scopes)}});
}

// Runs one browser round with PKCE: start the receiver, open the address, wait for the redirect,
// then trade the code for tokens. The receiver must run before the address is built, since it
// supplies the redirect address.
std::expected<TokenResponse, AuthError> authorize_with_pkce(AuthState& state, const AuthConfig& c,
                                                            const std::vector<std::string>& scopes,
                                                            const AuthorizeOptions& options,
                                                            const StartReceiver& start_receiver,
                                                            const OpenAddress& open_address) {
  // Raised before the receiver starts, so a flow still waiting sees that its number is out of date
  // and gives up.
  const uint64_t generation = ++state.flow_generation;
  auto receiver = start_receiver();
  if (!receiver) return std::unexpected(receiver.error());
  const std::string redirect = (*receiver)->redirect_uri();
  // 48 bytes give 64 characters, within the 43 to 128 that PKCE allows. The browser address
  // carries only the hash; the verifier itself is first sent with the code exchange.
  const std::string verifier = random_urlsafe(48);
  const std::string challenge = base64url(sha256(verifier));
  const std::string flow_state = random_urlsafe(16);
  std::string address =
      build_query(authority(c, c.tenant_id) + "/oauth2/v2.0/authorize", {{"client_id", c.client_id},
                                                                         {"response_type", "code"},
                                                                         {"response_mode", "query"},
                                                                         {"redirect_uri", redirect},
                                                                         {"scope", scope_param(scopes)},
                                                                         {"state", flow_state},
                                                                         {"code_challenge", challenge},
                                                                         {"code_challenge_method", "S256"}});
  for (auto [name, value] :
       {std::pair{"login_hint", &options.login_hint}, std::pair{"domain_hint", &options.domain_hint},
        std::pair{"prompt", &options.prompt}}) {
    // Unset hints are left out altogether, not sent as empty parameters.
    if (!*value) continue;
    address += fmt::format("&{}=", name);
    percent_encode_into(address, **value);
  }
  if (auto e = open_address(address)) return std::unexpected(other_error(*e));
  auto pairs =
      (*receiver)->wait(kBrowserLimit, [&state, generation] { return state.flow_generation != generation; });
  if (!pairs) return std::unexpected(pairs.error());
  auto st = pairs->find("state");
  // The state is compared before error and code are read, so an answer from another request is
  // neither reported nor exchanged.
  if (pairs->empty() || st == pairs->end() || st->second != flow_state)
    return std::unexpected(other_error(tr("Antwort gehört nicht zu dieser Anmeldung (state)",
                                          "Response doesn't belong to this sign-in (state)")));
  if (auto err = pairs->find("error"); err != pairs->end()) {
    // An empty description counts as missing, and the subcode then takes its place.
    std::string description;
    if (auto d = pairs->find("error_description"); d != pairs->end() && !d->second.empty())
      description = d->second;
    else if (auto sc = pairs->find("error_subcode"); sc != pairs->end())
      description = "error_subcode=" + sc->second;
    return std::unexpected(classify_auth_error(err->second, description));
  }
  if (auto code = pairs->find("code"); code != pairs->end()) {
    auth_log(state.data_dir(), "browser", "Code erhalten, tausche gegen Token");
    // `redirect` must be the same string that went into the browser address, or the service
    // refuses the code.
    return exchange_code(c, code->second, redirect, verifier, scopes);
  }
  return std::unexpected(no_code_error());
}

// `tenant` takes precedence over the configured tenant.
std::string admin_consent_url_for(const AuthConfig& c, const std::optional<std::string>& tenant,
                                  const std::string& redirect_uri, const std::string& state) {
  std::string t = tenant ? *tenant : c.tenant_id;
  // Only an organisation's administrator can approve, so the general and the consumer alias are
  // replaced by "organizations"; a tenant ID or domain stays as given.
  if (t == "common" || t == "consumers") t = "organizations";
  return build_query(authority(c, t) + "/v2.0/adminconsent",
                     {{"client_id", c.client_id},
                      {"scope", std::string(kGraphResource) + ".default"},
                      {"redirect_uri", redirect_uri},
                      {"state", state}});
}

}  // namespace tolvenar::auth
