#include "api/records.h"

namespace tolvenar::api {

json::Result<Scope> read_scope(const json::Json& v) {
  auto t = json::read_tag(v, {"read", "write"}, "Scope");
  if (!t) return std::unexpected(t.error());
  return static_cast<Scope>(*t);
}

json::Result<Confirm> read_confirm(const json::Json& v) {
  auto t = json::read_tag(v, {"all", "delete", "none"}, "Confirm");
  if (!t) return std::unexpected(t.error());
  return static_cast<Confirm>(*t);
}

std::string_view tag_of(Scope s) { return s == Scope::kRead ? "read" : "write"; }

std::string_view tag_of(Confirm c) {
  static constexpr std::string_view kTags[] = {"all", "delete", "none"};
  return kTags[static_cast<int>(c)];
}

json::Result<Client> read_client(const json::Json& v) {
  Client c;
  json::RecordReader r(v, "struct Client", 8);
  r.required("id", c.id, json::read_string);
  r.required("name", c.name, json::read_string);
  r.required("scopes", c.scopes, [](const json::Json& j) { return json::read_list(j, read_scope); });
  r.optional("confirm", c.confirm, read_confirm);
  r.optional("hash", c.hash, json::read_string);
  r.required("createdAt", c.created_at, json::read_string);
  r.optional("lastUsedAt", c.last_used_at, json::optional_of(json::read_string),
             /*null_is_missing=*/true);
  r.optional("paired", c.paired, json::read_bool);
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return c;
}

void write_json(json::Writer& w, const Client& v) {
  w.begin_object().field("id", v.id).field("name", v.name).key("scopes").begin_array();
  for (auto s : v.scopes) w.value(tag_of(s));
  w.end_array().field("confirm", tag_of(v.confirm));
  if (!v.hash.empty()) w.field("hash", v.hash);
  w.field("createdAt", v.created_at);
  if (v.last_used_at) w.field("lastUsedAt", *v.last_used_at);
  w.field("paired", v.paired).end_object();
}

}  // namespace tolvenar::api
