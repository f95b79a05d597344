/*
 * Pins the sign-in client's behaviour from pure text functions up to the whole browser flow,
 * without a browser or a real sign-in service. Error classification, token answers, address
 * building and ID-token decoding are checked by feeding in literal input and comparing the result.
 * The flow test replaces the two outside parts, the loopback receiver and the address opener: the
 * opener records the address, and the receiver then builds its answer from it, so the random state
 * can be echoed back. Tests that compare translated messages set the locale to "en" first.
 */
#include "auth/oauth.h"

#include <gtest/gtest.h>

#include "auth/auth.h"
#include "auth/crypto.h"
#include "auth/test_util.h"

namespace tolvenar::auth {
namespace {

// The same OAuth code must land in different kinds depending on the description: "invalid_grant"
// alone asks for interaction, but with AADSTS65001 it needs an administrator. The first row
// carries two AADSTS numbers and expects the decline to win, so the order of the rules matters.
// "Admin consent" stays kOther, which shows that those words alone are not enough.
TEST(ClassifyAuthError, RulesInOrder) {
  using K = AuthErrorKind;
  struct Case {
    std::string code, description;
    K kind;
  } cases[] = {
      {"invalid_grant", "AADSTS65004: declined; AADSTS65001", K::kConsentDeclined},
      {"invalid_grant", "AADSTS65001: not consented", K::kAdminConsentRequired},
      {"x", "AADSTS90094", K::kAdminConsentRequired},
      {"x", "AADSTS90095", K::kAdminConsentRequired},
      {"x", "AADSTS90008", K::kAdminConsentRequired},
      {"consent_required", "", K::kAdminConsentRequired},
      {"x", "the administrator must consent", K::kAdminConsentRequired},
      {"x", "Admin consent", K::kOther},
      {"invalid_grant", "expired", K::kInteractionRequired},
      {"access_denied", "", K::kConsentDeclined},
      {"login_required", "", K::kInteractionRequired},
      {"interaction_required", "", K::kInteractionRequired},
      {"server_error", "", K::kOther},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_auth_error(c.code, c.description).kind, c.kind) << c.description;
  // The classifier joins code and description with ": ", and auth_error_text puts the kind's
  // prefix in front.
  EXPECT_EQ(auth_error_text(classify_auth_error("access_denied", "error_subcode=cancel")),
            "consent_declined: access_denied: error_subcode=cancel");
  // An empty description must leave the bare code, with no dangling ": ".
  EXPECT_EQ(classify_auth_error("server_error", "").message, "server_error");
}

// Covers failing statuses with plain, empty and JSON bodies, then status 200 with bodies that
// break the record's rules. A JSON error whose "error" is not a string falls back to the raw body
// as message. The last row shows that a null refresh token and an unknown field are both accepted.
TEST(TokenAnswer, Table) {
  set_locale("en");
  struct Case {
    long status;
    std::string body, error;  // empty error: readable
  } cases[] = {
      {500, "oops", "error: oops"},
      {400, "", "error"},
      {400, R"({"error":"invalid_grant","error_description":"AADSTS50173"})",
       "interaction_required: invalid_grant: AADSTS50173"},
      {400, R"({"error":5,"error_description":null})", R"(error: {"error":5,"error_description":null})"},
      {200, R"({"access_token":"a","expires_in":"5"})", "Sign-in service response: "},
      {200, R"({"expires_in":5})", "Sign-in service response: missing field `access_token`"},
      {200, R"({"access_token":"a","access_token":"b"})",
       "Sign-in service response: duplicate field `access_token`"},
      {200, R"({"access_token":"a","expires_in":-1})", "Sign-in service response: "},
      {200, R"({"access_token":"a","expires_in":3600,"refresh_token":null,"x":1})", ""},
  };
  for (const auto& c : cases) {
    auto r = read_token_answer(c.status, c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.body;
      continue;
    }
    // Must be an ASSERT: the next check calls r.error(), which is not allowed while r holds a
    // value.
    ASSERT_FALSE(r) << c.body;
    // Only the start is compared, so rows ending in "Sign-in service response: " leave the
    // parser's own wording open.
    EXPECT_TRUE(auth_error_text(r.error()).starts_with(c.error))
        << c.body << " → " << auth_error_text(r.error());
  }
}

TEST(Addresses, EncodingAndAuthority) {
  AuthConfig c = default_config();
  // Three slashes, to show that all trailing ones are cut and not just one.
  c.authority_host = "https://login.example///";
  EXPECT_EQ(authority(c, "t"), "https://login.example/t");
  EXPECT_EQ(scope_param({}), "openid profile offline_access");
  // Encoding works on bytes: the two UTF-8 bytes C3 A9 become %C3%A9. A blank is %20 here, unlike
  // the "+" of the form encoding below.
  EXPECT_EQ(build_query("b", {{"login_hint", "a b@c/\xC3\xA9"}, {"x", "-._~"}}),
            "b?login_hint=a%20b%40c%2F%C3%A9&x=-._~");
  EXPECT_EQ(form_encode({{"scope", "openid User.Read"}, {"v", "!()*/:"}}),
            "scope=openid+User.Read&v=!()*%2F%3A");
  // Without a tenant argument and with the default configuration, the address uses
  // "organizations".
  auto url = admin_consent_url_for(c, std::nullopt, "http://localhost:1", "s");
  EXPECT_EQ(url, "https://login.example/organizations/v2.0/adminconsent?client_id=" +
                     std::string(kBuiltInClientId) +
                     "&scope=https%3A%2F%2Fgraph.microsoft.com%2F.default&redirect_uri=http%3A%2F%"
                     "2Flocalhost%3A1&state=s");
  // A given tenant keeps its spelling, capital letter included, while "consumers" is replaced by
  // "organizations".
  EXPECT_NE(admin_consent_url_for(c, "Common", "r", "s").find("/Common/v2.0/"), std::string::npos);
  EXPECT_NE(admin_consent_url_for(c, "consumers", "r", "s").find("/organizations/v2.0/"), std::string::npos);
  // Unpadded base64 carries 6 bits per character: 48 bytes are 384 bits and give 64 characters, 16
  // bytes are 128 bits and give 22.
  EXPECT_EQ(random_urlsafe(48).size(), 64u);
  EXPECT_EQ(random_urlsafe(16).size(), 22u);
}

// A receiver that answers with pairs made from the opened address.
class ScriptedReceiver : public RedirectReceiver {
 public:
  // Keeps the function and not a finished map, because the answer may depend on an address that is
  // not known until the flow has opened it.
  explicit ScriptedReceiver(std::function<QueryMap()> answer) : answer_(std::move(answer)) {}
  std::string redirect_uri() const override { return "http://localhost:1"; }
  // Ignores the time limit and the cancel check and returns at once, so neither is exercised here.
  std::expected<QueryMap, AuthError> wait(std::chrono::milliseconds, const std::function<bool()>&) override {
    return answer_();
  }

