// The drawing as the DWG reader gives it, and the walk that turns it into index text.
// Thread-safe: plain values and functions.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvenar::extract {

struct DrawingAttrib {
  std::string tag, value;
  friend bool operator==(const DrawingAttrib&, const DrawingAttrib&) = default;
};

struct DrawingText {
  std::string value;
};
struct DrawingMText {
  std::string value;  // raw, with formatting codes
};
struct DrawingInsert {
  std::vector<DrawingAttrib> attribs;
};
// BLOCK and ENDBLK markers and entity types without text.
struct DrawingOther {};

using DrawingEntity = std::variant<DrawingText, DrawingMText, DrawingInsert, DrawingAttrib, DrawingOther>;

struct Drawing {
  std::vector<DrawingEntity> entities;
  std::vector<std::string> block_names;
  std::vector<std::string> layers;
};

// Entity texts in order, then block names not starting with "*", then layer names; each trimmed
// and, when not empty, followed by a line feed.
std::string drawing_text(const Drawing& d);

// An MTEXT value without its formatting codes.
std::string mtext_plain(std::string_view value);

}  // namespace tolvenar::extract
