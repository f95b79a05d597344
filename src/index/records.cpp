#include "index/records.h"

namespace tolvenar::index {

json::Result<SortKey> read_sort_key(const json::Json& v) {
  auto t = json::read_tag(v, {"name", "modified", "size", "type"}, "SortKey");
  if (!t) return std::unexpected(t.error());
  return static_cast<SortKey>(*t);
}

json::Result<SearchScope> read_search_scope(const json::Json& v) {
  SearchScope out;
  json::RecordReader r(v, "struct SearchScope", 4);
  r.optional("roots", out.roots, json::read_string_list);
  r.optional_absent("rootId", out.root_id, json::read_string);
  r.optional_absent("rel", out.rel, json::read_string);
  r.optional_absent("kind", out.kind, json::read_string);
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return out;
}

void write_json(json::Writer& w, const IndexEntry& e) {
  w.begin_object()
      .field("rootId", e.root_id)
      .field("rel", e.rel)
      .field("name", e.name)
      .field("kind", e.folder ? "folder" : "file")
      .field("size", e.size)
      .field("mtimeMs", e.mtime_ms);
  if (e.attributes & 0x441000u)
    w.field("cloud", "online");
  else if (e.attributes & 0x80000u)
    w.field("cloud", "pinned");
  if (e.folder) w.field("count", e.count);
  if (e.attributes & 0x6u) w.field("hidden", true);
  w.end_object();
}

void write_json(json::Writer& w, const IndexPage& p) {
  w.begin_object()
      .field("total", p.total)
      .field("offset", p.offset)
      .field("generation", p.generation)
      .key("items");
  w.begin_array();
  for (const auto& e : p.items) write_json(w, e);
  w.end_array().end_object();
}

void write_json(json::Writer& w, const IndexSearchResult& r) {
  w.begin_object().field("total", r.total).key("items");
  w.begin_array();
  for (const auto& e : r.items) write_json(w, e);
  w.end_array().field("micros", r.micros).end_object();
}

void write_json(json::Writer& w, const RootStatus& s) {
  w.begin_object()
      .field("rootId", s.root_id)
      .field("path", s.path)
      .field("ready", s.ready)
      .field("building", s.building)
      .field("files", s.files)
      .field("folders", s.folders)
      .field("generation", s.generation)
      .end_object();
}

}  // namespace tolvenar::index
