/*
 * Turns the API's records into JSON text and back, and loads the settings and client files.
 * Readers register their fields with a RecordReader and trust the filled record only after
 * finish() succeeds. Writers append to a Writer passed in by the caller, so a nested record such
 * as a Client is written by its own write_json in the middle of the outer object. The file loaders
 * drop the error text and answer with defaults or nullopt.
 */
#include "api/records.h"

namespace tolvenar::api {

json::Result<Scope> read_scope(const json::Json& v) {
  auto t = json::read_tag(v, {"read", "write"}, "Scope");
  if (!t) return std::unexpected(t.error());
  // read_tag gives the position in the list, so the list must keep the order of the enum: "write"
  // is at 1, which is Scope::kWrite.
  return static_cast<Scope>(*t);
}

json::Result<Confirm> read_confirm(const json::Json& v) {
  auto t = json::read_tag(v, {"all", "delete", "none"}, "Confirm");
  if (!t) return std::unexpected(t.error());
  return static_cast<Confirm>(*t);
}

std::string_view tag_of(Scope s) { return s == Scope::kRead ? "read" : "write"; }

std::string_view tag_of(Confirm c) {
  // Indexed by the enum value, so the order must match both Confirm and the list in read_confirm;
  // a reordering in one place would silently change the meaning of stored clients.
  static constexpr std::string_view kTags[] = {"all", "delete", "none"};
  return kTags[static_cast<int>(c)];
}

json::Result<Client> read_client(const json::Json& v) {
  Client c;
  // The count equals the number of fields registered below; keep the two in step when adding one.
  json::RecordReader r(v, "struct Client", 8);
  r.required("id", c.id, json::read_string);
  r.required("name", c.name, json::read_string);
  r.required("scopes", c.scopes, [](const json::Json& j) { return json::read_list(j, read_scope); });
  // An optional field that is left out keeps the member's default, here Confirm::kAll, which is
  // the strictest rule.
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
  // An empty hash leaves the key out altogether; this is what makes without_hash enough to keep it
  // from the front end. read_client accepts the record without it.
  if (!v.hash.empty()) w.field("hash", v.hash);
  w.field("createdAt", v.created_at);
  if (v.last_used_at) w.field("lastUsedAt", *v.last_used_at);
  w.field("paired", v.paired).end_object();
}

}  // namespace tolvenar::api

#include <fstream>
#include <sstream>

