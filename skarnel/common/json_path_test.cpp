/*
 * Checks the path writer, the splitter and the column path built from both against literal bytes.
 */
#include "skarnel/common/json_path.h"

#include <gtest/gtest.h>

namespace skarnel {
namespace {

TEST(JsonPathWriter, PushPopAndExpandDots) {
  JsonPathWriter w;
  w.push("a");
  w.push("b");
  w.push("c");
  // The literals are broken after \x01 because a hex escape swallows every hex digit that follows:
  // "\x01b" would be the single byte 0x1B.
  EXPECT_EQ(w.as_str(),
            "a\x01"
            "b\x01"
            "c");
  w.pop();
  EXPECT_EQ(w.as_str(),
            "a\x01"
            "b");
  w.pop();
  w.pop();
  EXPECT_EQ(w.as_str(), "");
  w.pop();  // nothing pushed: no change
  EXPECT_EQ(w.as_str(), "");

  w.push("a");
  w.push("");
  // The empty segment adds nothing but its separator.
  EXPECT_EQ(w.as_str(), "a\x01");
  w.clear();
  w.push("a.b");
  EXPECT_EQ(w.as_str(), "a.b");
  w.clear();
  w.set_expand_dots(true);
  w.push("a.b");
  EXPECT_EQ(w.as_str(),
            "a\x01"
            "b");
  w.pop();  // one pop removes both parts
  EXPECT_EQ(w.as_str(), "");
}

TEST(SplitJsonPath, Table) {
  struct Case {
    std::string_view text;
    std::vector<std::string> want;
  };
  // With C++ escaping removed, the fifth text is a and two backslashes, which yield one; the sixth
  // ends in a single backslash, which is dropped.
  const Case cases[] = {
      {"a.b", {"a", "b"}}, {"a\\.b", {"a.b"}}, {"a..b", {"a", "", "b"}}, {"", {""}},
      {"a\\\\", {"a\\"}},  {"a\\", {"a"}},     {"ä\\ö.x", {"äö", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_json_path(c.text), c.want) << c.text;
}

TEST(BuildJsonColumnPath, FieldNameIsNeverExpanded) {
  EXPECT_EQ(build_json_column_path("attrs", true, "color.dark"),
            "attrs\x01"
            "color\x01"
            "dark");
  EXPECT_EQ(build_json_column_path("attrs", false, "color\\.dark"),
            "attrs\x01"
            "color.dark");
  // The escape only keeps the splitter from cutting. The writer receives color.dark as one segment
  // and expands its dot, so the result equals that of the unescaped path.
  EXPECT_EQ(build_json_column_path("attrs", true, "color\\.dark"),
            "attrs\x01"
            "color\x01"
            "dark");
  EXPECT_EQ(build_json_column_path("a.b", true, "c"),
            "a.b\x01"
            "c");
}

}  // namespace
}  // namespace skarnel
