/*
 * Produces two printable forms of text that may hold invalid UTF-8: one replaces the bad bytes,
 * the other quotes the text and keeps them.
 */
#include "skarnel/common/utf8.h"

#include <fmt/format.h>

namespace skarnel::utf8 {

std::string lossy(std::string_view text) {
  std::string out;
  // Only a first estimate: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    // ASCII runs go over as they stand: names and texts are mostly ASCII.
    size_t run = i;
    while (run < text.size() && s[run] < 0x80) ++run;
    if (run > i) {
      out.append(text.substr(i, run - i));
      i = run;
      continue;
    }
    // Decoding moves i forward, so the start is kept to copy the original bytes.
    const size_t start = i;
    uint32_t cp;
    if (next_or_replacement(s, text.size(), i, cp))
      out.append(text.substr(start, i - start));
    else
      out += "\xEF\xBF\xBD";
  }
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    uint32_t cp;
    if (!next_scalar(s, text.size(), i, cp)) {
      // A failed decode leaves i in place; stepping one byte lets decoding resume at the next.
      out += text[i++];
      continue;
    }
    if (auto e = backslash_escape(cp); !e.empty())
      out += e;
    else if (cp == '"')
      out += "\\\"";
    else if (cp == 0)
      out += "\\0";
    else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
      out += fmt::format("\\u{{{:x}}}", cp);
    else
      out.append(text.substr(start, i - start));
  }
  out += '"';
  return out;
}

}  // namespace skarnel::utf8
