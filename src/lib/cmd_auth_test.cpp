// The sign-in commands through the test tool's call path against the mock identity platform
// (tests/mock_identity.py), in test mode: the program follows the mock's redirects itself.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "auth/auth.h"
#include "lib/run.h"
#include "lib/test_app.h"
#include "platform/http/http.h"
#include "platform/shell/fake_shell.h"

namespace tolvenar::lib {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Runs the mock as a child process for the lifetime of the object. The child prints its port as
// its first line, and the constructor blocks until that line arrives, so the port is known once
// construction is done.
class MockIdentity {
 public:
  MockIdentity() {
    int out[2];
    // pid_ and port_ keep their defaults here, and the destructor then has nothing to end.
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The child's standard output becomes the pipe. The script path is relative, so the tests
      // have to run two directories below the one that holds tests.
      dup2(out[1], 1);
      close(out[0]);
      execlp("python3", "python3", "../../tests/mock_identity.py", nullptr);
      // Reached only if the program cannot be started. _exit leaves without running the exit
      // handlers and buffer flushes the child inherited from the test program.
      _exit(127);
    }
    // The parent has to give up its own write end; otherwise the read below would never see the
    // end of the pipe if the child dies without printing.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    port_ = line.empty() ? 0 : std::stoi(line);
  }
  ~MockIdentity() {
    // The check matters: kill with -1 would signal every process this user may signal. waitpid
    // then collects the child so that no zombie stays behind.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The result is dropped, so a control request that fails shows up only in the expectations that
  // follow it.
  void control(const json& v) const {
    (void)http::send({.method = "POST", .url = base() + "/_control", .body = v.dump()});
  }
  json requests() const {
    auto r = http::send({.url = base() + "/_requests"});
    // A failed request gives an empty list, which looks the same as a mock that has not been asked
    // anything yet.
    return r ? json::parse(r->body) : json::array();
  }
  // Token requests, each as the number of scopes it asked for beside the OpenID ones.
  std::vector<size_t> token_scope_counts() const {
    std::vector<size_t> out;
    for (const auto& r : requests()) {
      if (!r["path"].get<std::string>().ends_with("/token")) continue;
      std::string scope = r["form"]["scope"];
      size_t n = 0;
      for (size_t p = 0; (p = scope.find(' ', p)) != std::string::npos; ++p) ++n;
      // Names are separated by single blanks, so there is one more name than blanks, and three of
      // them are the OpenID ones. Four names have three blanks: 3 + 1 - 3 = 1.
      out.push_back(n + 1 - 3);
    }
    return out;
  }

 private:
  // Stays -1 when no child was started, which the destructor tests for.
  pid_t pid_ = -1;
  int port_ = 0;
};

// Has to match the tenant the mock gives its default user, as the first test expects it without
// setting a user.
const std::string kTenant = "11111111-2222-3333-4444-555555555555";

class AuthTool : public testing::HeadlessAppTest {
 protected:
  void add_env(std::map<std::string, std::string>& vars) override {
    // The trailing slash is deliberate: the addresses built from this value must still have a
    // single slash after the host, which the admin consent test checks.
    vars["TOLVENAR_GRAPH_MOCK"] = mock_.base() + "/";
    vars["TOLVENAR_AUTH_AUTO_FOLLOW"] = "";
  }
  std::shared_ptr<auth::AuthState> state() { return app_.states.get<auth::AuthState>(); }
  fs::path data() const { return dir_ / "data"; }
  // Reads the file afresh on each call, so a test can look at it again after a further command. A
  // file that is not there gives an empty string.
  std::string auth_log() const {
    std::ifstream in(data() / "auth.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Cuts off the three characters of "ok ". Callers first make sure that the answer is no error,
  // since the rest has to be JSON.
  json account_of(const std::string& answer) { return json::parse(answer.substr(3)); }

  // One mock per test, so refusals, users and the list of requests never carry over to the next
  // test.
  MockIdentity mock_;
};

// A sign-in goes in two stages: the browser flow asks for one scope, then a second token request
// asks for the full list of 23 without the browser.
TEST_F(AuthTool, LoginAsksForOneScopeThenAllAndServesTokens) {
  std::string login = call(R"({"name":"graph_auth_login"})");
  ASSERT_TRUE(login.starts_with("ok {")) << login;
  auto a = account_of(login);
  EXPECT_EQ(a["email"], "ada@contoso.example");
  EXPECT_EQ(a["tenantId"], kTenant);
  EXPECT_EQ(a["scopes"].size(), 23u);
  EXPECT_EQ(mock_.token_scope_counts(), (std::vector<size_t>{1, 23}));
  // In the order they arrived: 0 is the authorize request, 1 the token request for the code and 2
  // the second stage.
  auto reqs = mock_.requests();
  EXPECT_EQ(reqs[0]["query"]["prompt"], "select_account");
  EXPECT_EQ(reqs[0]["query"]["code_challenge_method"], "S256");
  EXPECT_EQ(reqs[2]["path"], "/" + kTenant + "/oauth2/v2.0/token");  // the account's own tenant
  EXPECT_EQ(call(R"({"name":"graph_auth_account"})"), login);
  EXPECT_TRUE(fs::exists(data() / "graph-account.json"));
  auto cfg = state()->config();
  // The refresh token is kept under a key made from the configuration and the account, so accounts
  // do not overwrite each other's.
  EXPECT_TRUE(state()->token_store().get(auth::refresh_token_key(cfg, *state()->account())));

  // The cached token: the same text, no further request.
  std::string t1 = call(R"({"name":"graph_auth_token"})");
  EXPECT_EQ(call(R"({"name":"graph_auth_token","body":{"forceRefresh":null}})"), t1);
  EXPECT_EQ(mock_.token_scope_counts().size(), 2u);
  std::string t2 = call(R"({"name":"graph_auth_token","body":{"forceRefresh":true}})");
  // The mock gives each token a new text, so a different text proves that the cache was passed
  // over.
  EXPECT_NE(t2, t1);
  EXPECT_EQ(mock_.token_scope_counts(), (std::vector<size_t>{1, 23, 23}));
  EXPECT_EQ(call(R"({"name":"graph_auth_token","body":{"forceRefresh":"yes"}})"),
            "err invalid args `forceRefresh` for command `graph_auth_token`: invalid type: string \"yes\", "
            "expected a boolean");
}

// Four of the 23 scopes need an administrator. When the full list is refused, the login retries
// without them, 23 - 4 = 19, and still succeeds.
TEST_F(AuthTool, RefusedAdminScopesStepDownTo19) {
  mock_.control({{"refuse", {"admin"}}});
  std::string login = call(R"({"name":"graph_auth_login"})");
  ASSERT_TRUE(login.starts_with("ok {")) << login;
  EXPECT_EQ(account_of(login)["scopes"].size(), 19u);
  // The refused attempt counts as well, so the list shows each step down in turn.
  EXPECT_EQ(mock_.token_scope_counts(), (std::vector<size_t>{1, 23, 19}));
  EXPECT_NE(auth_log().find("Admin fehlt: TeamMember.Read.All, Channel.Create, ChannelMessage.Read.All, "
                            "ChannelMessage.ReadWrite"),
            std::string::npos)
      << auth_log();
}

// With both groups refused, neither 23 nor 19 scopes are granted. The login fails, but what it has
// obtained is parked so that a later check can finish it without another browser flow.
TEST_F(AuthTool, MissingApprovalParksThePendingSignInUntilApproved) {
  mock_.control({{"refuse", {"admin", "work"}}});
  EXPECT_EQ(call(R"({"name":"graph_auth_login"})"),
            "err admin_consent_required: Approval missing for ada@contoso.example (tenant " + kTenant +
                ") – admin_consent_required: invalid_grant: AADSTS65001: The user or administrator has not "
                "consented");
  EXPECT_EQ(mock_.token_scope_counts(), (std::vector<size_t>{1, 23, 19}));  // no ".default" under login
  auto cfg = state()->config();
  // The parked state has two halves, the token in the store and the account data in a file. Both
  // have to appear together and vanish together.
  EXPECT_TRUE(state()->token_store().get(auth::pending_key(cfg)));
  EXPECT_TRUE(fs::exists(data() / "graph-pending.json"));
  EXPECT_TRUE(call(R"({"name":"graph_auth_pending"})").starts_with(R"(ok {"name":"Ada Muster")"));
  // A parked sign-in does not count as signed in.
  EXPECT_EQ(call(R"({"name":"graph_auth_account"})"), "ok null");
  EXPECT_EQ(call(R"({"name":"graph_auth_check_consent"})"), "ok null");
  // Asked twice on purpose: a check that finds the approval still missing must not use up the
  // parked sign-in.
  EXPECT_EQ(call(R"({"name":"graph_auth_check_consent"})"), "ok null");

  // Consent by the user himself: the pending account's address and tenant as hints; the tenant
  // still refuses.
  EXPECT_EQ(call(R"({"name":"graph_auth_consent_self","body":{"hint":"other@else.example"}})"),
            "err admin_consent_required: Microsoft requires approval by IT – admin_consent_required: "
            "invalid_grant: "
            "AADSTS65001: The user or administrator has not consented");
  // The last request is the token request of this flow, so the authorize request with the hints is
  // the one before it.
  auto hints = mock_.requests()[mock_.requests().size() - 2]["query"];
  // The address given in the call is overridden by that of the parked account.
  EXPECT_EQ(hints["login_hint"], "ada@contoso.example");
  EXPECT_EQ(hints["domain_hint"], kTenant);
  // The refused attempt leaves the parked sign-in in place for the next check.
  EXPECT_TRUE(fs::exists(data() / "graph-pending.json"));

  // An empty list lifts the refusals, after which the same command completes the sign-in with all
  // 23 scopes.
  mock_.control({{"refuse", json::array()}});
  std::string done = call(R"({"name":"graph_auth_check_consent"})");
  ASSERT_TRUE(done.starts_with("ok {")) << done;
  EXPECT_EQ(account_of(done)["scopes"].size(), 23u);
  EXPECT_EQ(call(R"({"name":"graph_auth_account"})"), done);
  // Once completed, nothing of the parked state may remain, or a later check would take up an old
  // sign-in.
  EXPECT_FALSE(state()->token_store().get(auth::pending_key(cfg)));
  EXPECT_FALSE(fs::exists(data() / "graph-pending.json"));
  EXPECT_EQ(call(R"({"name":"graph_auth_pending"})"), "ok null");
  // Quiet lines are not written under check_consent, and still-waiting writes no outcome.
  std::string log = auth_log();
  EXPECT_EQ(log.find("[check_consent] still: frage"), std::string::npos);
  EXPECT_NE(log.find("[check_consent] still: erteilt User.Read"), std::string::npos);
  EXPECT_NE(log.find("[check_consent] ok"), std::string::npos);
}

// Follows one account while its granted scopes go up and down: 19 at sign-in, 23 after approval,
// 19 after a withdrawal and 9 at the end.
TEST_F(AuthTool, ScopeRefreshAndWithdrawnPermissions) {
  mock_.control({{"refuse", {"admin"}}});
  ASSERT_TRUE(call(R"({"name":"graph_auth_login"})").starts_with("ok {"));
  mock_.control({{"refuse", json::array()}});
  // A scope refresh asks for the full list again, so permissions approved after the sign-in arrive
  // without a new one.
  std::string more = call(R"({"name":"graph_auth_refresh_scopes"})");
  EXPECT_EQ(account_of(more)["scopes"].size(), 23u);
  EXPECT_NE(
      auth_log().find("[refresh_scopes] 19 → 23 Berechtigungen, neu: TeamMember.Read.All, Channel.Create, "
                      "ChannelMessage.Read.All, ChannelMessage.ReadWrite\n"),
      std::string::npos)
      << auth_log();

  // A token refresh refused for withdrawn permissions asks for what is still granted.
  mock_.control({{"refuse", {"admin"}}});
  // The caller still gets a token although the first attempt with 23 scopes is refused: the
  // refresh retries with the shorter list.
  EXPECT_TRUE(call(R"({"name":"graph_auth_token","body":{"forceRefresh":true}})").starts_with("ok \"at-"));
  // The account takes over the shorter list, so it does not claim scopes its token lacks.
  EXPECT_EQ(state()->account()->scopes.size(), 19u);
  EXPECT_NE(
      auth_log().find("[token] Berechtigungen nicht mehr erteilt (admin_consent_required: invalid_grant: "
                      "AADSTS65001"),
      std::string::npos);
  EXPECT_NE(
      auth_log().find("[token] zurückgenommen: TeamMember.Read.All, Channel.Create, ChannelMessage.Read.All, "
                      "ChannelMessage.ReadWrite\n"),
      std::string::npos);

  // Even the list without administrator scopes refused: the scope refresh steps down to ".default".
  mock_.control({{"refuse", {"admin", "work"}}});
  std::string fewer = call(R"({"name":"graph_auth_refresh_scopes"})");
  // One name is requested, but nine scopes come back: the default scope stands for whatever is
  // already granted.
  EXPECT_EQ(account_of(fewer)["scopes"].size(), 9u);
  EXPECT_EQ(mock_.token_scope_counts().back(), 1u);  // the default scope alone
  EXPECT_NE(auth_log().find("[refresh_scopes] 19 → 9 Berechtigungen, zurückgenommen: Mail.ReadWrite.Shared"),
            std::string::npos);
  EXPECT_NE(auth_log().find("[refresh_scopes] ok"), std::string::npos);
}

// With the consumers tenant there is no second stage: one authorize and one token request, the
// latter with all nine scopes at once.
TEST_F(AuthTool, ConsumersTenantIsOneFlowWithNineScopes) {
  std::string view = call(R"({"name":"graph_auth_set_config","body":{"patch":{"tenantId":"consumers"}}})");
  ASSERT_TRUE(view.starts_with(R"(ok {"clientId")")) << view;
  std::string login = call(R"({"name":"graph_auth_login","body":{"hint":"  "}})");
  ASSERT_TRUE(login.starts_with("ok {")) << login;
  auto reqs = mock_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["path"], "/consumers/oauth2/v2.0/authorize");
  // The blank hint from the call must vanish altogether and not be sent as an empty parameter.
  EXPECT_FALSE(reqs[0]["query"].contains("login_hint"));
  EXPECT_EQ(mock_.token_scope_counts(), (std::vector<size_t>{9}));
  EXPECT_EQ(auth_log().find("Stufe 1 ok"), std::string::npos);
}

// A personal account picked under a work configuration takes a second browser flow; the first
// flow's closed connection must not push it off the configured port.
TEST_F(AuthTool, BothBrowserFlowsOfOneSignInUseTheConfiguredPort) {
  // Finds a free port: bound with port 0, the socket gets one from the system, and getsockname
  // tells which. It is closed again so that the sign-in can bind the same number.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  close(probe);
  const std::string port = std::to_string(ntohs(a.sin_port));
  ASSERT_TRUE(call(R"({"name":"graph_auth_set_config","body":{"patch":{"redirectPort":)" + port + "}}}")
                  .starts_with("ok {"));
  // The consumer tenant id makes this a personal account, which is what brings about the second
  // browser flow.
  mock_.control({{"user",
                  {{"name", "Cy"},
                   {"preferred_username", "cy@outlook.example"},
                   {"tid", std::string(auth::kConsumerTenantId)},
                   {"oid", "c0"}}}});
  std::string login = call(R"({"name":"graph_auth_login"})");
  ASSERT_TRUE(login.starts_with("ok {")) << login;
  std::vector<std::string> redirects;
  for (const auto& r : mock_.requests())
    if (r["path"].get<std::string>().ends_with("/authorize")) redirects.push_back(r["query"]["redirect_uri"]);
  // Two equal entries show both that a second flow took place and that it did not move to another
  // port.
  EXPECT_EQ(redirects, (std::vector<std::string>{"http://localhost:" + port, "http://localhost:" + port}));
}

TEST_F(AuthTool, ConcurrentTokenCallsMakeOneRefresh) {
  mock_.control({{"expires_in", 200}});  // the sign-in's token is never served from the cache
  ASSERT_TRUE(call(R"({"name":"graph_auth_login"})").starts_with("ok {"));
  // Set only after the sign-in: its token is too short-lived to be reused, while the token of the
  // first refresh lasts long enough to serve the other nine calls.
  mock_.control({{"expires_in", 3600}});
  std::vector<std::string> answers(10);
  {
    // The jthreads join at the end of this block, so all answers are complete before they are
    // compared. Each thread writes to its own element, so no lock is needed.
    std::vector<std::jthread> threads;
    for (auto& a : answers) threads.emplace_back([&] { a = call(R"({"name":"graph_auth_token"})"); });
  }
  for (const auto& a : answers) EXPECT_EQ(a, answers[0]);
  EXPECT_TRUE(answers[0].starts_with("ok \"at-"));
  EXPECT_EQ(mock_.token_scope_counts().size(), 3u);  // code, stage 2, one refresh
}

TEST_F(AuthTool, CancelEndsAWaitingLogin) {
  // The mock now leaves the browser request unanswered, so the login waits until it is cancelled.
  mock_.control({{"hold", true}});
  // The code before the colon is the same in both languages; only the text after it is translated.
  for (std::string lang : {"en", "de"}) {
    set_locale(lang);
    // The second round already finds the requests of the first, so the wait below looks for a
    // change in the count.
    size_t before = mock_.requests().size();
    std::string answer;
    std::chrono::steady_clock::time_point answered;
    std::jthread login([&] {
      answer = call(R"({"name":"graph_auth_login"})");
      answered = std::chrono::steady_clock::now();
    });
    while (mock_.requests().size() == before) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The mock having seen the request does not yet mean that the login is waiting for the
    // redirect; the pause gives it time to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(answer, "");
    auto cancelled_at = std::chrono::steady_clock::now();
    EXPECT_EQ(call(R"({"name":"graph_auth_cancel"})"), "ok null");
    // The join also makes answer and answered readable here, as the login thread writes both.
    login.join();
    // Well short of any wait of the login: the cancel itself ends it.
    EXPECT_LT(answered - cancelled_at, std::chrono::milliseconds(1000));
    EXPECT_EQ(answer,
              lang == "en" ? "err cancelled: Sign-in cancelled" : "err cancelled: Anmeldung abgebrochen");
  }
  EXPECT_NE(auth_log().find("[browser] abgebrochen"), std::string::npos);
}

TEST_F(AuthTool, SwitchBackRestoresTheFormerAccountAndLogoutClearsAll) {
  ASSERT_TRUE(call(R"({"name":"graph_auth_login"})").starts_with("ok {"));
  auto cfg = state()->config();
  // A copy, since the next sign-in replaces the account in the state.
  auto ada = *state()->account();
  mock_.control(
      {{"user",
        {{"name", "Bo"}, {"preferred_username", "bo@contoso.example"}, {"tid", kTenant}, {"oid", "b0"}}}});
  ASSERT_TRUE(call(R"({"name":"graph_auth_login"})").starts_with(R"(ok {"name":"Bo")"));
  auto bo = *state()->account();
  // The former account is set aside on disk, which is what makes switching back possible.
  EXPECT_TRUE(fs::exists(data() / "graph-account-previous.json"));
  // Without the key nothing is decided, and the switch stays open for the call below.
  EXPECT_EQ(
      call(R"({"name":"graph_auth_decide_switch"})"),
      "err invalid args `keepNew` for command `graph_auth_decide_switch`: command graph_auth_decide_switch "
      "missing required key keepNew");

  EXPECT_EQ(call(R"({"name":"graph_auth_decide_switch","body":{"keepNew":false}})"),
            "ok " + skarnel::json::to_text(ada));
  // Going back drops the refresh token of the rejected account and keeps the former one's, so the
  // token call below works without a new sign-in.
  EXPECT_FALSE(state()->token_store().get(auth::refresh_token_key(cfg, bo)));
  EXPECT_TRUE(state()->token_store().get(auth::refresh_token_key(cfg, ada)));
  EXPECT_EQ(auth::read_account_file(data() / "graph-account.json")->user_id, ada.user_id);
  EXPECT_FALSE(fs::exists(data() / "graph-account-previous.json"));
  // The former account's token is used from now on.
  EXPECT_TRUE(call(R"({"name":"graph_auth_token"})").starts_with("ok \"at-"));

  EXPECT_EQ(call(R"({"name":"graph_auth_logout"})"), "ok null");
  EXPECT_EQ(call(R"({"name":"graph_auth_account"})"), "ok null");
  EXPECT_FALSE(state()->token_store().get(auth::refresh_token_key(cfg, ada)));
  // Logout also covers files that may not exist at this point; none of the three may be there
  // afterwards.
  for (auto f : {"graph-account.json", "graph-account-previous.json", "graph-pending.json"})
    EXPECT_FALSE(fs::exists(data() / f)) << f;
  EXPECT_EQ(call(R"({"name":"graph_auth_token"})"), "err interaction_required: Not signed in");
  EXPECT_NE(auth_log().find("[logout] abgemeldet"), std::string::npos);
}

// Only a change that affects the sign-in itself ends it. The Graph address merely says where
// requests go, so the account stays.
TEST_F(AuthTool, NewTenantSignsOutGraphAddressAloneDoesNot) {
  ASSERT_TRUE(call(R"({"name":"graph_auth_login"})").starts_with("ok {"));
  EXPECT_TRUE(
      call(
          R"({"name":"graph_auth_set_config","body":{"patch":{"graphBaseUrl":"https://graph.example/v1.0/"}}})")
          .starts_with("ok {"));
  EXPECT_NE(call(R"({"name":"graph_auth_account"})"), "ok null");
  EXPECT_EQ(call(R"({"name":"graph_auth_set_config","body":{"patch":{"tenantId":"Common"}}})"),
            "err Tenant: GUID, domain, “organizations”, “consumers” or “common”");
  // A refused patch changes nothing, so the account is still signed in.
  EXPECT_NE(call(R"({"name":"graph_auth_account"})"), "ok null");
  std::string view =
      call(R"({"name":"graph_auth_set_config","body":{"patch":{"tenantId":"contoso.example"}}})");
  EXPECT_NE(view.find(R"("tenantId":"contoso.example")"), std::string::npos) << view;
  // The new tenant is accepted, and the account signed in under the old one is dropped with it.
  EXPECT_EQ(call(R"({"name":"graph_auth_account"})"), "ok null");
  // Text is not converted: "80" is refused by its type before any rule about ports applies.
  EXPECT_EQ(call(R"({"name":"graph_auth_set_config","body":{"patch":{"redirectPort":"80"}}})"),
            "err invalid args `patch` for command `graph_auth_set_config`: invalid type: string \"80\", "
            "expected u16");
}

TEST_F(AuthTool, AdminConsentTenantDiscoveryAndHint) {
  std::string r = call(R"({"name":"graph_auth_admin_consent","body":{"tenant":null}})");
  EXPECT_EQ(r, R"(ok {"ok":true,"tenant":")" + kTenant + R"("})");
  // Without a tenant the request goes to "organizations", and the answer names the tenant that
  // actually consented.
  EXPECT_EQ(mock_.requests()[0]["path"], "/organizations/v2.0/adminconsent");
  mock_.control({{"domains", {{"contoso.example", "https://login.example/" + kTenant + "/v2.0/"}}}});
  // Blanks around the address and capital letters do not matter. The tenant id is taken out of the
  // issuer address that the mock gives for the domain.
  EXPECT_EQ(call(R"({"name":"graph_auth_tenant_of","body":{"email":" Ada@Contoso.Example "}})"),
            "ok \"" + kTenant + "\"");
  // The next two addresses must be settled without the network, one as a public mail provider and
  // one for a domain name with an underscore, so the count may not change.
  size_t n = mock_.requests().size();
  EXPECT_EQ(call(R"({"name":"graph_auth_tenant_of","body":{"email":"x@GMAIL.de"}})"), "ok null");
  EXPECT_EQ(call(R"({"name":"graph_auth_tenant_of","body":{"email":"x@un_der.example"}})"), "ok null");
  EXPECT_EQ(mock_.requests().size(), n);
  EXPECT_EQ(call(R"({"name":"graph_auth_tenant_of","body":{"email":"nobody.example"}})"), "ok null");
  EXPECT_EQ(call(R"({"name":"graph_auth_account_hint"})"), "ok null");
  // For admin consent "common" is replaced by "organizations" in the path.
  std::string url = call(R"({"name":"graph_auth_admin_consent_url","body":{"tenant":"common"}})");
  EXPECT_TRUE(url.starts_with("ok \"" + mock_.base() + "/organizations/v2.0/adminconsent?client_id=")) << url;
  // The address to pass on returns to a public page, unlike the browser flows, which come back to
  // a port on this machine.
  EXPECT_NE(url.find("&redirect_uri=https%3A%2F%2Fdoraduza.tolvenar.app%2Ffreigabe&state="),
            std::string::npos);
}

TEST_F(AuthTool, MainWindowComesBackWhenTheBrowserDid) {
  shell::FakeShell sh;
  sh.add_window("main");
  app_.shell = &sh;
  // The shell's own sequence of window requests; shown and focused once is what counts here.
  auto raised = [&] {
    auto a = sh.actions();
    return std::count(a.begin(), a.end(), "show main") == 1 &&
           std::count(a.begin(), a.end(), "set_focus main") == 1;
  };
  ASSERT_TRUE(call(R"({"name":"graph_auth_login"})").starts_with("ok {"));
  EXPECT_TRUE(raised());
  // Joined before the list of actions is cleared, so that no thread of this round adds to the next
  // one.
  join_attention_threads();

  sh.clear_actions();
  // The browser comes back here as well, only with a refusal, and the window has to be raised all
  // the same.
  mock_.control({{"deny", "The user declined"}});
  EXPECT_EQ(call(R"({"name":"graph_auth_consent_self","body":{"hint":"ada@contoso.example"}})"),
            "err admin_consent_required: Microsoft requires approval by IT – consent_declined: "
            "access_denied: The user "
            "declined");
  EXPECT_TRUE(raised());
  auto q = mock_.requests().back()["query"];
  EXPECT_EQ(q["login_hint"], "ada@contoso.example");
  // With no parked account to supply a tenant, the domain hint is the part of the address after
  // the @.
  EXPECT_EQ(q["domain_hint"], "contoso.example");
  join_attention_threads();

  sh.clear_actions();
  // A null lifts the refusal, and hold keeps the browser from coming back.
  mock_.control({{"deny", nullptr}, {"hold", true}});
  std::jthread login(
      [&] { EXPECT_EQ(call(R"({"name":"graph_auth_login"})"), "err cancelled: Sign-in cancelled"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(call(R"({"name":"graph_auth_cancel"})"), "ok null");
  login.join();
  // The login ended by cancel, not by a redirect, so the window must not be pulled to the front.
  EXPECT_TRUE(sh.actions().empty());
  // The fake is local to this test and goes before the fixture does, so the app may not keep its
  // address.
  app_.shell = nullptr;
}

}  // namespace
}  // namespace tolvenar::lib
