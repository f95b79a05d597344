/*
 * Pins the byte-exact text of `meta.json` and the parser's messages for accepted and refused
 * input. Full cases travel through a `RamDirectory` with `save_metas` and `load_metas`, while rule
 * checks hand text straight to `parse_index_meta`. Comparisons use whole strings, so key order,
 * indentation, the trailing newline and the wording of errors all count as format. Loading also
 * needs a `SegmentMetaInventory`, which the caller owns and can inspect afterwards for live
 * records.
 */
#include "skarnel/index/index_meta.h"

#include <gtest/gtest.h>

#include "skarnel/directory/ram_directory.h"

namespace skarnel::index {
namespace {

// The raw string ends after a line break because the saved file ends in a newline.
// `docstore_compress_dedicated_thread` is absent here since its default, true, is not written.
constexpr std::string_view kDefaultMeta = R"({
  "index_settings": {
    "docstore_compression": "lz4",
    "docstore_blocksize": 16384
  },
  "segments": [],
  "schema": [],
  "opstamp": 0
}
)";

// Kept in the exact layout the writer produces, so that loading and saving it again must give the
// same bytes. It holds 1500 - 12 = 1488 live documents.
constexpr std::string_view kWithDeletes = R"({
  "index_settings": {
    "docstore_compression": "lz4",
    "docstore_blocksize": 16384
  },
  "segments": [
    {
      "segment_id": "c4a7e0b2-9f3d-4e1a-b6c8-d5f2a9e7b3c1",
      "max_doc": 1500,
      "deletes": {
        "num_deleted_docs": 12,
        "opstamp": 5044
      }
    }
  ],
  "schema": [],
  "opstamp": 5044
}
)";

// The span borrows the characters, so the text must outlive its use.
std::span<const uint8_t> span_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Goes through a directory instead of calling `serialize()` so that the result includes the
// newline that saving appends.
std::string saved_text(const IndexMeta& meta) {
  directory::RamDirectory ram;
  EXPECT_TRUE(save_metas(meta, ram));
  auto bytes = *ram.atomic_read("meta.json");
  return std::string(bytes.begin(), bytes.end());
}

// The directory is gone on return. The inventory comes from the caller, so it can be checked after
// a failed load too.
std::expected<IndexMeta, EngineError> load_text(std::string_view text, SegmentMetaInventory& inventory) {
  directory::RamDirectory ram;
  EXPECT_TRUE(ram.atomic_write("meta.json", span_of(text)));
  return load_metas(ram, inventory);
}

TEST(IndexMeta, GoldenFiles) {
  EXPECT_EQ(saved_text(IndexMeta{}), kDefaultMeta);
  SegmentMetaInventory inventory;
  auto loaded = load_text(kWithDeletes, inventory);
  ASSERT_TRUE(loaded) << loaded.error().display();
  ASSERT_EQ(loaded->segments.size(), 1u);
  EXPECT_EQ(loaded->segments[0].num_docs(), 1488u);
  EXPECT_EQ(saved_text(*loaded), kWithDeletes);
}

TEST(IndexMeta, OptionalMembersAreWrittenOnlyWhenSet) {
  IndexMeta meta;
  meta.index_settings.sort_by_field = IndexSortByField{"date", Order::Desc};
  meta.index_settings.docstore_compression = Compressor::None;
  meta.index_settings.docstore_compress_dedicated_thread = false;
  meta.persisted_custom_extensions = {"ext"};
  meta.payload = "a\"b\n\x01/ü";
  meta.opstamp = 3;
  EXPECT_EQ(saved_text(meta), R"({
  "index_settings": {
    "sort_by_field": {
      "field": "date",
      "order": "Desc"
    },
    "docstore_compression": "none",
    "docstore_compress_dedicated_thread": false,
    "docstore_blocksize": 16384
  },
  "persisted_custom_extensions": [
    "ext"
  ],
  "segments": [],
  "schema": [],
  "opstamp": 3,
  "payload": "a\"b\n\u0001/ü"
}
)");
  SegmentMetaInventory inventory;
  // Compared field by field, because a value that was written but skipped on reading would not
  // show in the text check above.
  auto back = load_text(saved_text(meta), inventory);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->index_settings, meta.index_settings);
  EXPECT_EQ(back->payload, meta.payload);
  EXPECT_EQ(back->persisted_custom_extensions, meta.persisted_custom_extensions);
}

// The parser's message for a text, or "" when it is accepted.
std::string parse_message(std::string_view text) {
  auto r = parse_index_meta(text);
  return r ? std::string() : r.error().message;
}

