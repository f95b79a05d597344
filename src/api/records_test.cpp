/*
 * Checks that a minimal client record gets its defaults, is written back with a fixed key order,
 * and that bad input gives the exact error texts.
 */
#include "api/records.h"

#include <gtest/gtest.h>

namespace tolvenar::api {
namespace {

TEST(ClientRecord, DefaultsErrorsAndWriteBack) {
  auto c = read_client(*json::parse_strict(R"({"id":"1","name":"n","scopes":["read"],"createdAt":"t"})"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->confirm, Confirm::kAll);
  EXPECT_FALSE(c->paired);
  std::string out;
  json::Writer w(out);
  write_json(w, *c);
  // Neither `hash` nor `lastUsedAt` appears, because both are unset.
  EXPECT_EQ(out, R"({"id":"1","name":"n","scopes":["read"],"confirm":"all","createdAt":"t","paired":false})");
  EXPECT_EQ(read_client(*json::parse(R"({"id":"1","name":"n","scopes":[]})")).error(),
            "missing field `createdAt`");
  EXPECT_EQ(read_client(*json::parse(R"({"id":"1","name":"n","scopes":["admin"],"createdAt":"t"})")).error(),
            "unknown variant `admin`, expected `read` or `write`");
  EXPECT_EQ(read_confirm(*json::parse(R"("x")")).error(),
            "unknown variant `x`, expected one of `all`, `delete`, `none`");
  // A tag may also come as an object with the variant as its key and null as its value.
  EXPECT_EQ(*read_confirm(*json::parse(R"({"delete":null})")), Confirm::kDelete);
}

}  // namespace
}  // namespace tolvenar::api
