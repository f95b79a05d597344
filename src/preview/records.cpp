/*
 * Writes a PointCloudInfo as one JSON object with its keys in a fixed order. Optional values are
 * written as null rather than left out, so the set of keys does not vary.
 */
#include "preview/records.h"

namespace tolvenar::preview {

void write_json(json::Writer& w, const PointCloudInfo& v) {
  w.begin_object().field("format", v.format).key("version");
  v.version ? w.value(*v.version) : w.null();
  w.field("points", v.points).field("estimated", v.estimated).key("bounds");
  if (v.bounds) {
    w.begin_array();
    for (double b : *v.bounds) w.value_f64(b);
    w.end_array();
  } else {
    w.null();
  }
  w.key("crs");
  v.crs ? w.value(*v.crs) : w.null();
  w.key("attributes").begin_array();
  for (const auto& a : v.attributes) w.value(a);
  w.end_array().key("classes").begin_array();
  // Each class becomes a pair of number and count, so class 2 with 10 points gives [2,10].
  for (const auto& [cls, count] : v.classes) w.begin_array().value(cls).value(count).end_array();
  w.end_array().key("scans");
  v.scans ? w.value(*v.scans) : w.null();
  w.field("sampled", v.sampled).field("partial", v.partial).field("width", v.width).field("height", v.height);
  w.field("png", v.png).field("ms", v.ms).end_object();
}

}  // namespace tolvenar::preview