// Doubled braces are literal ones to `fmt::format`. `rest` replaces everything after the id, so a
// case that tests another member must supply `max_doc` itself unless its absence is the point.
std::string segment(std::string_view id, std::string_view rest = "\"max_doc\": 1") {
  return fmt::format(R"({{"segments": [{{"segment_id": "{}", {}}}], "schema": [], "opstamp": 1}})", id, rest);
}

// The outer object counts as one level, hence `depth - 1` arrays: `nested(127)` is an object
// around 126 arrays and is accepted, and one more array passes the limit. `depth` must be at least
// 1.
std::string nested(int depth) {
  return R"({"segments": [], "schema": [], "opstamp": 1, "x": )" + std::string(depth - 1, '[') +
         std::string(depth - 1, ']') + "}";
}

TEST(IndexMeta, AcceptanceRules) {
  const std::string id = "c4a7e0b2-9f3d-4e1a-b6c8-d5f2a9e7b3c1";
  // An empty message means the text is accepted. The rows pin these distinctions: unknown members
  // are ignored but a repeated known one is refused; null stands for absence in `deletes`,
  // `payload` and `sort_by_field`, yet is a type error for `index_settings` and the lists. Numbers
  // are tried at the edges: 4294967296 is one above the largest u32, and 18446744073709551615 is
  // the largest u64. The position in the UUID message counts from 1 and includes hyphens, so the
  // last of 36 characters is at 36.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"segments": [], "schema": [], "opstamp": 1})", ""},
      {segment(id), ""},
      {segment("C4A7E0B29F3D4E1AB6C8D5F2A9E7B3C1"), ""},
      {segment("{" + id + "}"), ""},
      {segment("urn:uuid:" + id), ""},
      {segment("c4a7e0b2-9f3d-4e1a-b6c8-d5f2a9e7b3cz"),
       "UUID parsing failed: invalid character: found `z` at 36"},
      {segment("c4a7"), "UUID parsing failed: invalid length: expected 32 or 36 characters, found 4"},
      {segment(id, R"("max_doc": 1, "deletes": null)"), ""},
      {segment(id, R"("max_doc": 4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {segment(id, R"("max_doc": -1)"), "invalid value: integer `-1`, expected u32"},
      {segment(id, R"("max_doc": 1.5)"), "invalid type: floating point `1.5`, expected u32"},
      {segment(id, R"("max_doc": 1, "deletes": {"opstamp": 2})"), "missing field `num_deleted_docs`"},
      {segment(id, R"("max_doc": 1, "deletes": {"num_deleted_docs": 2, "opstamp": 2})"),
       "invalid value: num_deleted_docs `2` exceeds max_doc `1`"},
      {segment(id, "\"deletes\": null"), "missing field `max_doc`"},
      {R"({"schema": [], "opstamp": 1})", "missing field `segments`"},
      {R"({"segments": [], "opstamp": 1})", "missing field `schema`"},
      {R"({"segments": [], "schema": []})", "missing field `opstamp`"},
      {R"({"segments": [], "schema": [], "opstamp": 1, "opstamp": 2})", "duplicate field `opstamp`"},
      {R"({"segments": [], "schema": [], "opstamp": 1, "future": {"a": [1, 2]}})", ""},
      {R"({"segments": null, "schema": [], "opstamp": 1})", "invalid type: null, expected a sequence"},
      {R"({"segments": [], "schema": [], "opstamp": 1, "payload": null, "index_settings": {"sort_by_field": null}})",
       ""},
      {R"({"segments": [], "schema": [], "opstamp": 1, "index_settings": {"docstore_compression": "zstd-3"}})",
       "unsupported variant `zstd`, please enable Skarnel's `zstd-compression` feature"},
      {R"({"segments": [], "schema": [], "opstamp": 1, "index_settings": {"docstore_compression": "gzip"}})",
       "unknown variant `gzip`, expected `none` or `lz4`"},
      {R"({"segments": [], "schema": [], "opstamp": 1, "index_settings": {"sort_by_field": {"field": "a", "order": {"Asc": null}}}})",
       ""},
      {R"({"segments": [], "schema": [], "opstamp": 1, "index_settings": {"sort_by_field": {"field": "a", "order": "Ascending"}}})",
       "unknown variant `Ascending`, expected `Asc` or `Desc`"},
      {R"({"segments": [], "schema": [], "opstamp": 1, "index_settings": {"sort_by_field": {"order": "Asc"}}})",
       "missing field `field`"},
      {R"({"segments": [], "schema": [], "opstamp": 1} x)", "trailing characters"},
      {"{\"segments\": [], \"schema\": [], \"opstamp\": 1}\n\n \t\r\n", ""},
      {nested(127), ""},
      {nested(128), "recursion limit exceeded"},
      {R"({"segments": [], "schema": [], "opstamp": 18446744073709551615})", ""},
      {R"([])", "invalid type: sequence, expected struct IndexMeta"},
      {R"({"segments": [], "schema": [], "opstamp": 1, "index_settings": null})",
       "invalid type: null, expected struct IndexSettings"},
      {R"({"segments": [], "schema": [], "opstamp": null})", "invalid type: null, expected u64"},
      {R"({"segments": [], "schema": [], "opstamp": 1, "persisted_custom_extensions": null})",
       "invalid type: null, expected a sequence"},
      {"", "EOF while parsing a value"},
  };
  // Prints the input with a mismatch, since the rows have no names, and goes on to the remaining
  // rows.
  for (const auto& c : cases) EXPECT_EQ(parse_message(c.text), c.message) << c.text;
}

TEST(IndexMeta, MissingIndexSettingsGiveTheDefaults) {
  // Leaving the member out gives the defaults, unlike an explicit null, which the table above
  // shows being refused.
  auto r = parse_index_meta(R"({"segments": [], "schema": [], "opstamp": 1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->index_settings, IndexSettings{});
  EXPECT_TRUE(r->index_settings.docstore_compress_dedicated_thread);
}

TEST(IndexMeta, ParseErrorsCarryLineAndColumn) {
  auto r = parse_index_meta("{\"segments\": [],\n \"schema\": []}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().debug_string(), "Error(\"missing field `opstamp`\", line: 2, column: 14)");
  // Whitespace after the object is skipped first, so the error points at the `x`, not at the line
  // break.
  auto t = parse_index_meta("{\"segments\": [], \"schema\": [], \"opstamp\": 1}\nxy");
  EXPECT_EQ(t.error().debug_string(), "Error(\"trailing characters\", line: 2, column: 1)");
}

TEST(IndexMeta, LoadFailures) {
  SegmentMetaInventory inventory;
  directory::RamDirectory empty;
  // Without a `meta.json` the failure is one of opening, kept apart from the corruption errors
  // below.
  auto missing = load_metas(empty, inventory);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, EngineError::Kind::OpenReadError);

  // Byte 0xff cannot occur in UTF-8. The encoding is checked before parsing, so the message names
  // the encoding and gives no line or column.
  auto bad_utf8 =
      load_text("{\"segments\": [], \"schema\": [], \"opstamp\": 1, \"payload\": \"\xff\"}", inventory);
  ASSERT_FALSE(bad_utf8);
  EXPECT_EQ(
      bad_utf8.error().display(),
      "Data corrupted: 'Data corruption (in file `\"meta.json\"`): Meta file does not contain valid utf8 "
      "file..'");

  // The error quotes the whole content in escaped form, including its final newline, so the
  // expected text needs two layers of escaping.
  auto bad = load_text("{\"schema\": []}\n", inventory);
  ASSERT_FALSE(bad);
  EXPECT_EQ(
      bad.error().record<DataCorruption>().comment,
      "Meta file cannot be deserialized. Error(\"missing field `segments`\", line: 1, column: 14). Content: "
      "\"{\\\"schema\\\": []}\\n\"");
  EXPECT_EQ(inventory.live_count(), 0u);
}

TEST(IndexMeta, SegmentsKeepTheirOrderAndIdsAreWrittenInLowerCase) {
  // The first id is the larger one, so sorting by id would swap the two and fail the order check.
  // The ids also differ in form: upper case with hyphens, and plain digits without.
  const std::string text = R"({"segments": [
    {"segment_id": "FFFFFFFF-0000-4000-8000-000000000001", "max_doc": 2},
    {"segment_id": "00000000000040008000000000000002", "max_doc": 1, "deletes": null}],
    "schema": [], "opstamp": 9})";
  SegmentMetaInventory inventory;
  auto meta = load_text(text, inventory);
  ASSERT_TRUE(meta);
  // Both records count as live because `meta` still holds them.
  EXPECT_EQ(inventory.live_count(), 2u);
  const std::string saved = saved_text(*meta);
  const size_t a = saved.find("\"ffffffff-0000-4000-8000-000000000001\"");
  const size_t b = saved.find("\"00000000-0000-4000-8000-000000000002\"");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
  size_t nulls = 0;
  // Restarting one character past each match keeps the search from finding the same place again.
  for (size_t at = saved.find("\"deletes\": null"); at != std::string::npos;
       at = saved.find("\"deletes\": null", at + 1))
    ++nulls;
  EXPECT_EQ(nulls, 2u);  // absent and null both read as no deletes
  // File names use the 32 digits without hyphens, while the JSON text uses the hyphenated form.
  EXPECT_EQ(meta->segments[0].relative_path(SegmentComponent::postings()),
            "ffffffff000040008000000000000001.idx");
}

}  // namespace
}  // namespace skarnel::index
