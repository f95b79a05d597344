/*
 * Checks the configuration from file and environment through to the view, and from a patch to the
 * written file. Two tables drive most of it: one loads a file text together with a set of
 * variables, the other applies a JSON patch and reads the file back. Each case works in its own
 * temporary folder, so no stored file carries over to the next. The error texts depend on the
 * current language, which is set for the whole process, so the patch test sets it before
 * comparing.
 */
#include "auth/config.h"

#include <gtest/gtest.h>

#include "auth/test_util.h"

namespace tolvenar::auth {
namespace {

using testing::env_of;
using testing::TempDir;

// Left without its closing brace so that a case can append further fields, or text after the
// object, and close it itself.
const std::string kGood =
    R"({"clientId":"c0ffee00-1111-2222-3333-444455556666","tenantId":"common",)"
    R"("authorityHost":"https://login.example","graphBaseUrl":"https://graph.example/v1.0")";

// Covers the precedence of the layers and the fallbacks. A file with a missing field, a port of
// 70000, a port given as a string or text after the object yields the defaults as a whole, not
// field by field.
TEST(AuthConfig, LoadTable) {
  struct Case {
    std::optional<std::string> file;
    // The mock address wins over TOLVENAR_GRAPH_AUTHORITY_HOST even when both are set, and an
    // empty client id variable gives the mock id only together with the mock address; alone it
    // stays empty.
    std::map<std::string, std::string> env;
    // "builtin" and "default" stand for the constants and are resolved in the loop below; the
    // tenant is compared as written.
    std::string client, tenant, authority, graph;
    // An unusable port variable leaves the earlier value: "-1" keeps the 7 from the file, while
    // "65536" without a file leaves none.
    std::optional<uint16_t> port;
  } cases[] = {
      {std::nullopt, {}, "builtin", "common", "default", "default", std::nullopt},
      {R"({"clientId":"  ","tenantId":"t.example","authorityHost":"https://a","graphBaseUrl":"https://g"})",
       {},
       "builtin",
       "t.example",
       "https://a",
       "https://g",
       std::nullopt},
      {R"({"clientId":"x","tenantId":"t","authorityHost":"https://a"})",
       {},
       "builtin",
       "common",
       "default",
       "default",
       std::nullopt},
      {kGood + R"(,"redirectPort":70000})", {}, "builtin", "common", "default", "default", std::nullopt},
      {kGood + R"(,"redirectPort":"80"})", {}, "builtin", "common", "default", "default", std::nullopt},
      {kGood + "} x", {}, "builtin", "common", "default", "default", std::nullopt},
      {kGood + R"(,"extra":[1],"redirectPort":8400})",
       {},
       "c0ffee00-1111-2222-3333-444455556666",
       "common",
       "https://login.example",
       "https://graph.example/v1.0",
       8400},
      {std::nullopt,
       {{"TOLVENAR_GRAPH_REDIRECT_PORT", "+8400"}},
       "builtin",
       "common",
       "default",
       "default",
       8400},
      {kGood + R"(,"redirectPort":7})",
       {{"TOLVENAR_GRAPH_REDIRECT_PORT", "-1"}},
       "c0ffee00-1111-2222-3333-444455556666",
       "common",
       "https://login.example",
       "https://graph.example/v1.0",
       7},
      {std::nullopt,
       {{"TOLVENAR_GRAPH_REDIRECT_PORT", "65536"}},
       "builtin",
       "common",
       "default",
       "default",
       std::nullopt},
      {std::nullopt,
       {{"TOLVENAR_GRAPH_REDIRECT_PORT", "84a"}},
       "builtin",
       "common",
       "default",
       "default",
       std::nullopt},
      {std::nullopt,
       {{"TOLVENAR_GRAPH_REDIRECT_PORT", ""}},
       "builtin",
       "common",
       "default",
       "default",
       std::nullopt},
      {std::nullopt,
       {{"TOLVENAR_GRAPH_MOCK", "http://127.0.0.1:9000//"},
        {"TOLVENAR_GRAPH_AUTHORITY_HOST", "https://other"}},
       "builtin",
       "common",
       "http://127.0.0.1:9000",
       "http://127.0.0.1:9000/v1.0",
       std::nullopt},
      {std::nullopt,
       {{"TOLVENAR_GRAPH_CLIENT_ID", ""}, {"TOLVENAR_GRAPH_MOCK", "http://localhost:1"}},
       std::string(kMockClientId),
       "common",
       "http://localhost:1",
       "http://localhost:1/v1.0",
       std::nullopt},
      {std::nullopt, {{"TOLVENAR_GRAPH_CLIENT_ID", ""}}, "", "common", "default", "default", std::nullopt},
      {std::nullopt,
       {{"TOLVENAR_GRAPH_TENANT_ID", "\xff"}},
       "builtin",
       "common",
       "default",
       "default",
       std::nullopt},
      // Addresses that would carry tokens in clear to another machine keep their defaults.
      {R"({"clientId":"","tenantId":"common","authorityHost":"http://login.example","graphBaseUrl":"https://g"})",
       {},
       "builtin",
       "common",
       "default",
       "https://g",
       std::nullopt},
      {std::nullopt,
       {{"TOLVENAR_GRAPH_MOCK", "http://10.1.2.3:80"}},
       "builtin",
       "common",
       "default",
       "default",
       std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir d;
    if (c.file) testing::write_text(d.path / "graph-auth.json", *c.file);
    // Passing the case's own map replaces the default process_env, so variables set on the machine
    // running the test do not count.
    AuthConfig got = load_config(d.path, env_of(c.env));
    auto want = [](const std::string& v, std::string_view def) {
      return v == "default" ? std::string(def) : v;
    };
    std::string trace = c.file.value_or("no file") + " / " + (c.env.empty() ? "" : c.env.begin()->second);
    EXPECT_EQ(got.client_id, c.client == "builtin" ? std::string(kBuiltInClientId) : c.client) << trace;
    EXPECT_EQ(got.tenant_id, c.tenant) << trace;
    EXPECT_EQ(got.authority_host, want(c.authority, kDefaultAuthorityHost)) << trace;
    EXPECT_EQ(got.graph_base_url, want(c.graph, kDefaultGraphBaseUrl)) << trace;
    EXPECT_EQ(got.redirect_port, c.port) << trace;
  }
}

// Compares the exact JSON text, which pins the field order and the omission of a redirect port
// that is not set. The second half shows that an IPv6 loopback authority host also counts as mock.
TEST(AuthConfig, DefaultView) {
  TempDir d;
  auto v = view(load_config(d.path, env_of({})), true);
  EXPECT_EQ(json::to_text(v),
            fmt::format(R"({{"clientId":"{}","tenantId":"common","authorityHost":"{}",)"
                        R"("graphBaseUrl":"{}","persistent":true,"mock":false,"builtIn":true}})",
                        kBuiltInClientId, kDefaultAuthorityHost, kDefaultGraphBaseUrl));
  auto m = load_config(d.path, env_of({{"TOLVENAR_GRAPH_MOCK", "http://[::1]:5"}}));
  EXPECT_TRUE(view(m, false).mock);
}

// Rows with an error expect that message and no file; the others name one field and the value it
// must have on disk. A null in the patch acts like a missing field, so the tenant stays "common".
TEST(AuthConfig, PatchTable) {
  set_locale("en");
  struct Case {
    std::string patch;
    std::string error;  // empty: passes
    // The key to read back from the written file and its expected value, with numbers given as
    // their JSON text.
    std::string field, stored;
  } cases[] = {
      {R"({"clientId":"  word "})", "Client ID must be a GUID", "", ""},
      {R"({"clientId":""})", "", "clientId", ""},
      {R"({"authorityHost":" https://login.example/// "})", "", "authorityHost", "https://login.example"},
      {R"({"authorityHost":"http://localhost:8080"})", "", "authorityHost", "http://localhost:8080"},
      {R"({"authorityHost":"http://localhost"})", "Address must be https: http://localhost", "", ""},
      {R"({"graphBaseUrl":"HTTPS://graph.example"})", "Address must be https: HTTPS://graph.example", "", ""},
      {R"({"tenantId":"Common"})", "Tenant: GUID, domain, “organizations”, “consumers” or “common”", "", ""},
      {R"({"tenantId":"my-firm2.example"})", "", "tenantId", "my-firm2.example"},
      {R"({"tenantId":"."})", "", "tenantId", "."},
      {R"({"tenantId":"my_firm.example"})", "Tenant: GUID, domain, “organizations”, “consumers” or “common”",
       "", ""},
      {R"({"tenantId":"ABCDEF01-2345-6789-ABCD-EF0123456789"})", "", "tenantId",
       "ABCDEF01-2345-6789-ABCD-EF0123456789"},
      {R"({"redirectPort":0})", "", "redirectPort", "0"},
      {R"({"redirectPort":null,"tenantId":null})", "", "tenantId", "common"},
  };
  for (const auto& c : cases) {
    TempDir d;
    auto patch = read_config_patch(*json::parse(c.patch));
    ASSERT_TRUE(patch) << c.patch;
    auto r = load_and_patch(d.path, *patch);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error) << c.patch;
      // Shows that validation comes before the write: a refused patch must not leave a file
      // behind, not even one with defaults.
      EXPECT_FALSE(std::filesystem::exists(d.path / "graph-auth.json"));
      continue;
    }
    ASSERT_TRUE(r) << c.patch << ": " << r.error();
    auto file = json::parse(testing::read_text(d.path / "graph-auth.json"));
    ASSERT_TRUE(file);
    // Strings are compared without their quotes, anything else as dumped JSON, so port 0 matches
    // "0".
    EXPECT_EQ((*file)[c.field].is_string() ? (*file)[c.field].get<std::string>() : (*file)[c.field].dump(),
              c.stored)
        << c.patch;
  }
  // The same broken rule must give the German text once the language changes, because validate
  // picks the text at the time of the call.
  set_locale("de");
  TempDir d;
  EXPECT_EQ(load_and_patch(d.path, ConfigPatch{.client_id = "x"}).error(), "Client-ID muss eine GUID sein");
  // Puts English back, as the setting outlives this test.
  set_locale("en");
}

// The file keeps the empty id as given, and only loading turns it into the built-in one. The exact
// text also pins the indentation of two blanks, the absence of a final line feed and the missing
// redirect port.
TEST(AuthConfig, EmptyClientIdStoredAndLoadedAsBuiltIn) {
  TempDir d;
  ASSERT_TRUE(load_and_patch(d.path, ConfigPatch{.client_id = ""}));
  EXPECT_EQ(
      testing::read_text(d.path / "graph-auth.json"),
      fmt::format(
          "{{\n  \"clientId\": \"\",\n  \"tenantId\": \"common\",\n  \"authorityHost\": \"{}\",\n  "
          "\"graphBaseUrl\": \"{}\",\n  \"mobileRedirectUri\": \"msauth.app.tolvenar.doraduza://auth\"\n}}",
          kDefaultAuthorityHost, kDefaultGraphBaseUrl));
  EXPECT_TRUE(view(load_config(d.path, env_of({})), false).built_in);
}

// The refused rows each break a different step of is_guid: the brace makes the first group nine
// characters long, the shortened id has eleven in its last group, the trailing dash opens a sixth
// group, "g" is no hex digit, and the empty string is one group of length 0.
TEST(AuthConfig, GuidTable) {
  for (auto [s, ok] :
       std::initializer_list<std::pair<const char*, bool>>{{"9188040d-6c67-4c5b-b112-36a304b66dad", true},
                                                           {"9188040D-6C67-4C5B-B112-36A304B66DAD", true},
                                                           {"{9188040d-6c67-4c5b-b112-36a304b66dad}", false},
                                                           {"9188040d-6c67-4c5b-b112-36a304b66da", false},
                                                           {"9188040d-6c67-4c5b-b112-36a304b66dad-", false},
                                                           {"9188040g-6c67-4c5b-b112-36a304b66dad", false},
                                                           {"", false}})
    EXPECT_EQ(is_guid(s), ok) << s;
  EXPECT_FALSE(is_loopback_http_url("http://localhost"));
  EXPECT_FALSE(is_loopback_http_url("HTTP://127.0.0.1:1"));
}

}  // namespace
}  // namespace tolvenar::auth
