// JSON forms of the local API's records: paired clients with their scopes and confirmation rule.
#pragma once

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

}  // namespace tolvenar::api
