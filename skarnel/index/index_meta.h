// "meta.json", the root of an index: the settings, the committed segments with their deletes, the
// schema, the stamp of the last commit, an optional commit payload and the extensions of the custom
// segment plugins. Written whole by an atomic write (`save_metas`); read by `parse_index_meta`.
//
// File format: UTF-8 JSON, pretty-printed with a two-space indent, ending in one newline. Members
// in this order ("?" = only when set):
//   { "index_settings": { "sort_by_field"?: {"field", "order"}, "docstore_compression": "none"|"lz4",
//                         "docstore_compress_dedicated_thread"?: false, "docstore_blocksize": N },
//     "persisted_custom_extensions"?: [..], "segments": [ {"segment_id": "<36-char uuid>",
//     "max_doc": N, "deletes": null | {"num_deleted_docs": N, "opstamp": N}} ],
//     "schema": [..], "opstamp": N, "payload"?: "text" }
// Reading accepts members in any order, skips unknown ones and refuses repeated ones; see
// `parse_index_meta` for the rules.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skarnel/common/engine_error.h"
#include "skarnel/directory/directory.h"
#include "skarnel/index/segment_meta.h"
#include "skarnel/schema/schema.h"

namespace skarnel::index {

enum class Order : uint8_t { Asc, Desc };
enum class Compressor : uint8_t { None, Lz4 };

struct IndexSortByField {
  std::string field;
  Order order = Order::Asc;
  friend bool operator==(const IndexSortByField&, const IndexSortByField&) = default;
};

struct IndexSettings {
  std::optional<IndexSortByField> sort_by_field;
  Compressor docstore_compression = Compressor::Lz4;
  bool docstore_compress_dedicated_thread = true;
  uint64_t docstore_blocksize = 16384;
  bool manual_doc_id_mapping = false;  // never stored
  friend bool operator==(const IndexSettings&, const IndexSettings&) = default;
};

// meta.json as read, before its segment records are registered.
struct UntrackedIndexMeta {
  IndexSettings index_settings;
  std::vector<InnerSegmentMeta> segments;
  schema::Schema schema;
  Opstamp opstamp = 0;
  std::optional<std::string> payload;
  std::vector<std::string> persisted_custom_extensions;
};

struct IndexMeta {
  IndexSettings index_settings;
  std::vector<SegmentMeta> segments;
  schema::Schema schema;
  Opstamp opstamp = 0;
  std::optional<std::string> payload;
  std::vector<std::string> persisted_custom_extensions;

  // Registers every segment record in the inventory, in file order.
  static IndexMeta track(UntrackedIndexMeta meta, const SegmentMetaInventory& inventory);
  // The file's text without the final newline; fails when a text is not UTF-8.
  std::expected<std::string, std::string> serialize() const;
};

// A parser failure: its message and where it was noticed (1-based line and column).
struct MetaParseError {
  std::string message;
  size_t line = 0;
  size_t column = 0;
  // `Error("missing field `opstamp`", line: 7, column: 1)`
  std::string debug_string() const;
};

// Parses the text of meta.json. REQUIRES: the text is UTF-8 (checked by the caller).
// Nesting deeper than 127 fails with "recursion limit exceeded", anything but white space after the
// value with "trailing characters", a repeated key with "duplicate field `k`", a missing required key
// with "missing field `k`"; "sort_by_field", "payload" and "deletes" may be null.
std::expected<UntrackedIndexMeta, MetaParseError> parse_index_meta(std::string_view text);

// Writes the record as "meta.json": prints it, syncs the folder, then replaces the file atomically.
std::expected<void, EngineError> save_metas(const IndexMeta& metas, const directory::Directory& directory);

// Reads "meta.json" and registers its segments in the inventory.
std::expected<IndexMeta, EngineError> load_metas(const directory::Directory& directory,
                                                 const SegmentMetaInventory& inventory);

}  // namespace skarnel::index
