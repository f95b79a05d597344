/*
 * Checks the sign-in state end to end: which keys and files a sign-in, account switch, logout or
 * config change writes and clears, plus the helpers that merge accounts and judge mail domains.
 * Most tests build a Fixture, which loads the state from a fresh temporary directory with a store
 * in memory, then drive the state and read the result back from files, store and token cache.
 * Order matters inside a test, since each save makes the former account, files and tokens that the
 * next step works on. The store can be told to refuse writes, which shows what survives a failed
 * save.
 */
#include <gtest/gtest.h>

#include <thread>

#include "auth/auth.h"
#include "auth/crypto.h"
#include "auth/test_util.h"

namespace tolvenar::auth {
namespace {

namespace fs = std::filesystem;

// A memory store whose writes can be refused.
class RefusingStore : public MemoryTokenStore {
 public:
  std::optional<std::string> set(std::string_view key, std::string_view value) override {
    // Returns before the base class is reached, so a refused write leaves the former value in
    // place. Reads and removals are not overridden and go on working.
    if (refuse) return "boom";
    return MemoryTokenStore::set(key, value);
  }
  bool refuse = false;
};

// One signed-out state per test. `dir` is declared first and so destroyed last, after the state
// that keeps its files there.
struct Fixture {
  explicit Fixture(std::map<std::string, std::string> env = {}) {
    auto s = std::make_unique<RefusingStore>();
    // Taken before the move, which leaves `s` null. The pointer is borrowed: the store was handed
    // over to load, and tests use it only while the fixture lives.
    store = s.get();
    state = AuthState::load(dir.path, std::move(s), testing::env_of(std::move(env)));
  }
  fs::path file(std::string_view name) const { return dir.path / name; }
  testing::TempDir dir;
  RefusingStore* store;
  std::shared_ptr<AuthState> state;
};

Account account(std::string tenant, std::string user, std::string name = "N") {
  return Account{name, name + "@x.example", std::move(tenant), std::move(user), {"User.Read"}, std::nullopt};
}

// Access token "at" with no ID token and no scope text. `expires` is the lifetime in seconds, and
// none means that the server named no lifetime.
TokenResponse response(std::optional<uint64_t> expires, std::optional<std::string> rt = "rt") {
  return TokenResponse{"at", std::move(rt), std::nullopt, expires, std::nullopt};
}

TEST(AuthState, KeysAndTenantOfTheAccount) {
  AuthConfig c = default_config();
  c.client_id = "C";
  c.authority_host = "H";
  // Tenant and user are lowered in the key, while client id and host keep their case. One user
  // spelled in two ways therefore shares one entry.
  EXPECT_EQ(refresh_token_key(c, account("TeNant", "USER")), "refresh:C:H:tenant:user");
  EXPECT_EQ(older_key(c), "refresh:C:H");
  EXPECT_EQ(pending_key(c), "pending:C:H");
  // Only the exact "common" gives way to the account's own tenant "T1". "organizations" stays, and
  // so does "Common", because the comparison heeds case.
  for (auto [configured, expect] : std::initializer_list<std::pair<const char*, const char*>>{
           {"common", "T1"}, {"organizations", "organizations"}, {"Common", "Common"}}) {
    c.tenant_id = configured;
    EXPECT_EQ(for_account(c, account("T1", "u")).tenant_id, expect);
  }
}

// An unknown field is ignored, but a missing `scopes`, a repeated `name` or text after the object
// makes the whole file count as no account.
TEST(AuthState, AccountFilesOnLoad) {
  struct Case {
    std::string text;
    bool loads;
  } cases[] = {
      {R"({"name":"n","email":"e","tenantId":"t","userId":"u","scopes":[],"extra":1})", true},
      {R"({"name":"n","email":"e","tenantId":"t","userId":"u"})", false},
      {R"({"name":"n","email":"e","tenantId":"t","userId":"u","scopes":[],"directoryRoles":null})", true},
      {R"({"name":"n","name":"m","email":"e","tenantId":"t","userId":"u","scopes":[]})", false},
      {R"({"name":"n","email":"e","tenantId":"t","userId":"u","scopes":[]} [])", false},
  };
  for (const auto& c : cases) {
    testing::TempDir d;
    testing::write_text(d.path / "graph-account.json", c.text);
    auto s = AuthState::load(d.path, std::make_unique<MemoryTokenStore>(), testing::env_of({}));
    EXPECT_EQ(s->account().has_value(), c.loads) << c.text;
    // A null `directoryRoles` is read as absent, so writing the account out again leaves the field
    // away instead of writing null.
    if (s->account()) EXPECT_EQ(account_file_text(*s->account()).find("directoryRoles"), std::string::npos);
  }
}

TEST(AuthState, RefreshTokenMigratesFromTheOlderKey) {
  Fixture f;
  AuthConfig c = f.state->config();
  Account a = account("t", "u");
  // The qualified call skips the override, so seeding does not depend on `refuse`.
  f.store->MemoryTokenStore::set(older_key(c), "old");
  f.store->refuse = true;
  // The token is still handed out although it could not be stored under the new key, so a failing
  // store does not cost the user the sign-in.
  EXPECT_EQ(load_refresh_token(*f.state, c, a), "old");
  EXPECT_TRUE(f.store->get(older_key(c)));  // the copy failed: the older key stays
  f.store->refuse = false;
  // With writes allowed, the same call finishes the move: the token now sits under the account's
  // key and the older key is gone.
  EXPECT_EQ(load_refresh_token(*f.state, c, a), "old");
  EXPECT_FALSE(f.store->get(older_key(c)));
  EXPECT_EQ(f.store->get(refresh_token_key(c, a)), "old");
}

TEST(AuthState, SaveAccountPreviousFileAndCacheLifetime) {
  // The error text checked below depends on the locale, so it is fixed first.
  set_locale("en");
  Fixture f;
  AuthConfig c = f.state->config();
  ASSERT_TRUE(f.state->save_account(c, response(3600), account("t", "u", "A")));
  // Without an instant the cached token is served on its remaining lifetime alone; with one, it
  // must also have been obtained no earlier.
  EXPECT_EQ(f.state->cached_token(std::nullopt), "at");
  EXPECT_FALSE(f.state->cached_token(Clock::now()));  // obtained before that instant
  // "T"/"U" is the same identity as "t"/"u", so no former account is recorded. A response without
  // a lifetime is cached all the same.
  ASSERT_TRUE(f.state->save_account(c, response(std::nullopt), account("T", "U", "A2")));
  EXPECT_FALSE(fs::exists(f.file("graph-account-previous.json")));  // same identity
  EXPECT_EQ(f.state->cached_token(std::nullopt), "at");
  ASSERT_TRUE(f.state->save_account(c, response(200), account("t", "other", "B")));
  // The former account is the one as last saved, hence the name "A2" and not "A" from the first
  // save.
  EXPECT_EQ(read_account_file(f.file("graph-account-previous.json"))->name, "A2");
  EXPECT_FALSE(f.state->cached_token(std::nullopt));  // 200 s minus the margin: never served

  f.store->refuse = true;
  // Kept to compare byte by byte: a refused token write must leave the account file untouched, and
  // the account in memory stays "B" as well.
  std::string before = testing::read_text(f.file("graph-account.json"));
  auto r = f.state->save_account(c, response(3600), account("t", "third"));
  // The message is a localised prefix followed by the store's own text.
  EXPECT_EQ(r.error().message, "Keychain: boom");
  EXPECT_EQ(testing::read_text(f.file("graph-account.json")), before);
  EXPECT_EQ(f.state->account()->name, "B");

  // The pending record goes even when saving fails.
  testing::write_text(f.file("graph-pending.json"), account_file_text(account("t", "p")));
  // Writes are still refused here, so the pending token is planted through the base class.
  f.store->MemoryTokenStore::set(pending_key(c), "prt");
  // The store refuses the refresh token, so the sign-in fails; the pending file and pending key
  // must be cleared regardless.
  EXPECT_FALSE(f.state->finish_sign_in(c, response(1), TokenResponse{"x"}, account("t", "p")));
  EXPECT_FALSE(fs::exists(f.file("graph-pending.json")));
  EXPECT_FALSE(f.store->get(pending_key(c)));
  set_locale("de");
  EXPECT_EQ(f.state->save_account(c, response(1), account("t", "u")).error().message, "Schlüsselbund: boom");
  // The locale is not part of the fixture, so it is put back for whatever runs next in this
  // process.
  set_locale("en");
}

TEST(AuthState, FinishSignInKeepsTheEarlierRefreshToken) {
  Fixture f;
  AuthConfig c = f.state->config();
  // The final response carries no refresh token, so the one from the earlier response must be
  // used. Its scope text mixes a plain name with a full Graph address.
  TokenResponse final_response{"at2", std::nullopt, std::nullopt, 3600,
                               "openid https://graph.microsoft.com/Mail.Send"};
  // The earlier response lasts 1 s, too short to be served from the cache. Finding "at2" below
  // thus shows that token and lifetime come from the final response.
  auto a = f.state->finish_sign_in(c, final_response, response(1, "early"), account("t", "u"));
  ASSERT_TRUE(a);
  // "openid" is dropped and the Graph address is cut down to its last part.
  EXPECT_EQ(a->scopes, (std::vector<std::string>{"Mail.Send"}));
  EXPECT_EQ(f.store->get(refresh_token_key(c, *a)), "early");
  EXPECT_EQ(f.state->cached_token(std::nullopt), "at2");
}

TEST(AuthState, MergeTokenResponse) {
  Account old = account("t", "U", "Old");
  old.directory_roles = std::vector<std::string>{"r"};
  // Builds an ID token of three parts joined by dots; only the middle one, the encoded claims, has
  // real content.
  auto id = [](const std::string& claims) {
    return TokenResponse{"at", std::nullopt, "h." + base64url(claims) + ".s"};
  };
  // No ID token and an empty scope list: everything is kept, the old scopes included.
  Account kept = merge_token_response(old, TokenResponse{"at"}, {});
  EXPECT_EQ(kept.scopes, old.scopes);
  // The user "v" is not "U", so name and roles from these claims are ignored. The scopes come as
  // an argument of their own and are still taken.
  Account other =
      merge_token_response(old, id(R"({"name":"X","tid":"t","oid":"v","wids":[]})"), {"Mail.Send"});
  EXPECT_EQ(other.name, "Old");
  EXPECT_EQ(other.directory_roles, old.directory_roles);
  EXPECT_EQ(other.scopes, (std::vector<std::string>{"Mail.Send"}));
  // "T"/"u" matches "t"/"U" without regard to case, so the claims apply. An empty e-mail does not
  // replace the old one, and the stored spelling "U" stays.
  Account same =
      merge_token_response(old, id(R"({"name":"New","email":"","tid":"T","oid":"u","wids":["w"]})"), {});
  EXPECT_EQ(same.name, "New");
  EXPECT_EQ(same.email, old.email);
  EXPECT_EQ(same.user_id, "U");
  EXPECT_EQ(same.directory_roles, std::vector<std::string>{"w"});
  // Text that does not split into three parts is no error; the account just stays as it was.
  EXPECT_EQ(merge_token_response(old, TokenResponse{"at", std::nullopt, "bad"}, {}).name, "Old");
}

// `decide_switch(true)` keeps the new account, `decide_switch(false)` returns to the former one.
// Each block has its own fixture, so no account or log line carries over.
TEST(AuthState, SwitchAndLogoutTable) {
  // Keep new without a former account: only the log line.
  {
    Fixture f;
    AuthConfig c = f.state->config();
    ASSERT_TRUE(f.state->save_account(c, response(3600), account("t", "new")));
    EXPECT_EQ(f.state->decide_switch(true)->user_id, "new");
    EXPECT_NE(testing::read_text(f.file("auth.log")).find("[switch] neues Konto bleibt angemeldet"),
              std::string::npos);
  }
  // Return when the former account's token is gone: nobody signed in, the account file removed.
  {
    Fixture f;
    AuthConfig c = f.state->config();
    ASSERT_TRUE(f.state->save_account(c, response(3600, "rt-old"), account("t", "old")));
    // Saving a different user is what turns "old" into the former account.
    ASSERT_TRUE(f.state->save_account(c, response(3600, "rt-new"), account("t", "new")));
    // Without this token the former account cannot be restored, yet the new one must be dropped
    // too.
    f.store->remove(refresh_token_key(c, account("t", "old")));
    EXPECT_FALSE(f.state->decide_switch(false));
    EXPECT_FALSE(f.state->account());
    EXPECT_FALSE(fs::exists(f.file("graph-account.json")));
    EXPECT_FALSE(f.store->get(refresh_token_key(c, account("t", "new"))));
    EXPECT_FALSE(f.state->cached_token(std::nullopt));
    EXPECT_NE(
        testing::read_text(f.file("auth.log")).find("bisheriges Konto ohne Refresh-Token – neu anmelden"),
        std::string::npos);
  }
  // A second return after a restore drops the restored account too.
  {
    Fixture f;
    AuthConfig c = f.state->config();
    ASSERT_TRUE(f.state->save_account(c, response(3600, "rt-old"), account("t", "old")));
    ASSERT_TRUE(f.state->save_account(c, response(3600, "rt-new"), account("t", "new")));
    EXPECT_EQ(f.state->decide_switch(false)->user_id, "old");
    EXPECT_EQ(read_account_file(f.file("graph-account.json"))->user_id, "old");
    // The first return used up the former account, so there is nothing left to go back to and
    // "old" is signed out with its token.
    EXPECT_FALSE(f.state->decide_switch(false));
    EXPECT_FALSE(f.store->get(refresh_token_key(c, account("t", "old"))));
  }
  // Logout while nobody is signed in still clears the older key, the former token and the files.
  {
    Fixture f;
    AuthConfig c = f.state->config();
    f.store->set(older_key(c), "o");
    f.store->set(refresh_token_key(c, account("t", "prev")), "p");
    f.store->set(pending_key(c), "q");
    // The key of the former token is built from tenant and user, which logout can learn only from
    // this file here, as no account is loaded.
    testing::write_text(f.file("graph-account-previous.json"), account_file_text(account("t", "prev")));
    // An object without any account fields; the file must go even so.
    testing::write_text(f.file("graph-pending.json"), "{}");
    f.state->logout();
    for (auto k : {older_key(c), refresh_token_key(c, account("t", "prev")), pending_key(c)})
      EXPECT_FALSE(f.store->get(k)) << k;
    for (auto n : {"graph-account.json", "graph-account-previous.json", "graph-pending.json"})
      EXPECT_FALSE(fs::exists(f.file(n))) << n;
    EXPECT_NE(testing::read_text(f.file("auth.log")).find("[logout] abgemeldet"), std::string::npos);
  }
}

TEST(AuthState, ConfigChangeSignsOutOnIdentityFields) {
  const std::string guid = "c0ffee00-1111-2222-3333-444455556666";
  // The variable wins over the patched file: the effective id is unchanged, nobody is signed out.
  {
    // The variable is passed in through the fixture's own environment, so the process environment
    // stays untouched.
    Fixture f({{"TOLVENAR_GRAPH_CLIENT_ID", guid}});
    ASSERT_TRUE(f.state->save_account(f.state->config(), response(3600), account("t", "u")));
    auto r = f.state->set_config(ConfigPatch{.client_id = "aaaaaaaa-1111-2222-3333-444455556666"});
    ASSERT_TRUE(r);
    // The result holds the effective config, where the variable wins, while the file read below
    // keeps the patched id for a time without the variable.
    EXPECT_EQ(r->client_id, guid);
    EXPECT_TRUE(f.state->account());
    EXPECT_EQ(stored_config(f.dir.path).client_id, "aaaaaaaa-1111-2222-3333-444455556666");
  }
  Fixture f({{"TOLVENAR_GRAPH_CLIENT_ID", guid}});
  ASSERT_TRUE(f.state->save_account(f.state->config(), response(3600), account("t", "u")));
  // The base address of Graph does not decide who is signed in, so the account stays.
  EXPECT_TRUE(f.state->set_config(ConfigPatch{.graph_base_url = "https://graph.example/v1.0"}));
  EXPECT_TRUE(f.state->account());
  // The space makes the tenant invalid. A refused patch must not sign anybody out.
  EXPECT_FALSE(f.state->set_config(ConfigPatch{.tenant_id = "bad tenant"}));
  EXPECT_TRUE(f.state->account());
  // A valid new tenant changes the identity, so the account and its file go and the new value
  // takes effect.
  EXPECT_TRUE(f.state->set_config(ConfigPatch{.tenant_id = "9188040d-6c67-4c5b-b112-36a304b66dad"}));
  EXPECT_FALSE(f.state->account());
  EXPECT_FALSE(fs::exists(f.file("graph-account.json")));
  EXPECT_EQ(f.state->config().tenant_id, "9188040d-6c67-4c5b-b112-36a304b66dad");
}

// Each thread patches one field of the same file. If reading, patching and writing were not one
// step, the later writer could put back the other field's old value.
TEST(AuthState, ConcurrentConfigChangesKeepBothFields) {
  Fixture f;
  for (int round = 0; round < 20; ++round) {
    // Fresh values in each round, so a lost change shows up as the value of the round before.
    std::string host = "https://login" + std::to_string(round) + ".example";
    std::string tenant = "t" + std::to_string(round) + ".example";
    std::jthread a([&] { (void)f.state->set_config(ConfigPatch{.authority_host = host}); });
    std::jthread b([&] { (void)f.state->set_config(ConfigPatch{.tenant_id = tenant}); });
    // Joined by hand because the file is read next; the destructors would join only at the end of
    // the round.
    a.join();
    b.join();
    auto stored = stored_config(f.dir.path);
    EXPECT_EQ(stored.authority_host, host);
    EXPECT_EQ(stored.tenant_id, tenant);
  }
}

// Case is ignored and "gmail" counts under "co.uk" too, but the subdomain "mail.gmx.de" does not.
// Text without an @ is taken as the domain, and with two the part after the last one counts.
TEST(MailDomains, PersonalTable) {
  for (auto [s, personal] : std::initializer_list<std::pair<const char*, bool>>{{"a@GMAIL.co.uk", true},
                                                                                {"a@mail.gmx.de", false},
                                                                                {"a@me.com", true},
                                                                                {"x@t-online.de", true},
                                                                                {"outlook.com", true},
                                                                                {"a@contoso.example", false},
                                                                                {"a@b@web.de", true}})
    EXPECT_EQ(is_personal_mail_domain(s), personal) << s;
}

}  // namespace
}  // namespace tolvenar::auth
