#include "fsops/records.h"

#include "platform/fs/meta.h"

namespace tolvenar::fsops {

namespace json = skarnel::json;

json::Result<RootArg> read_root_arg(const json::Json& value) {
  RootArg out;
  json::RecordReader r(value, "struct RootArg", 5);
  r.required("id", out.id, json::read_string);
  r.required("path", out.path, json::read_string);
  r.optional("searchInclude", out.search_include, json::read_string_list);
  r.optional("searchExclude", out.search_exclude, json::read_string_list);
  r.optional("browse", out.browse, json::read_bool);
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return out;
}

json::Result<std::vector<RootArg>> read_root_args(const json::Json& value) {
  return json::read_list(value, read_root_arg);
}

std::string_view cloud_state_tag(CloudState s) { return s == CloudState::kOnline ? "online" : "pinned"; }

std::optional<CloudState> cloud_state_of(uint32_t attributes) {
  if (attributes & platform::fs::kCloudOnlyMask) return CloudState::kOnline;
  if (attributes & platform::fs::kAttrPinned) return CloudState::kPinned;
  return std::nullopt;
}

bool attrs_hidden(uint32_t attributes) {
  return attributes & (platform::fs::kAttrHidden | platform::fs::kAttrSystem);
}

Res<std::string> write_root_places(const std::vector<RootPlace>& places) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& p : places)
    w.begin_object().field("id", p.id).field("place", p.place).field("prefix", p.prefix).end_object();
  w.end_array();
  if (!w.ok()) return fail(w.error());
  return out;
}

void write_scan_entry(json::Writer& w, const ScanEntry& e) {
  w.begin_object()
      .field("rel", e.rel)
      .field("kind", e.is_folder ? "folder" : "file")
      .field("size", e.size)
      .field("mtimeMs", e.mtime_ms)
      .field("birthtimeMs", e.birthtime_ms);
  if (e.cloud) w.field("cloud", cloud_state_tag(*e.cloud));
  if (e.hidden) w.field("hidden", true);
  w.end_object();
}

Res<std::string> write_scan_result(const std::optional<std::vector<ScanEntry>>& entries) {
  std::string out;
  json::Writer w(out);
  if (!entries) {
    w.null();
    return out;
  }
  w.begin_array();
  for (const auto& e : *entries) write_scan_entry(w, e);
  w.end_array();
  if (!w.ok()) return fail(w.error());
  return out;
}

std::string write_presence(const Presence& p) {
  std::string out;
  json::Writer w(out);
  w.begin_object().field("size", p.size).field("onDisk", p.on_disk).field("remote", p.remote).end_object();
  return out;
}

}  // namespace tolvenar::fsops
