// Markup to text: HTML, the tag stripper and character references shared with the office
// readings, and RTF.
#include <array>
#include <charconv>

#include "extract/extract.h"

namespace tolvenar::extract {

namespace {

constexpr std::array<std::string_view, 12> kHtmlBreaks = {"p",  "br", "div", "tr", "li", "h1",
                                                          "h2", "h3", "h4",  "h5", "h6", "table"};
constexpr std::array<std::string_view, 2> kHtmlTabs = {"td", "th"};

bool listed(std::span<const std::string_view> names, std::string_view name) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

// An unsigned 32-bit number in `base`, a leading "+" accepted; none on anything else or overflow.
std::optional<uint32_t> parse_u32(std::string_view s, int base) {
  // from_chars accepts no "+" itself, so it is removed here: "&#+65;" gives "A".
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // from_chars stops quietly at the first foreign character, so "12a" would pass as 12 without the
  // check on `end`.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Takes the name without "&" and ";". Case matters: "AMP" is not found, and the caller then leaves
// the reference as it stands.
std::optional<char32_t> entity(std::string_view name) {
  struct Named {
    std::string_view name;
    char32_t c;
  };
  static constexpr Named kNamed[] = {
      {"lt", '<'},    {"gt", '>'},    {"amp", '&'},    {"quot", '"'},    {"apos", '\''},
      {"nbsp", ' '},  {"auml", 0xE4}, {"ouml", 0xF6},  {"uuml", 0xFC},   {"Auml", 0xC4},
      {"Ouml", 0xD6}, {"Uuml", 0xDC}, {"szlig", 0xDF}, {"euro", 0x20AC},
  };
  for (const auto& n : kNamed)
    if (n.name == name) return n.c;
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::optional<uint32_t> v =
      (name[1] == 'x' || name[1] == 'X') ? parse_u32(name.substr(2), 16) : parse_u32(name.substr(1), 10);
  // Surrogates and values above 0x10FFFF are not characters and have no valid UTF-8 form, so such
  // a reference stays literal.
  if (!v || *v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(*v);
}

}  // namespace

// Appends to `out`. Where a reference can't be resolved, only its "&" is copied and the scan
// resumes right behind it, so a later one still counts: "&&lt;" gives "&<".
void decode_entities(std::string& out, std::string_view in) {
  size_t i = 0;
  StopPoll stopped;  // a member of nothing but "&" is one long run of steps
  while (i < in.size() && !stopped()) {
    size_t amp = in.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(in.substr(i));
      return;
    }
    out.append(in.substr(i, amp - i));
    // A name has at most 10 bytes, so the ";" is looked for only that far: a text of "&" stays linear.
    size_t semi = in.substr(amp + 1, 11).find(';');
    if (semi != std::string_view::npos && semi >= 1) {
      // The search ran on a substring; this turns its result into a position in `in`.
      semi += amp + 1;
      if (auto c = entity(in.substr(amp + 1, semi - amp - 1))) {
        append_utf8(out, *c);
        i = semi + 1;
        continue;
      }
    }
    out.push_back('&');
    i = amp + 1;
  }
}

// A break tag counts at its closing or self-closing form, a tab tag at its opening, so
// "<tr><td>a</td></tr>" gives a tab, "a" and a newline. A "<" with no ">" after it is kept as
// text, along with all that follows.
std::string strip_tags(std::string_view text, std::span<const std::string_view> break_tags,
                       std::span<const std::string_view> tab_tags) {
  std::string out;
  out.reserve(text.size() / 3);
  size_t i = 0;
  StopPoll stopped;
  while (!stopped()) {
    size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) break;
    decode_entities(out, text.substr(i, lt - i));
    size_t gt = text.find('>', lt + 1);
    if (gt == std::string_view::npos) {
      decode_entities(out, text.substr(lt));
      return out;
    }
    std::string_view inner = text.substr(lt + 1, gt - lt - 1);
    bool closing = !inner.empty() && inner[0] == '/';
    // The min turns npos into the size, because substr throws on a start past the end. "<>" and
    // "</>" thus get an empty name.
    std::string_view name = inner.substr(std::min(inner.find_first_not_of('/'), inner.size()));
    name = name.substr(0, std::min(name.find_first_of("\t\n /"), name.size()));
    bool self_closing = !inner.empty() && inner.back() == '/';
    if (listed(break_tags, name) && (closing || self_closing))
      out.push_back('\n');
    else if (!closing && listed(tab_tags, name))
      out.push_back('\t');
    i = gt + 1;
  }
  decode_entities(out, text.substr(i));
  return out;
}

// Cuts out script and style elements with their content first, so that markup inside them never
// reaches strip_tags. The search uses a copy with only ASCII letters lowered; its length is
// unchanged, so positions found there hold in `text` too.
std::string html_to_text(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view low = lower;
  std::string kept;
  kept.reserve(text.size());
  size_t i = 0;
  // Each opening tag is searched again only once the scan has passed it, so the text is read once.
  size_t script = low.find("<script"), style = low.find("<style");
  StopPoll stopped;
  while (!stopped()) {
    // A result of npos is final and not searched again; otherwise a text with many styles and no
    // script would be read to its end for each style.
    if (script != std::string_view::npos && script < i) script = low.find("<script", i);
    if (style != std::string_view::npos && style < i) style = low.find("<style", i);
    size_t at = std::min(script, style);
    if (at == std::string_view::npos) {
      kept.append(text.substr(i));
      break;
    }
    kept.append(text.substr(i, at - i));
    std::string_view close = at == script ? "</script>" : "</style>";
    size_t end = low.find(close, at);
    // An element that is never closed takes the rest of the text with it.
    if (end == std::string_view::npos) break;
    i = end + close.size();
  }
  return strip_tags(kept, kHtmlBreaks, kHtmlTabs);
}

}  // namespace tolvenar::extract

