/*
 * Checks the storage records against exact JSON: arguments are parsed from literals and read into
 * roots, and records are written and compared as whole texts, so a renamed or reordered key fails.
 * The error texts are compared in full as well. The attribute rules are tested apart from the
 * writers, on bare bit masks.
 */
#include "fsops/records.h"

#include <gtest/gtest.h>

#include "platform/fs/meta.h"

namespace tolvenar::fsops {
namespace {

namespace json = skarnel::json;

TEST(RootArgRecord, ReadsObjectAndArrayForms) {
  // The unknown key "extra" is skipped without an error, and the optional fields keep their
  // defaults.
  auto r = read_root_arg(*json::parse_strict(R"({"id":"a","path":"/p","extra":[1]})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "a");
  EXPECT_EQ(r->path, "/p");
  EXPECT_TRUE(r->search_include.empty());
  EXPECT_FALSE(r->browse);
  auto full = read_root_arg(*json::parse_strict(
      R"({"id":"a","path":"/p","searchInclude":["x"],"searchExclude":["y"],"browse":true})"));
  EXPECT_EQ(full->search_include, std::vector<std::string>{"x"});
  EXPECT_EQ(full->search_exclude, std::vector<std::string>{"y"});
  EXPECT_TRUE(full->browse);
  // The array form may stop after the required elements; the optional ones are then left at their
  // defaults.
  auto arr = read_root_arg(*json::parse_strict(R"(["a","/p"])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->path, "/p");
}

TEST(RootArgRecord, ErrorTexts) {
  // A key that is present with null is not the same as a missing one: `browse` may be left out,
  // but null is a type error. The parsed value keeps both `id` members, so it is the record reader
  // that reports the duplicate.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"path":"/p"})", "missing field `id`"},
      {R"({"id":"a"})", "missing field `path`"},
      {R"({"id":"a","path":"/p","browse":null})", "invalid type: null, expected a boolean"},
      {R"({"id":"a","id":"b","path":"/p"})", "duplicate field `id`"},
      {R"(["a"])", "invalid length 1, expected struct RootArg with 5 elements"},
      {R"({"id":"a","path":"/p","searchInclude":"x"})", "invalid type: string \"x\", expected a sequence"},
  };
  for (const auto& [text, error] : cases) {
    auto r = read_root_arg(*json::parse_strict(text));
    // Stops the test here on an unexpected success, since r.error() may be asked only of a failed
    // result.
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
}

TEST(ScanEntryRecord, KeysInOrderAndOptionalOnesLeftOut) {
  EXPECT_EQ(json::to_text(ScanEntry{"a/b.txt", false, 3, 4, 5, std::nullopt, false}),
            R"({"rel":"a/b.txt","kind":"file","size":3,"mtimeMs":4,"birthtimeMs":5})");
  // The same writer with both optional keys set; they come last, cloud before hidden.
  EXPECT_EQ(
      json::to_text(ScanEntry{"d", true, 0, 1, 2, CloudState::kOnline, true}),
      R"({"rel":"d","kind":"folder","size":0,"mtimeMs":1,"birthtimeMs":2,"cloud":"online","hidden":true})");
  EXPECT_EQ(json::to_text(ScanEntry{"p", false, 0, 0, 0, CloudState::kPinned, false}),
            R"({"rel":"p","kind":"file","size":0,"mtimeMs":0,"birthtimeMs":0,"cloud":"pinned"})");
  // A Writer is used directly because a failed write is told by its error(), not by the text it
  // appended.
  std::string out;
  json::Writer w(out);
  write_json(w, ScanEntry{"bad\xff"});
  EXPECT_EQ(w.error(), "path contains invalid UTF-8 characters");
}

TEST(AttributeRules, CloudStateAndHidden) {
  namespace pfs = platform::fs;
  // Each row holds the mask, the expected cloud state and whether it is hidden. The recall bit
  // together with the pinned bit pins down the precedence: online wins. Unpinned alone gives no
  // state, so it is not treated as the opposite of pinned.
  const std::tuple<uint32_t, std::optional<CloudState>, bool> cases[] = {
      {0, std::nullopt, false},
      {pfs::kAttrOffline, CloudState::kOnline, false},
      {pfs::kAttrRecallOnOpen, CloudState::kOnline, false},
      {pfs::kAttrRecallOnDataAccess | pfs::kAttrPinned, CloudState::kOnline, false},
      {pfs::kAttrPinned, CloudState::kPinned, false},
      {pfs::kAttrUnpinned, std::nullopt, false},
      {pfs::kAttrHidden, std::nullopt, true},
      {pfs::kAttrSystem, std::nullopt, true},
      {pfs::kAttrReadOnly | pfs::kAttrDirectory, std::nullopt, false},
  };
  for (const auto& [attrs, cloud, hidden] : cases) {
    EXPECT_EQ(cloud_state_of(attrs), cloud) << attrs;
    EXPECT_EQ(attrs_hidden(attrs), hidden) << attrs;
  }
}

TEST(OtherRecords, RootPlaceAndPresence) {
  EXPECT_EQ(json::to_text(RootPlace{"p1", "/x", "a/b"}), R"({"id":"p1","place":"/x","prefix":"a/b"})");
  // Unlike the optional keys of a scan entry, `remote` has no condition in its writer and appears
  // for false too.
  EXPECT_EQ(json::to_text(Presence{10, 4, true}), R"({"size":10,"onDisk":4,"remote":true})");
}

}  // namespace
}  // namespace tolvenar::fsops
