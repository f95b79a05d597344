// JSON forms of the file-type records: display data of an extension and the programs offered
// for opening a file.
#pragma once

#include <optional>
#include <string>

#include "skarnel/common/json.h"

namespace tolvenar::openwith {

namespace json = skarnel::json;

struct TypeInfo {
  std::string ext;
  std::optional<std::string> app_name, app_icon, type_icon, type_name;
  bool can_print = false;
};
void write_json(json::Writer& w, const TypeInfo& v);

struct OpenWithHandler {
  std::string id, name;
  std::optional<std::string> icon;
  bool is_default = false;
};
void write_json(json::Writer& w, const OpenWithHandler& v);

}  // namespace tolvenar::openwith
