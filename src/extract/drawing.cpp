// The text walk of a drawing and MTEXT formatting codes.
#include "extract/drawing.h"
#include "extract/extract.h"

namespace tolvenar::extract {

namespace {

// Trims only the ends, so line breaks inside a multi-line text stay.
void add_line(std::string& out, std::string_view text) {
  text = trim_space(text);
  if (text.empty()) return;
  out.append(text);
  out.push_back('\n');
}

// The "=" keeps the line from being empty, so an attribute without a value still appears as
// "TAG=".
void add_attrib(std::string& out, const DrawingAttrib& a) { add_line(out, a.tag + "=" + a.value); }

}  // namespace

std::string drawing_text(const Drawing& d) {
  std::string out;
  for (const auto& e : d.entities) {
    if (const auto* t = std::get_if<DrawingText>(&e)) {
      add_line(out, t->value);
    } else if (const auto* m = std::get_if<DrawingMText>(&e)) {
      add_line(out, mtext_plain(m->value));
    } else if (const auto* ins = std::get_if<DrawingInsert>(&e)) {
      for (const auto& a : ins->attribs) add_attrib(out, a);
    } else if (const auto* a = std::get_if<DrawingAttrib>(&e)) {
      add_attrib(out, *a);
    }
  }
  for (const auto& b : d.block_names)
    if (!b.starts_with('*')) add_line(out, b);
  for (const auto& l : d.layers) add_line(out, l);
  return out;
}

// Walks the value once, dropping braces and resolving backslash codes. For example,
// "{\fArial;Hi}\PA\~B" becomes "Hi", a line feed and "A B".
std::string mtext_plain(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  size_t i = 0;
  while (i < v.size()) {
    char c = v[i];
    if (c == '{' || c == '}') {
      ++i;
      continue;
    }
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    // A lone backslash at the end has no code letter and is dropped.
    if (i + 1 >= v.size()) break;
    char k = v[i + 1];
    i += 2;
    switch (k) {
      case 'K':
      case 'L':
      case 'O':
      case 'k':
      case 'l':
      case 'o':
        break;
      case 'P':
      case 'X':
        out.push_back('\n');
        break;
      case 'S':
        // Stacked text runs to the semicolon, so "\S1#2;" gives "1/2"; without a semicolon the
        // rest of the value is copied this way.
        while (i < v.size() && v[i] != ';') {
          out.push_back(v[i] == '#' || v[i] == '^' ? '/' : v[i]);
          ++i;
        }
        if (i < v.size()) ++i;
        break;
      case '\\':
      case '{':
      case '}':
        out.push_back(k);
        break;
      case '~':
        out.push_back(' ');
        break;
      default: {
        // The search starts at the code letter itself, so "\;" drops just those two characters. If
        // no semicolon follows, the rest of the value is dropped.
        size_t semi = v.find(';', i - 1);
        i = semi == std::string_view::npos ? v.size() : semi + 1;
      }
    }
  }
  return out;
}

}  // namespace tolvenar::extract
