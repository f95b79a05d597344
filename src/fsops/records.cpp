/*
 * Reads root arguments from JSON and appends places, scan entries and presence figures as compact
 * objects, with the attribute bit rules behind two of the scan fields' meanings. A reader gives a
 * whole record or an error text; a writer appends to the caller's Writer, which holds any error.
 */
#include "fsops/records.h"

#include "platform/fs/meta.h"

namespace tolvenar::fsops {

namespace json = skarnel::json;

// Field failures surface in finish(), so `out` must not be returned before it. The call order is
// also the element order of the array form: ["a","/p"] fills id, then path.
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

// Cloud-only bits are tested first: an item with both a recall bit and the pinned bit is online.
std::optional<CloudState> cloud_state_of(uint32_t attributes) {
  if (attributes & platform::fs::kCloudOnlyMask) return CloudState::kOnline;
  if (attributes & platform::fs::kAttrPinned) return CloudState::kPinned;
  return std::nullopt;
}

bool attrs_hidden(uint32_t attributes) {
  return attributes & (platform::fs::kAttrHidden | platform::fs::kAttrSystem);
}

void write_json(json::Writer& w, const RootPlace& p) {
  w.begin_object().field("id", p.id).field("place", p.place).field("prefix", p.prefix).end_object();
}

void write_json(json::Writer& w, const ScanEntry& e) {
  w.begin_object()
      .field("rel", e.rel)
      .field("kind", e.is_folder ? "folder" : "file")
      .field("size", e.size)
      .field("mtimeMs", e.mtime_ms)
      .field("birthtimeMs", e.birthtime_ms);
  // No cloud state and not hidden are told by the missing key, not by null or false.
  if (e.cloud) w.field("cloud", cloud_state_tag(*e.cloud));
  if (e.hidden) w.field("hidden", true);
  w.end_object();
}

void write_json(json::Writer& w, const Presence& p) {
  w.begin_object().field("size", p.size).field("onDisk", p.on_disk).field("remote", p.remote).end_object();
}

}  // namespace tolvenar::fsops