namespace tolvenar {

// Works in one pass, tracking the depth of groups. While `skipping` is set, input is still parsed
// but adds no text, until the group at `skip_depth` closes.
std::string rtf_to_text(std::string_view text) {
  auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string out;
  out.reserve(text.size() / 2);
  size_t depth = 0, skip_depth = 0;
  bool skipping = false;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    char c = text[i];
    // Line ends in the source are only layout; breaks in the text come from control words such as
    // \par.
    if (c == '\r' || c == '\n') {
      ++i;
    } else if (c == '{') {
      ++depth;
      // A group opening with \* is skipped whole. The depth is raised before it is stored, so
      // `skip_depth` is that of the group itself: in "a{\*\generator x}b" it is 1, and the "}" met
      // at depth 1 ends the skip.
      if (!skipping && i + 2 < n && text[i + 1] == '\\' && text[i + 2] == '*') {
        skipping = true;
        skip_depth = depth;
      }
      ++i;
    } else if (c == '}') {
      // Must be compared before the depth drops, or the closing brace would miss its own group.
      if (skipping && skip_depth == depth) skipping = false;
      // Surplus closing braces must not wrap the unsigned depth below zero.
      if (depth > 0) --depth;
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= n) break;
      char s = text[i + 1];
      if (is_letter(s)) {
        size_t j = i + 1;
        while (j < n && is_letter(text[j])) ++j;
        std::string_view word = text.substr(i + 1, j - i - 1);
        // The number after a word is passed over, sign included: "\fs-24 big" leaves "big".
        if (j < n && (text[j] == '-' || is_digit(text[j]))) {
          ++j;
          while (j < n && is_digit(text[j])) ++j;
        }
        // One space ends the control word and belongs to it; any further space is text.
        if (j < n && text[j] == ' ') ++j;
        i = j;
        if (skipping) continue;
        if (word == "par" || word == "row" || word == "line" || word == "sect" || word == "page") {
          out.push_back('\n');
        } else if (word == "tab" || word == "cell") {
          out.push_back('\t');
        } else if (word == "info" || word == "pict" || word == "object" || word == "header" ||
                   word == "footer" || word == "fonttbl" || word == "colortbl" || word == "stylesheet") {
          skipping = true;
          skip_depth = depth;
        }
      } else if (s == '\'' && i + 3 < n) {
        std::string_view hex = text.substr(i + 2, 2);
        uint32_t v = 0;
        bool ok = false;
        if (hex[0] == '+') {
          auto [e, ec] = std::from_chars(hex.data() + 1, hex.data() + 2, v, 16);
          ok = ec == std::errc() && e == hex.data() + 2;
        } else {
          auto [e, ec] = std::from_chars(hex.data(), hex.data() + 2, v, 16);
          // Both characters must be used up. "\'zz" adds nothing, yet its four bytes are still
          // consumed.
          ok = ec == std::errc() && e == hex.data() + 2;
        }
        if (ok && !skipping) out.append(extract::decode_windows_1252(std::string(1, static_cast<char>(v))));
        i += 4;
      } else {
        // Escaped braces are handled here, so they never change the depth, even in a skipped
        // group.
        if ((s == '\\' || s == '{' || s == '}') && !skipping) out.push_back(s);
        i += 2;
      }
    } else {
      if (!skipping) out.push_back(c);
      ++i;
    }
  }
  // Unescaped bytes were copied as they came and may not be valid UTF-8, so the whole result is
  // repaired at the end.
  return extract::utf8_lossy(out);
}

}  // namespace tolvenar
