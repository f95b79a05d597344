#include "index/fold.h"

#include <unicode/utf8.h>

#include "scope/scope.h"

namespace tolvenar::index {

namespace {

// Latin-1 letters folded to ASCII (index = code point - 0xC0); nullptr: lower-case only.
constexpr const char* kLatin1[64] = {
    "a",     "a", "a", nullptr, "a", "a",     nullptr, "c",      // C0-C7: À Á Â Ã Ä Å Æ Ç
    "e",     "e", "e", "e",     "i", "i",     "i",     "i",      // C8-CF
    nullptr, "n", "o", "o",     "o", nullptr, "o",     nullptr,  // D0-D7: Ð Ñ Ò Ó Ô Õ Ö ×
    nullptr, "u", "u", "u",     "u", nullptr, nullptr, "ss",     // D8-DF: Ø Ù Ú Û Ü Ý Þ ß
    "a",     "a", "a", "a",     "a", "a",     nullptr, "c",      // E0-E7: à á â ã ä å æ ç
    "e",     "e", "e", "e",     "i", "i",     "i",     "i",      // E8-EF
    nullptr, "n", "o", "o",     "o", "o",     "o",     nullptr,  // F0-F7: ð ñ ò ó ô õ ö ÷
    "o",     "u", "u", "u",     "u", nullptr, nullptr, nullptr,  // F8-FF: ø ù ú û ü ý þ ÿ
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string fold_for_search(std::string_view text) {
  std::string out;
  append_folded(out, text);
  return out;
}

void append_folded(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t pos = 0;
  while (pos < n) {
    // A run of ASCII bytes at once: most names are little else.
    int32_t run = pos;
    while (run < n && s[run] < 0x80) ++run;
    if (run > pos) {
      const size_t at = out.size();
      out.resize_and_overwrite(at + static_cast<size_t>(run - pos), [&](char* d, size_t size) {
        for (int32_t i = pos; i < run; ++i) {
          const uint8_t b = s[i];
          d[at + static_cast<size_t>(i - pos)] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
        }
        return size;
      });
      pos = run;
      if (pos >= n) break;
    }
    int32_t start = pos;
    UChar32 c;
    U8_NEXT(s, pos, n, c);
    if (c >= 0xC0 && c <= 0xFF && kLatin1[c - 0xC0]) {
      out += kLatin1[c - 0xC0];
      continue;
    }
    if (c < 0) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    out += scope::lower_text(text.substr(start, pos - start));
  }
}

int natural_compare(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && is_digit(a[ie])) ++ie;
      while (je < b.size() && is_digit(b[je])) ++je;
      size_t is = i, js = j;
      while (is < ie && a[is] == '0') ++is;
      while (js < je && b[js] == '0') ++js;
      size_t la = ie - is, lb = je - js;
      if (la != lb) return la < lb ? -1 : 1;
      for (size_t k = 0; k < la; ++k)
        if (a[is + k] != b[js + k])
          return static_cast<uint8_t>(a[is + k]) < static_cast<uint8_t>(b[js + k]) ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return static_cast<uint8_t>(a[i]) < static_cast<uint8_t>(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  size_t ra = a.size() - i, rb = b.size() - j;
  if (ra != rb) return ra < rb ? -1 : 1;
  return 0;
}

int compare_names(std::string_view folded_a, std::string_view name_a, std::string_view folded_b,
                  std::string_view name_b) {
  if (int c = natural_compare(folded_a, folded_b)) return c;
  return name_a.compare(name_b) < 0 ? -1 : (name_a == name_b ? 0 : 1);
}

}  // namespace tolvenar::index
