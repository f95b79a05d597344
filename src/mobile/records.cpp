/*
 * Reads one reminder from JSON and supplies the desktop's refusal text; field errors surface
 * together at the reader's finish.
 */
#include "mobile/records.h"

#include "base/text.h"

namespace tolvenar::mobile {

json::Result<Planned> read_planned(const json::Json& v) {
  Planned p;
  json::RecordReader r(v, "struct Planned", 4);
  // The array form is read by position, so this order is part of the format.
  r.required("id", p.id, json::read_int<int32_t>);
  r.required("at", p.at, json::read_int<int64_t>);
  r.required("title", p.title, json::read_string);
  r.required("body", p.body, json::read_string);
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return p;
}

std::string mobile_only_text() { return tr("Nur auf dem Handy", "Mobile only"); }

}  // namespace tolvenar::mobile
