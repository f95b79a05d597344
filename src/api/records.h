// JSON forms of the local API's records: paired clients with their scopes and confirmation rule.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "skarnel/common/json.h"

namespace tolvenar::api {

namespace json = skarnel::json;

enum class Scope { kRead, kWrite };
enum class Confirm { kAll, kDelete, kNone };
json::Result<Scope> read_scope(const json::Json& v);
json::Result<Confirm> read_confirm(const json::Json& v);
std::string_view tag_of(Scope s);
std::string_view tag_of(Confirm c);

struct Client {
  std::string id, name;
  std::vector<Scope> scopes;
  Confirm confirm = Confirm::kAll;
  std::string hash;
  std::string created_at;
  std::optional<std::string> last_used_at;
  bool paired = false;
};
json::Result<Client> read_client(const json::Json& v);
void write_json(json::Writer& w, const Client& v);
// The front-end form: the same record with `hash` emptied, so the key is never written.
Client without_hash(Client c);

// "api.json": the switch and port of the server.
inline constexpr uint16_t kDefaultPort = 47821;
struct Settings {
  bool enabled = false;
  uint16_t port = kDefaultPort;
};
// Both keys required, extra keys ignored; any failure gives the defaults, without a report.
Settings read_api_settings(const std::filesystem::path& data_dir);
// The file text: indented by two spaces, no line break at the end.
std::string settings_file_text(const Settings& s);

// The paired clients and the file they live in.
struct ClientList {
  std::filesystem::path path;  // "api-clients.json" in the data folder
  std::vector<Client> items;   // in creation order
};
// The file text of `items`: an indented array of the file forms.
std::string clients_file_text(const std::vector<Client>& items);
// Reads the file; nullopt when it is missing, unreadable, not an array or any record fails.
std::optional<std::vector<Client>> read_clients_file(const std::filesystem::path& path);

std::vector<Scope> default_scopes();

// A new client with its token; the token exists only in this answer.
struct PairResult {
  Client client;  // front-end form
  std::string token;
};
void write_json(json::Writer& w, const PairResult& v);

struct ApiLogEntry {
  std::string at;
  std::optional<std::string> client_id;  // written as null when absent
  std::string client, method, target;
  uint16_t status = 0;
  uint64_t ms = 0;
};
void write_json(json::Writer& w, const ApiLogEntry& v);

struct ApiStatus {
  bool enabled = false;
  uint16_t port = 0;
  bool running = false;
  std::string url;
  std::optional<std::string> error;
  std::vector<Client> clients;  // front-end form
  bool attached = false;
  std::string exe;
};
void write_json(json::Writer& w, const ApiStatus& v);

// One answer of the server, from the front end or built here.
struct Reply {
  uint16_t status = 0;
  std::optional<std::string> content_type;
  std::string body;
};
json::Result<Reply> read_reply(const json::Json& v);
// `body` is the value as compact JSON (object keys in alphabetical order), "application/json".
Reply json_response(uint16_t status, const json::Json& value);
// json_response of {"error": message}.
Reply error_response(uint16_t status, std::string_view message);

// The payload of "api-request".
struct ApiRequest {
  uint64_t id = 0;
  std::string kind, method, path, query;
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, in list order
  std::string body;
  Client client;  // front-end form
};
void write_json(json::Writer& w, const ApiRequest& v);

// The payload of "api-pair".
struct PairRequest {
  uint64_t id = 0;
  std::string name;
  std::vector<Scope> scopes;
};
void write_json(json::Writer& w, const PairRequest& v);

// The user's decision on a pairing.
struct PairAnswer {
  bool approve = false;
  std::optional<std::vector<Scope>> scopes;
  std::optional<Confirm> confirm;
  std::optional<std::string> name;
};
json::Result<PairAnswer> read_pair_answer(const json::Json& v);

}  // namespace tolvenar::api
