/*
 * Reads a JSON tag as a SortKey by casting its index, so the name list must keep the enum's order.
 */
#include "index/records.h"

namespace tolvenar::index {

json::Result<SortKey> read_sort_key(const json::Json& v) {
  auto t = json::read_tag(v, {"name", "modified", "size", "type"}, "SortKey");
  if (!t) return std::unexpected(t.error());
  return static_cast<SortKey>(*t);
}

}  // namespace tolvenar::index
