// Mail readings over bytes in memory; private to the module (and its tests and fuzz targets).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"

typedef struct _GsfInfile GsfInfile;

namespace tolvenar::extract {

inline constexpr size_t kMailCap = 62914560;

std::string eml_bytes_text(std::string_view bytes);
// The text of compound-file bytes; the reader's refusal is the error.
Res<std::string> msg_bytes_text(std::string_view bytes);
// A property stream of the root storage, decoded by its type suffix; none when unreadable.
std::optional<std::string> msg_property(GsfInfile* file, std::string_view stream_name);

}  // namespace tolvenar::extract