namespace tolvenar::api {

namespace {

json::Result<std::vector<Scope>> read_scopes(const json::Json& j) { return json::read_list(j, read_scope); }

void write_scopes(json::Writer& w, const std::vector<Scope>& scopes) {
  w.begin_array();
  for (auto s : scopes) w.value(tag_of(s));
  w.end_array();
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  // Tests the file stream, not `ss`: an empty file sets the fail bit on `ss` only and gives an
  // empty string, not nullopt.
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

}  // namespace

// Works on its own copy, so the caller's record keeps the hash that authentication needs.
Client without_hash(Client c) {
  c.hash.clear();
  return c;
}

Settings read_api_settings(const std::filesystem::path& data_dir) {
  auto text = read_file(data_dir / "api.json");
  if (!text) return {};
  auto v = json::parse_strict(*text);
  if (!v) return {};
  Settings s;
  json::RecordReader r(*v, "struct Settings", 2);
  r.required("enabled", s.enabled, json::read_bool);
  r.required("port", s.port, json::read_int<uint16_t>);
  // Returns fresh defaults, not `s`, which may be half filled: {"enabled":true} without a port
  // gives disabled and port 47821, not an enabled server on the default port.
  if (!r.finish()) return {};
  return s;
}

std::string settings_file_text(const Settings& s) {
  std::string out;
  json::Writer(out, /*pretty=*/true)
      .begin_object()
      .field("enabled", s.enabled)
      .field("port", uint64_t{s.port})
      .end_object();
  return out;
}

// Writes each client as it stands, hash included, so pass the stored records and not the front-end
// form, or the hashes are lost from the file.
std::string clients_file_text(const std::vector<Client>& items) {
  std::string out;
  json::Writer w(out, /*pretty=*/true);
  w.begin_array();
  for (const auto& c : items) write_json(w, c);
  w.end_array();
  return out;
}

// All or nothing: one bad record rejects the whole list. An empty array is a valid file and gives
// an empty list, which callers can tell from nullopt.
std::optional<std::vector<Client>> read_clients_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto v = json::parse_strict(*text);
  if (!v || !v->is_array()) return std::nullopt;
  auto list = json::read_list(*v, read_client);
  if (!list) return std::nullopt;
  return std::move(*list);
}

std::vector<Scope> default_scopes() { return {Scope::kRead, Scope::kWrite}; }

void write_json(json::Writer& w, const PairResult& v) {
  w.begin_object().key("client");
  // Written as given: the hash must already be emptied by whoever fills the PairResult.
  write_json(w, v.client);
  w.field("token", v.token).end_object();
}

void write_json(json::Writer& w, const ApiLogEntry& v) {
  w.begin_object().field("at", v.at);
  if (v.client_id)
    w.field("clientId", *v.client_id);
  else
    w.field_null("clientId");
  w.field("client", v.client)
      .field("method", v.method)
      .field("target", v.target)
      .field("status", uint64_t{v.status})
      .field("ms", v.ms)
      .end_object();
}

void write_json(json::Writer& w, const ApiStatus& v) {
  w.begin_object().field("enabled", v.enabled).field("port", uint64_t{v.port}).field("running", v.running);
  w.field("url", v.url);
  if (v.error) w.field("error", *v.error);
  w.key("clients").begin_array();
  for (const auto& c : v.clients) write_json(w, c);
  w.end_array().field("attached", v.attached).field("exe", v.exe).end_object();
}

json::Result<Reply> read_reply(const json::Json& v) {
  Reply r;
  json::RecordReader rr(v, "struct Reply", 3);
  rr.required("status", r.status, json::read_int<uint16_t>);
  // A null and a missing contentType both leave the member unset.
  rr.optional("contentType", r.content_type, json::optional_of(json::read_string), /*null_is_missing=*/true);
  rr.optional("body", r.body, json::read_string);
  if (auto f = rr.finish(); !f) return std::unexpected(f.error());
  return r;
}

Reply json_response(uint16_t status, const json::Json& value) {
  // nlohmann keeps object keys sorted; invalid UTF-8 becomes U+FFFD instead of failing the answer.
  return Reply{status, "application/json", value.dump(-1, ' ', false, json::Json::error_handler_t::replace)};
}

Reply error_response(uint16_t status, std::string_view message) {
  // The inner braces form a key and value pair, which nlohmann turns into an object; quotes in
  // `message` are escaped when it is dumped.
  return json_response(status, json::Json{{"error", std::string(message)}});
}

void write_json(json::Writer& w, const ApiRequest& v) {
  w.begin_object()
      .field("id", v.id)
      .field("kind", v.kind)
      .field("method", v.method)
      .field("path", v.path)
      .field("query", v.query)
      .key("headers")
      .begin_object();
  // One field per pair in list order; repeated names are not merged here.
  for (const auto& [k, val] : v.headers) w.field(k, val);
  w.end_object().field("body", v.body).key("client");
  write_json(w, v.client);
  w.end_object();
}

void write_json(json::Writer& w, const PairRequest& v) {
  w.begin_object().field("id", v.id).field("name", v.name).key("scopes");
  write_scopes(w, v.scopes);
  w.end_object();
}

json::Result<PairAnswer> read_pair_answer(const json::Json& v) {
  PairAnswer a;
  json::RecordReader r(v, "struct PairAnswer", 4);
  r.required("approve", a.approve, json::read_bool);
  // Left unset when missing or null, so the caller can tell "no choice made" from a choice; an
  // empty array counts as a choice of no scopes.
  r.optional("scopes", a.scopes, json::optional_of(read_scopes), /*null_is_missing=*/true);
  r.optional("confirm", a.confirm, json::optional_of(read_confirm), /*null_is_missing=*/true);
  r.optional("name", a.name, json::optional_of(json::read_string), /*null_is_missing=*/true);
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return a;
}

}  // namespace tolvenar::api
