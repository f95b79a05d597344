/*
 * Pins the JSON forms of the storage records: which inputs are read, the exact error texts and
 * which keys are left out when writing. Most checks compare whole strings, so a changed key order
 * or wording fails them.
 */
#include "fsops/batch_records.h"

#include <gtest/gtest.h>

namespace tolvenar::fsops {
namespace {

TEST(OpRecord, ReadTable) {
  // An empty second text means the input must be read; otherwise it is the exact error. The first
  // row has "path" before "op", so the tag need not come first in an object.
  const std::pair<const char*, const char*> errors[] = {
      {R"({"path":"/a","op":"mkdir"})", ""},
      {R"(["copy","/a","/b"])", ""},
      {R"({"op":"trash","id":"t","path":"/a","members":[]})", ""},
      {R"({"op":"delete","path":"/a"})",
       "unknown variant `delete`, expected one of `mkdir`, `copy`, `move`, `trash`, `restore`, `purge`"},
      {R"({"path":"/a"})", "missing field `op`"},
      {R"({"op":"trash","id":"t","path":"/a"})", "missing field `members`"},
      {R"(["copy","/a"])", "invalid length 1, expected struct variant Op::Copy with 2 elements"},
      {R"(["mkdir"])", "invalid length 0, expected struct variant Op::Mkdir with 1 element"},
      {R"({"op":"purge","id":"x","confirmed":"yes"})", "invalid type: string \"yes\", expected a boolean"},
  };
  for (auto [text, want] : errors) {
    auto op = read_op(*json::parse(text));
    if (*want == 0)
      EXPECT_TRUE(op) << text << ": " << op.error();
    else
      EXPECT_EQ(op ? std::string("<ok>") : op.error(), want) << text;
  }
  // The array stops after the fourth field: true lands in `confirmed`, and `permanent` keeps its
  // default.
  auto trash = read_op(*json::parse(R"(["trash","t","/a",["/a/x"],true])"));
  ASSERT_TRUE(trash);
  EXPECT_TRUE(std::get<OpTrash>(*trash).confirmed);
  EXPECT_FALSE(std::get<OpTrash>(*trash).permanent);
}

TEST(OpResultRecord, LeftOutKeys) {
  EXPECT_EQ(json::to_text(OpResult{true, std::nullopt, std::nullopt, false}), R"({"ok":true})");
  EXPECT_EQ(json::to_text(OpResult{false, "nope", std::nullopt, false}), R"({"ok":false,"error":"nope"})");
  // The stamp's values are given as size, then time: 3 and 4 come out as "size" and "mtimeMs".
  EXPECT_EQ(json::to_text(OpResult{true, std::nullopt, FileStamp{3, 4}, true}),
            R"({"ok":true,"stamp":{"size":3,"mtimeMs":4},"purged":true})");
}

TEST(StorageRecords, WriteForms) {
  EXPECT_EQ(json::to_text(ChangedPath{"r", std::nullopt}), R"({"rootId":"r","rel":null})");
  // Letter, file system, total and free are unset and so missing from the text, while the empty
  // label is a plain string and is written.
  Drive d{"/media/x", "",           std::nullopt, DriveKind::kRemovable, false,
          "v1",       std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_text(d),
            R"({"path":"/media/x","label":"","kind":"removable","system":false,"volume":"v1"})");
  // Neither trash name nor mark is given, so "file" and "mark" don't appear.
  EXPECT_EQ(json::to_text(TrashEntry{"/a", {"/a/b"}, 9}), R"({"path":"/a","members":["/a/b"],"at":9})");
  auto t = read_trash_entry(*json::parse(R"(["/a"])"));
  EXPECT_EQ(t.error(), "invalid length 1, expected struct TrashEntry with 3 elements");
}

TEST(NetRequestRecord, NullsAndHeaderPairs) {
  // In the object form null counts like a missing key for "method" and "body", and missing headers
  // give an empty list.
  auto n = read_net_request(*json::parse(R"({"url":"https://x","method":null,"body":null})"));
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->method);
  EXPECT_FALSE(n->body);
  EXPECT_TRUE(n->headers.empty());
  // Three elements and one element take different branches of the pair reader, hence the two
  // wordings.
  auto three = read_net_request(*json::parse(R"({"url":"u","headers":[["a","b","c"]]})"));
  EXPECT_EQ(three.error(), "invalid length 3, expected fewer elements in array");
  auto one = read_net_request(*json::parse(R"({"url":"u","headers":[["a"]]})"));
  EXPECT_EQ(one.error(), "invalid length 1, expected a tuple of size 2");
  // The array form needs exactly four elements: null may fill a place, but three or five are
  // refused.
  const std::pair<const char*, const char*> arrays[] = {
      {R"(["u"])", "invalid length 1, expected struct NetRequest with 4 elements"},
      {R"(["u",null,[]])", "invalid length 3, expected struct NetRequest with 4 elements"},
      {R"(["u",null,[],null,1])", "invalid length 5, expected fewer elements in array"},
      {R"(["u","POST",[["a","b"]],"x"])", ""},
      {R"(["u",null,[],null])", ""},
  };
  for (auto [text, want] : arrays) {
    auto r = read_net_request(*json::parse(text));
    EXPECT_EQ(r ? "" : r.error(), want) << text;
  }
  auto post = read_net_request(*json::parse(R"(["u","POST",[["a","b"]],"x"])"));
  EXPECT_EQ(post->method, "POST");
  EXPECT_EQ(post->body, "x");
  // 255 is the largest value a byte holds; 256 must be refused, not wrapped to 0.
  EXPECT_EQ(json::read_byte_list(*json::parse("[0,255]"))->size(), 2u);
  EXPECT_EQ(json::read_byte_list(*json::parse("[256]")).error(), "invalid value: integer `256`, expected u8");
}

}  // namespace
}  // namespace tolvenar::fsops
