/*
 * Turns a drawing into lines of text and back. Escaping leaves raw tabs and line feeds only as
 * separators, so decoding can cut at line feeds first and then split and unescape a line in one
 * pass. Entities keep their order and are followed by block names and layers, though the decoder
 * accepts the records in any order. A single bad record refuses the whole drawing.
 */
#include "extract/dwg_wire.h"

#include <vector>

namespace tolvenar::extract {

namespace {

// The tab goes before the field, so a record is its letter plus any number of calls, with no tab
// left over at the end.
void put(std::string& out, std::string_view field) {
  out.push_back('\t');
  for (char c : field) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else
      out.push_back(c);
  }
}

std::optional<std::vector<std::string>> fields(std::string_view line) {
  // Starting with one field means an empty line gives one empty field, not none, so the decoder
  // can always look at the first.
  std::vector<std::string> out(1);
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\t') {
      out.emplace_back();
    } else if (c == '\\') {
      // Steps onto the character after the backslash, so the loop goes on behind the pair. A
      // backslash that ends the line has no partner and refuses it.
      if (++i >= line.size()) return std::nullopt;
      char e = line[i];
      if (e == '\\')
        out.back().push_back('\\');
      else if (e == 't')
        out.back().push_back('\t');
      else if (e == 'n')
        out.back().push_back('\n');
      else
        return std::nullopt;
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string encode_drawing(const Drawing& d) {
  std::string out;
  for (const auto& e : d.entities) {
    if (const auto* t = std::get_if<DrawingText>(&e)) {
      out += "T";
      put(out, t->value);
    } else if (const auto* m = std::get_if<DrawingMText>(&e)) {
      out += "M";
      put(out, m->value);
    } else if (const auto* ins = std::get_if<DrawingInsert>(&e)) {
      out += "I";
      for (const auto& a : ins->attribs) {
        put(out, a.tag);
        put(out, a.value);
      }
    } else if (const auto* a = std::get_if<DrawingAttrib>(&e)) {
      out += "A";
      put(out, a->tag);
      put(out, a->value);
    } else {
      out += "O";
    }
    out.push_back('\n');
  }
  for (const auto& b : d.block_names) {
    out += "B";
    put(out, b);
    out.push_back('\n');
  }
  for (const auto& l : d.layers) {
    out += "L";
    put(out, l);
    out.push_back('\n');
  }
  return out;
}

std::optional<Drawing> decode_drawing(std::string_view wire) {
  Drawing d;
  while (!wire.empty()) {
    size_t lf = wire.find('\n');
    // A rest without a line feed means the output stopped inside a record.
    if (lf == std::string_view::npos) return std::nullopt;
    auto f = fields(wire.substr(0, lf));
    wire.remove_prefix(lf + 1);
    if (!f) return std::nullopt;
    const std::string& kind = (*f)[0];
    // The count includes the record letter, so a record with one value has two fields.
    size_t n = f->size();
    if (kind == "T" && n == 2) {
      d.entities.push_back(DrawingText{(*f)[1]});
    } else if (kind == "M" && n == 2) {
      d.entities.push_back(DrawingMText{(*f)[1]});
    } else if (kind == "I" && n % 2 == 1) {
      DrawingInsert ins;
      for (size_t k = 1; k + 1 < n; k += 2) ins.attribs.push_back({(*f)[k], (*f)[k + 1]});
      d.entities.push_back(std::move(ins));
    } else if (kind == "A" && n == 3) {
      d.entities.push_back(DrawingAttrib{(*f)[1], (*f)[2]});
    } else if (kind == "O" && n == 1) {
      d.entities.push_back(DrawingOther{});
    } else if (kind == "B" && n == 2) {
      d.block_names.push_back((*f)[1]);
    } else if (kind == "L" && n == 2) {
      d.layers.push_back((*f)[1]);
    } else {
      return std::nullopt;
    }
  }
  return d;
}

}  // namespace tolvenar::extract
