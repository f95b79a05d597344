// JSON forms of the file index's records: `SortKey` and `SearchScope` (read), `IndexEntry`,
// `IndexPage`, `IndexSearchResult` and `RootStatus` (written, keys in record order; a text that is
// not UTF-8 fails the writer with "path contains invalid UTF-8 characters").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "skarnel/common/json.h"

namespace tolvenar::index {

namespace json = skarnel::json;

enum class SortKey { kName, kModified, kSize, kType };
json::Result<SortKey> read_sort_key(const json::Json& v);

struct SearchScope {
  std::vector<std::string> roots;
  std::optional<std::string> root_id;
  std::optional<std::string> rel;
  std::optional<std::string> kind;
};
// "struct SearchScope": object or array of four; `roots` may not be null.
json::Result<SearchScope> read_search_scope(const json::Json& v);

struct IndexEntry {
  std::string root_id;
  std::string rel;
  std::string name;
  bool folder = false;
  uint64_t size = 0;
  uint64_t mtime_ms = 0;
  uint32_t attributes = 0;  // gives "cloud" and "hidden"
  uint32_t count = 0;       // folders only
};

struct IndexPage {
  uint64_t total = 0;
  uint64_t offset = 0;
  uint64_t generation = 0;
  std::vector<IndexEntry> items;
};

struct IndexSearchResult {
  uint64_t total = 0;
  std::vector<IndexEntry> items;
  uint64_t micros = 0;
};

struct RootStatus {
  std::string root_id;
  std::string path;
  bool ready = false;
  bool building = false;
  uint64_t files = 0;
  uint64_t folders = 0;
  uint64_t generation = 0;
};

void write_json(json::Writer& w, const IndexEntry& e);
void write_json(json::Writer& w, const IndexPage& p);
void write_json(json::Writer& w, const IndexSearchResult& r);
void write_json(json::Writer& w, const RootStatus& s);

}  // namespace tolvenar::index
