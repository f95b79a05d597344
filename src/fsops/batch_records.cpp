/*
 * Reads file operations, trash entries and HTTP requests from JSON, and writes results, trash
 * entries and the other records back. The record readers name their fields to a RecordReader in a
 * fixed order, which is also the order of positions in the array form, and then call finish, where
 * an error in a field comes out. read_op first picks the kind of operation by its tag. The writers
 * leave out optional values that are unset, except `rel` of a changed path, which becomes null.
 */
#include "fsops/batch_records.h"

#include <fmt/format.h>

namespace tolvenar::fsops {

namespace {

// The position here is the case number in read_op, so the order of both must change together.
// Error texts list the tags in this order too.
const std::vector<std::string_view> kOpTags = {"mkdir", "copy", "move", "trash", "restore", "purge"};

// The results of the field reads aren't looked at one by one; their error surfaces here, and the
// value becomes an Op only when there is none.
template <class T>
json::Result<Op> finish(json::RecordReader& r, T&& value) {
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return Op(std::forward<T>(value));
}

json::Result<std::pair<std::string, std::string>> read_header_pair(const json::Json& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a tuple of size 2"));
  // Both length checks come before the elements are indexed, and they word it differently: one
  // element gives "expected a tuple of size 2", three give "expected fewer elements in array".
  if (v.size() < 2)
    return std::unexpected(fmt::format("invalid length {}, expected a tuple of size 2", v.size()));
  if (v.size() > 2)
    return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
  auto a = json::read_string(v[0]);
  if (!a) return std::unexpected(a.error());
  auto b = json::read_string(v[1]);
  if (!b) return std::unexpected(b.error());
  return std::make_pair(std::move(*a), std::move(*b));
}

}  // namespace

json::Result<Op> read_op(const json::Json& v) {
  auto tag = json::read_variant_tag(v, "op", kOpTags, "Op");
  if (!tag) return std::unexpected(tag.error());
  size_t skip = v.is_array() ? 1 : 0;  // the array form has the tag first
  switch (*tag) {
    case 0: {
      OpMkdir o;
      // The count leaves out the tag: ["mkdir"] skips one element and is reported as length 0
      // where 1 is expected.
      json::RecordReader r(v, "struct variant Op::Mkdir", 1, skip);
      r.required("path", o.path, json::read_string);
      return finish(r, std::move(o));
    }
    // Copy and move have the same two fields, so they share the reading and part only by the tag:
    // 1 is a copy, 2 a move.
    case 1:
    case 2: {
      std::string from, to;
      json::RecordReader r(v, *tag == 1 ? "struct variant Op::Copy" : "struct variant Op::Move", 2, skip);
      r.required("from", from, json::read_string);
      r.required("to", to, json::read_string);
      if (*tag == 1) return finish(r, OpCopy{std::move(from), std::move(to)});
      return finish(r, OpMove{std::move(from), std::move(to)});
    }
    case 3: {
      OpTrash o;
      json::RecordReader r(v, "struct variant Op::Trash", 5, skip);
      r.required("id", o.id, json::read_string);
      r.required("path", o.path, json::read_string);
      r.required("members", o.members, json::read_string_list);
      // The flags come last, so an array may end before them and they stay false.
      r.optional("confirmed", o.confirmed, json::read_bool);
      r.optional("permanent", o.permanent, json::read_bool);
      return finish(r, std::move(o));
    }
    case 4: {
      OpRestore o;
      json::RecordReader r(v, "struct variant Op::Restore", 2, skip);
      r.required("id", o.id, json::read_string);
      r.required("to", o.to, json::read_string);
      return finish(r, std::move(o));
    }
    // Reached by tag 5, "purge". A tag added to kOpTags needs its own case above, or it would be
    // read as a purge.
    default: {
      OpPurge o;
      json::RecordReader r(v, "struct variant Op::Purge", 2, skip);
      r.required("id", o.id, json::read_string);
      r.optional("confirmed", o.confirmed, json::read_bool);
      return finish(r, std::move(o));
    }
  }
}

void write_json(json::Writer& w, const OpResult& v) {
  w.begin_object().field("ok", v.ok);
  if (v.error) w.field("error", *v.error);
  if (v.stamp) {
    w.key("stamp");
    write_json(w, *v.stamp);
  }
  // Written only when true, so a reader must take a missing key as false.
  if (v.purged) w.field("purged", true);
  w.end_object();
}

json::Result<TrashEntry> read_trash_entry(const json::Json& v) {
  TrashEntry e;
  json::RecordReader r(v, "struct TrashEntry", 3);
  r.required("path", e.path, json::read_string);
  r.required("members", e.members, json::read_string_list);
  r.required("at", e.at, json::read_int<uint64_t>);
  // Neither "file" nor "mark" is one of the three counted fields: both are read from the object
  // form alone, and a value that isn't a string is passed over, leaving the member empty instead
  // of failing the entry.
  if (!r.is_array())
    if (const json::Json* f = r.peek("file"); f && f->is_string()) e.trashed_as = f->get<std::string>();
  if (!r.is_array())
    if (const json::Json* m = r.peek("mark"); m && m->is_string()) e.mark = m->get<std::string>();
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return e;
}

void write_json(json::Writer& w, const TrashEntry& v) {
  w.begin_object().field("path", v.path).key("members").begin_array();
  for (const auto& m : v.members) w.value(m);
  w.end_array().field("at", v.at);
  // Empty means unknown, and leaving the key out reads back as empty, so an entry without these
  // names survives a round trip.
  if (!v.trashed_as.empty()) w.field("file", v.trashed_as);
  if (!v.mark.empty()) w.field("mark", v.mark);
  w.end_object();
}

void write_json(json::Writer& w, const ChangedPath& v) {
  w.begin_object().field("rootId", v.root_id).key("rel");
  if (v.rel)
    w.value(*v.rel);
  else
    w.null();
  w.end_object();
}

void write_json(json::Writer& w, const Drive& v) {
  // Indexed by the value of DriveKind, so the order must match the enum: kNetwork is 2 and gives
  // "network".
  static constexpr std::string_view kKinds[] = {"fixed", "removable", "network", "optical"};
  w.begin_object().field("path", v.path).field("label", v.label);
  if (v.letter) w.field("letter", *v.letter);
  w.field("kind", kKinds[static_cast<int>(v.kind)]).field("system", v.system).field("volume", v.volume);
  if (v.fs) w.field("fs", *v.fs);
  if (v.total) w.field("total", *v.total);
  if (v.free) w.field("free", *v.free);
  w.end_object();
}

void write_json(json::Writer& w, const SyncRoot& v) {
  w.begin_object().field("kind", v.kind).field("label", v.label).field("path", v.path);
  if (v.url) w.field("url", *v.url);
  if (v.email) w.field("email", *v.email);
  if (v.tenant) w.field("tenant", *v.tenant);
  w.end_object();
}

json::Result<NetRequest> read_net_request(const json::Json& v) {
  NetRequest n;
  // All four positions count in the array form: ["u",null,[]] is refused for its missing body,
  // while ["u",null,[],null] is read.
  json::RecordReader r(v, "struct NetRequest", 4);
  r.required("url", n.url, json::read_string);
  // "method" and "body" are absent when missing: the array form must fill their positions.
  r.optional_absent("method", n.method, json::read_string);
  // One malformed pair fails the whole request, not just that header.
  r.optional("headers", n.headers, [](const json::Json& j) { return json::read_list(j, read_header_pair); });
  r.optional_absent("body", n.body, json::read_string);
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return n;
}

}  // namespace tolvenar::fsops
