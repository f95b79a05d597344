// JSON paths: the byte form that addresses a value inside a JSON-object field.
//
// Path form: the segments in UTF-8 joined by the byte 0x01 (no separator before the first or after
// the last). With expand_dots on, every "." inside a pushed segment becomes 0x01 as well, so the key
// a.b addresses the same path as the nested keys a and b. A path carries no terminator; JSON terms
// end it with 0x00.
//
// Thread-compatible: a writer belongs to one walk of one value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace skarnel {

inline constexpr char kJsonPathSegmentSep = '\x01';
inline constexpr char kJsonEndOfPath = '\x00';

// Builds the path form while a JSON value is walked depth first (push a key, handle, pop).
class JsonPathWriter {
 public:
  JsonPathWriter() = default;

  // Affects only the segments pushed afterwards.
  void set_expand_dots(bool on) { expand_dots_ = on; }
  void push(std::string_view segment);
  // Removes the last pushed segment; nothing happens when none is pushed.
  void pop();
  // Empties path and stack and turns expand_dots off.
  void clear();
  std::string_view as_str() const { return path_; }

 private:
  std::string path_;
  std::vector<size_t> stack_;  // path length before each pushed segment
  bool expand_dots_ = false;
};

// The segments of a dotted path text: an unescaped "." separates (empty segments kept), a backslash
// makes the next character literal and is dropped; a trailing backslash is dropped.
std::vector<std::string> split_json_path(std::string_view text);

// The fast-field column name of `path` inside the JSON field `field_name`.
std::string build_json_column_path(std::string_view field_name, bool expand_dots, std::string_view path);

}  // namespace skarnel
