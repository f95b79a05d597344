// The OAuth 2.0 client of the identity platform's v2.0 endpoints: the authorization-code flow
// with PKCE (S256) through the loopback receiver, the code and refresh-token grants, the
// classification of the platform's errors and the administrator-consent address. Blocking;
// callers run it on the blocking pool.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/records.h"
#include "auth/redirect.h"

namespace tolvenar::auth {

class AuthState;

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct AuthorizeOptions {
  std::optional<std::string> login_hint, domain_hint, prompt;
};

class RedirectReceiver {
 public:
  virtual ~RedirectReceiver() = default;
  virtual std::string redirect_uri() const = 0;
  virtual std::expected<QueryMap, AuthError> wait(std::chrono::milliseconds limit,
                                                  const std::function<bool()>& cancelled) = 0;
};
using StartReceiver = std::function<std::expected<std::unique_ptr<RedirectReceiver>, AuthError>()>;
// None when the address was opened, else the opener's error text.
using OpenAddress = std::function<std::optional<std::string>(const std::string&)>;

inline constexpr std::chrono::seconds kBrowserLimit{900};
inline constexpr std::chrono::seconds kTokenLimit{30};

// Authority: the host without trailing "/", then "/" and the tenant.
std::string authority(const AuthConfig& c, std::string_view tenant);
// "openid profile offline_access" and the scopes, joined by blanks.
std::string scope_param(const std::vector<std::string>& scopes);
void percent_encode_into(std::string& out, std::string_view value);
std::string build_query(std::string_view base, const Pairs& pairs);
// application/x-www-form-urlencoded: a blank becomes "+", !()*-._~ and alphanumerics stay.
std::string form_encode(const Pairs& pairs);

std::expected<TokenResponse, AuthError> authorize_with_pkce(AuthState& state, const AuthConfig& c,
                                                            const std::vector<std::string>& scopes,
                                                            const AuthorizeOptions& options,
                                                            const StartReceiver& start_receiver,
                                                            const OpenAddress& open_address);
std::expected<TokenResponse, AuthError> exchange_code(const AuthConfig& c, const std::string& code,
                                                      const std::string& redirect_uri,
                                                      const std::string& verifier,
                                                      const std::vector<std::string>& scopes);
std::expected<TokenResponse, AuthError> refresh_access_token(const AuthConfig& c,
                                                             const std::string& refresh_token,
                                                             const std::vector<std::string>& scopes);
std::expected<TokenResponse, AuthError> post_token_request(const AuthConfig& c, const Pairs& form);
// The token endpoint's answer read into a TokenResponse or an AuthError.
std::expected<TokenResponse, AuthError> read_token_answer(long status, std::string_view body);

AuthError classify_auth_error(std::string_view code, std::string_view description);
AuthError no_code_error();
std::string admin_consent_url_for(const AuthConfig& c, const std::optional<std::string>& tenant,
                                  const std::string& redirect_uri, const std::string& state);

}  // namespace tolvenar::auth
