/*
 * Pins the JSON side of the auth records: which fields may be absent, which texts come out, and
 * the exact wording of the reader's errors. The cases feed small literals through the parser and a
 * reader, or write a record back, and compare whole strings, so field order and spacing count too.
 */
#include "auth/records.h"

#include <gtest/gtest.h>

namespace tolvenar::auth {
namespace {

TEST(AuthRecords, ConfigDefaultsAndPrettyForm) {
  auto c = read_auth_config(
      *json::parse_strict(R"({"clientId":"c","tenantId":"t","authorityHost":"h","graphBaseUrl":"g"})"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->mobile_redirect_uri, "msauth.app.tolvenar.doraduza://auth");
  EXPECT_FALSE(c->redirect_port);
  EXPECT_EQ(
      json::to_text(*c, true),
      "{\n  \"clientId\": \"c\",\n  \"tenantId\": \"t\",\n  \"authorityHost\": \"h\",\n  \"graphBaseUrl\": "
      "\"g\",\n  \"mobileRedirectUri\": \"msauth.app.tolvenar.doraduza://auth\"\n}");
  // This object also lacks `tenantId`, so the duplicate must be reported ahead of a missing field.
  auto dup = read_auth_config(*json::parse_strict(R"({"clientId":"c","clientId":"d"})"));
  EXPECT_EQ(dup.error(), "duplicate field `clientId`");
}

TEST(AuthRecords, PatchTokenAccount) {
  auto empty = read_config_patch(*json::parse("{}"));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->client_id || empty->redirect_port);
  // 70000 is above 65535, the largest value a u16 can hold.
  EXPECT_EQ(read_config_patch(*json::parse(R"({"redirectPort":70000})")).error(),
            "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(read_config_patch(*json::parse(R"(["a","b"])")).error(),
            "invalid length 2, expected struct ConfigPatch with 5 elements");
  auto tok = read_token_response(*json::parse(R"({"access_token":"x"})"));
  ASSERT_TRUE(tok);
  EXPECT_FALSE(tok->refresh_token || tok->expires_in);
  EXPECT_EQ(read_token_response(*json::parse(R"({"id_token":null})")).error(),
            "missing field `access_token`");
  // The sixth member is empty here and must leave no key in the text.
  Account a{"N", "e@x", "t", "u", {"Mail.Read"}, std::nullopt};
  EXPECT_EQ(json::to_text(a),
            R"({"name":"N","email":"e@x","tenantId":"t","userId":"u","scopes":["Mail.Read"]})");
}

}  // namespace
}  // namespace tolvenar::auth
