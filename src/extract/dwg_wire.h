// The lines a DWG reader child writes for one drawing: one record per line, fields split by tabs,
// with backslash, tab and line feed escaped as \\, \t and \n.
//   T <text> | M <mtext> | I (<tag> <value>)* | A <tag> <value> | O | B <block name> | L <layer>
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "extract/drawing.h"

namespace tolvenar::extract {

std::string encode_drawing(const Drawing& d);
// None when a line is not one of the records.
std::optional<Drawing> decode_drawing(std::string_view wire);

}  // namespace tolvenar::extract