 private:
  std::function<QueryMap()> answer_;
};

TEST(AuthorizeWithPkce, AddressStateAndErrors) {
  set_locale("en");
  testing::TempDir d;
  auto state = AuthState::load(d.path, std::make_unique<MemoryTokenStore>(), testing::env_of({}));
  AuthConfig c = default_config();
  c.authority_host = "http://127.0.0.1:9/";  // nothing listens: an exchange would fail loudly
  std::string opened;
  // Each start copies the function held here at that moment into a new receiver, so it must be
  // assigned before the call to authorize_with_pkce that should see it.
  std::function<QueryMap()> answer;
  auto start = [&]() -> std::expected<std::unique_ptr<RedirectReceiver>, AuthError> {
    return std::make_unique<ScriptedReceiver>(answer);
  };
  auto open = [&](const std::string& a) -> std::optional<std::string> {
    opened = a;
    return std::nullopt;
  };
  // Reads the state from the latest opened address. It is called inside wait(), so it relies on
  // the flow opening the address before it waits.
  auto state_of = [&] { return parse_query_pairs(opened.substr(opened.find('?') + 1)).at("state"); };

  // Carries a code together with a foreign state. The state message proves that the code was not
  // sent on, since an exchange would have ended in "not reachable".
  answer = [&] { return QueryMap{{"code", "abc"}, {"state", "wrong"}}; };
  // The three options differ on purpose: a value is encoded, an absent domain hint leaves no
  // parameter, and an empty prompt is still sent as "prompt=".
  auto r = authorize_with_pkce(*state, c, {"User.Read"}, {"a b@c", std::nullopt, ""}, start, open);
  EXPECT_EQ(r.error().message, "Response doesn't belong to this sign-in (state)");
  EXPECT_EQ(state->flow_generation, 1u);
  EXPECT_TRUE(opened.starts_with("http://127.0.0.1:9/common/oauth2/v2.0/authorize?client_id=")) << opened;
  EXPECT_TRUE(opened.ends_with("&code_challenge_method=S256&login_hint=a%20b%40c&prompt=")) << opened;
  auto q = parse_query_pairs(opened.substr(opened.find('?') + 1));
  EXPECT_EQ(q.at("scope"), "openid profile offline_access User.Read");
  EXPECT_EQ(q.at("redirect_uri"), "http://localhost:1");
  // A SHA-256 digest has 32 bytes, or 256 bits, which make 43 unpadded base64url characters.
  EXPECT_EQ(q.at("code_challenge").size(), 43u);
  EXPECT_EQ(q.at("state").size(), 22u);

  // No error_description is given, so the subcode has to take its place in the message.
  answer = [&] {
    return QueryMap{{"error", "access_denied"}, {"error_subcode", "cancel"}, {"state", state_of()}};
  };
  r = authorize_with_pkce(*state, c, {}, {}, start, open);
  EXPECT_EQ(auth_error_text(r.error()), "consent_declined: access_denied: error_subcode=cancel");
  // The state matches, but there is neither a code nor an error, as when an administrator-consent
  // answer arrives.
  answer = [&] { return QueryMap{{"state", state_of()}, {"admin_consent", "True"}}; };
  EXPECT_EQ(authorize_with_pkce(*state, c, {}, {}, start, open).error().message, "No code in the response");
  // A matching state and a code lead on to the exchange, which then fails at the closed port. This
  // is the one case here that gets as far as the network.
  answer = [&] { return QueryMap{{"code", "x"}, {"state", state_of()}}; };
  EXPECT_TRUE(authorize_with_pkce(*state, c, {}, {}, start, open)
                  .error()
                  .message.starts_with("Sign-in service not reachable: "));
  // The opener's own text must come back unchanged as the error message.
  auto fail_open = [](const std::string&) -> std::optional<std::string> { return "no browser"; };
  EXPECT_EQ(authorize_with_pkce(*state, c, {}, {}, start, fail_open).error().message, "no browser");
  // One step for each of the five calls above, including those that failed before any answer came.
  EXPECT_EQ(state->flow_generation, 5u);
}

TEST(IdToken, DecodeTable) {
  set_locale("en");
  // Builds a three-part token in which only the middle part is real. With pad, "=" fills the
  // payload up to a multiple of four, to show that padded tokens decode too.
  auto token = [](const std::string& payload, bool pad = false) {
    std::string p = base64url(payload);
    if (pad)
      while (p.size() % 4) p += "=";
    return TokenResponse{"at", std::nullopt, "h." + p + ".s", std::nullopt,
                         "openid https://graph.microsoft.com/User.Read"};
  };
  // "email" wins over "upn", the number among the "wids" is skipped, and the scopes come from the
  // answer's scope text, without "openid".
  auto ok = decode_id_token(
      token(R"({"name":"N","email":"e@x","upn":"u@x","tid":"T","oid":"O","wids":["r1",2,"r2"]})", true));
  ASSERT_TRUE(ok);
  EXPECT_EQ(
      json::to_text(*ok),
      R"({"name":"N","email":"e@x","tenantId":"T","userId":"O","scopes":["User.Read"],"directoryRoles":["r1","r2"]})");
  // An empty preferred_username counts as missing, so "upn" is used. A numeric "tid" reads as
  // empty text, and a "wids" that is no array leaves the roles unset.
  auto odd = decode_id_token(token(R"({"preferred_username":"","upn":"u@x","tid":5,"wids":"r"})"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->email, "u@x");
  EXPECT_EQ(odd->tenant_id, "");
  EXPECT_FALSE(odd->directory_roles);
  EXPECT_EQ(decode_id_token(TokenResponse{"at"}).error().message, "No ID token");
  EXPECT_EQ(decode_id_token(TokenResponse{"at", std::nullopt, "single"}).error().message,
            "ID-Token unlesbar");
  // Fails in the base64url step, as "*" is outside the alphabet; the next line decodes well and
  // fails in the JSON step.
  EXPECT_FALSE(decode_id_token(TokenResponse{"at", std::nullopt, "h.*.s"}));
  EXPECT_FALSE(decode_id_token(TokenResponse{"at", std::nullopt, "h." + base64url("not json") + ".s"}));
  EXPECT_FALSE(decode_id_token(TokenResponse{"at", std::nullopt, "h.eB.s"}));  // spare bits set
  // Two blanks and a tab separate without producing empty entries, whereas the bare resource
  // address does leave one empty name.
  EXPECT_EQ(granted_scopes(
                "https://graph.microsoft.com/User.Read openid  email\thttps://graph.microsoft.com/Mail.Send "
                "https://graph.microsoft.com/"),
            (std::vector<std::string>{"User.Read", "Mail.Send", ""}));
}

}  // namespace
}  // namespace tolvenar::auth
