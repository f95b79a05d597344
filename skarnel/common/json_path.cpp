/*
 * Turns keys and dotted texts into the byte paths that address values inside a JSON field. The
 * writer keeps one string plus a stack of the lengths it had before each push, so undoing a push
 * is a plain truncation. Column paths are made by feeding the splitter's segments through such a
 * writer.
 */
#include "skarnel/common/json_path.h"

#include <algorithm>

namespace skarnel {

void JsonPathWriter::push(std::string_view segment) {
  size_t start = path_.size();
  bool first = stack_.empty();
  stack_.push_back(start);
  // The stack decides, not the path: after an empty first segment the path is still empty, yet the
  // next segment needs its separator.
  if (!first) path_.push_back(kJsonPathSegmentSep);
  size_t seg_start = path_.size();
  path_.append(segment);
  if (expand_dots_)
    std::replace(path_.begin() + static_cast<std::ptrdiff_t>(seg_start), path_.end(), '.',
                 kJsonPathSegmentSep);
}

void JsonPathWriter::pop() {
  if (stack_.empty()) return;
  // The saved length was taken before the separator went in, so the separator goes with its
  // segment.
  path_.resize(stack_.back());
  stack_.pop_back();
}

void JsonPathWriter::clear() {
  path_.clear();
  stack_.clear();
  expand_dots_ = false;
}

std::vector<std::string> split_json_path(std::string_view text) {
  // Bytes are walked one by one: an escaped byte is copied whole, and UTF-8 continuation bytes
  // are never "." or "\\", so multi-byte characters pass through intact.
  std::vector<std::string> segments;
  std::string current;
  bool escaped = false;
  for (char c : text) {
    if (escaped) {
      current.push_back(c);
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '.') {
      segments.push_back(std::move(current));
      // A moved-from string has no specified content, so it is emptied before reuse.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // Added even when empty: "" gives one empty segment and "a." gives "a" and "".
  segments.push_back(std::move(current));
  return segments;
}

std::string build_json_column_path(std::string_view field_name, bool expand_dots, std::string_view path) {
  JsonPathWriter w;
  w.push(field_name);
  // Turned on after the field name is pushed, so dots in that name stay.
  w.set_expand_dots(expand_dots);
  for (const auto& seg : split_json_path(path)) w.push(seg);
  return std::string(w.as_str());
}

}  // namespace skarnel
