// JSON forms of the file index's argument records.
#pragma once

#include <optional>

#include "skarnel/common/json.h"

namespace tolvenar::index {

namespace json = skarnel::json;

enum class SortKey { kName, kModified, kSize, kType };
json::Result<SortKey> read_sort_key(const json::Json& v);

}  // namespace tolvenar::index
