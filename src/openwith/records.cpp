/*
 * Writes both records as JSON objects; an optional field without a value is left out rather than
 * written as null, while the plain fields, including a false flag, are written each time.
 */
#include "openwith/records.h"

namespace tolvenar::openwith {

void write_json(json::Writer& w, const TypeInfo& v) {
  w.begin_object().field("ext", v.ext);
  if (v.app_name) w.field("appName", *v.app_name);
  if (v.app_icon) w.field("appIcon", *v.app_icon);
  if (v.type_icon) w.field("typeIcon", *v.type_icon);
  if (v.type_name) w.field("typeName", *v.type_name);
  w.field("canPrint", v.can_print).end_object();
}

void write_json(json::Writer& w, const OpenWithHandler& v) {
  w.begin_object().field("id", v.id).field("name", v.name);
  if (v.icon) w.field("icon", *v.icon);
  w.field("default", v.is_default).end_object();
}

}  // namespace tolvenar::openwith
