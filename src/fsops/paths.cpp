/*
 * Splits and compares paths as text, without touching the disk, under POSIX or Windows rules
 * chosen by a flag rather than by the running platform. There are two forms of a split path:
 * split_path keeps prefix, root and ".." as typed components for the absolute, containment and
 * equality tests, while path_components gives plain strings with the Windows spellings unified for
 * components_start_with. Case folding goes through unicode_lower, which maps one code point at a
 * time.
 */
#include "fsops/paths.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "skarnel/common/utf8.h"

namespace tolvenar::fsops {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Reads a name up to the next separator, starting at i; advances i past it.
std::string_view take_name(std::string_view p, size_t& i, bool windows) {
  // Stops on the separator without consuming it; parse_prefix and split_path step over it
  // themselves. Two separators in a row therefore give an empty name.
  size_t start = i;
  while (i < p.size() && !(p[i] == '/' || (windows && p[i] == '\\'))) ++i;
  return p.substr(start, i - start);
}

bool is_sep(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

// Parses the Windows prefix at the start of p; sets i past it.
Component parse_prefix(std::string_view p, size_t& i) {
  // kNone with `i` unmoved tells split_path that there is no prefix. Prefix texts are rebuilt with
  // backslashes, so "//srv/share" and "\\srv\share" compare equal.
  Component c{ComponentKind::kPrefix, "", PrefixKind::kNone};
  if (p.size() >= 2 && is_sep(p[0], true) && is_sep(p[1], true)) {
    if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && is_sep(p[3], true)) {
      i = 4;
      if (p[2] == '.') {
        c.prefix = PrefixKind::kDevice;
        c.text = "\\\\.\\" + std::string(take_name(p, i, true));
        return c;
      }
      std::string_view rest = p.substr(4);
      if (rest.size() >= 4 && rest.substr(0, 3) == "UNC" && is_sep(rest[3], true)) {
        i = 8;
        std::string server(take_name(p, i, true));
        if (i < p.size()) ++i;
        std::string share(take_name(p, i, true));
        c.prefix = PrefixKind::kVerbatimUnc;
        c.text = "\\\\?\\UNC\\" + server + "\\" + share;
        return c;
      }
      if (rest.size() >= 2 && is_alpha(rest[0]) && rest[1] == ':') {
        i = 6;
        c.prefix = PrefixKind::kVerbatimDisk;
        c.text = "\\\\?\\" + std::string(rest.substr(0, 2));
        return c;
      }
      c.prefix = PrefixKind::kVerbatim;
      c.text = "\\\\?\\" + std::string(take_name(p, i, true));
      return c;
    }
    i = 2;
    std::string server(take_name(p, i, true));
    // Skips the one separator between server and share. In "\\srv\share\x" the name "srv" ends at
    // 5, the share starts at 6 and `i` stops at 11, where split_path finds the root separator.
    if (i < p.size()) ++i;
    std::string share(take_name(p, i, true));
    c.prefix = PrefixKind::kUnc;
    c.text = "\\\\" + server + "\\" + share;
    return c;
  }
  if (p.size() >= 2 && is_alpha(p[0]) && p[1] == ':') {
    // The separator after the colon is left alone, because it decides between "C:\x", which has a
    // root, and "C:x", which has none.
    i = 2;
    c.prefix = PrefixKind::kDisk;
    c.text = std::string(p.substr(0, 2));
  }
  return c;
}

std::vector<Component> without_cur(std::vector<Component> v) {
  std::erase_if(v, [](const Component& c) { return c.kind == ComponentKind::kCurDir; });
  return v;
}

}  // namespace

std::vector<Component> split_path(std::string_view p, bool windows) {
  std::vector<Component> out;
  size_t i = 0;
  if (windows) {
    Component prefix = parse_prefix(p, i);
    if (prefix.prefix != PrefixKind::kNone) out.push_back(std::move(prefix));
  }
  if (i < p.size() && is_sep(p[i], windows)) {
    out.push_back({ComponentKind::kRootDir, windows ? "\\" : "/"});
    while (i < p.size() && is_sep(p[i], windows)) ++i;
  }
  // A "." is kept only as the very first component, with no prefix or root before it: "./a" gives
  // "." and "a", but "a/./b" gives "a" and "b".
  bool leading = out.empty();
  while (i < p.size()) {
    while (i < p.size() && is_sep(p[i], windows)) ++i;
    if (i >= p.size()) break;
    std::string_view name = take_name(p, i, windows);
    if (name == ".") {
      if (leading) out.push_back({ComponentKind::kCurDir, "."});
    } else if (name == "..") {
      // Kept rather than resolved against the name before it, so path_is_within can see it and
      // refuse.
      out.push_back({ComponentKind::kParentDir, ".."});
    } else {
      out.push_back({ComponentKind::kNormal, std::string(name)});
    }
    leading = false;
  }
  return out;
}

bool is_absolute(std::string_view path, bool windows) {
  if (!windows) return !path.empty() && path.front() == '/';
  auto comps = split_path(path, true);
  // A lone leading separator is not enough on Windows: "\x" has no prefix and still depends on the
  // current drive.
  if (comps.empty() || comps[0].kind != ComponentKind::kPrefix) return false;
  // Only a plain drive needs a root after it; the other prefixes count as absolute by themselves.
  if (comps[0].prefix != PrefixKind::kDisk) return true;
  return comps.size() > 1 && comps[1].kind == ComponentKind::kRootDir;
}

bool path_is_within(std::string_view path, std::string_view base, PathRules rules) {
  if (!is_absolute(path, rules.windows)) return false;
  auto pc = without_cur(split_path(path, rules.windows));
  // Without this, "/srv/../etc" would pass as lying within "/srv", since its first components
  // match.
  for (const auto& c : pc)
    if (c.kind == ComponentKind::kParentDir) return false;
  auto bc = without_cur(split_path(base, rules.windows));
  if (bc.size() > pc.size()) return false;
  // Whole components are compared, so "/srv/database" is not within "/srv/data", while a path is
  // within itself.
  for (size_t j = 0; j < bc.size(); ++j)
    if (!names_equal(rules.fold_case, pc[j].text, bc[j].text)) return false;
  return true;
}

bool same_path(std::string_view a, std::string_view b, bool windows) {
  auto ac = split_path(a, windows);
  auto bc = split_path(b, windows);
  if (ac.size() != bc.size()) return false;
  for (size_t j = 0; j < ac.size(); ++j) {
    const auto& x = ac[j];
    const auto& y = bc[j];
    if (x.kind != y.kind || x.prefix != y.prefix) return false;
    // Only drive letters ignore case here: "c:\a" is the same path as "C:\a", but "C:\A" is not.
    bool disk = x.prefix == PrefixKind::kDisk || x.prefix == PrefixKind::kVerbatimDisk;
    if (disk ? !ascii_iequal(x.text, y.text) : x.text != y.text) return false;
  }
  return true;
}

// Stricter than same_path on drive letters, so "c:\a" and "C:\a" differ. Repeated and trailing
// separators still don't count: "/a//b/" equals "/a/b".
bool paths_equal(std::string_view a, std::string_view b, bool windows) {
  auto ac = split_path(a, windows);
  auto bc = split_path(b, windows);
  if (ac.size() != bc.size()) return false;
  for (size_t j = 0; j < ac.size(); ++j)
    if (ac[j].text != bc[j].text) return false;
  return true;
}

bool names_equal(bool fold, std::string_view a, std::string_view b) {
  if (!fold) return a == b;
  return unicode_lower(a) == unicode_lower(b);
}

bool is_ignored_name(std::string_view name) {
  static constexpr std::array<std::string_view, 3> kFixed = {"thumbs.db", ".ds_store", "desktop.ini"};
  // The longest fixed name has 11 bytes, but letters outside ASCII can lower to ASCII ones:
  // "desktop.ini" written with the Kelvin sign for its k takes 13 bytes. The limit leaves room for
  // that and spares long names the work.
  if (name.size() <= 40) {
    // ASCII names lower-case letter by letter, as unicode_lower does, without a copy.
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      for (auto f : kFixed)
        if (ascii_iequal(name, f)) return true;
    } else {
      std::string lower = unicode_lower(name);
      for (auto f : kFixed)
        if (lower == f) return true;
    }
  }
  // These tests are case-sensitive and apply to names of any length.
  return name.starts_with("~$") || name.starts_with(".~lock") || name.ends_with(".tolvenar-part");
}

std::vector<std::string> path_components(std::string_view path, bool windows) {
  std::string text(path);
  bool unc = false;
  if (windows) {
    // Done first, so the prefix tests below need only the backslash form.
    std::replace(text.begin(), text.end(), '/', '\\');
    if (text.starts_with("\\\\?\\UNC\\")) {
      // Dropping 8 characters and putting back two backslashes turns "\\?\UNC\srv\share" into
      // "\\srv\share", so both spellings give the same components.
      text = "\\\\" + text.substr(8);
    } else if (text.starts_with("\\\\?\\")) {
      text = text.substr(4);
    }
    unc = text.starts_with("\\\\");
  }
  char sep = windows ? '\\' : '/';
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find(sep, i);
    if (j == std::string::npos) j = text.size();
    std::string piece = text.substr(i, j - i);
    // Empty pieces come from the root and from doubled separators; dropping them means "/a" and
    // "a" give the same list. A ".." stays.
    if (!piece.empty() && piece != ".") out.push_back(std::move(piece));
    i = j + 1;
  }
  if (windows && !out.empty()) {
    if (unc) {
      // The splitting removed the leading backslashes; putting them back keeps the server "\\srv"
      // apart from a folder named "srv".
      out[0] = "\\\\" + out[0];
    } else {
      // Upper-cases the first component so that "c:\Docs" and "C:\Docs" both start with "C:", even
      // when the later comparison doesn't fold case.
      for (char& c : out[0])
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

bool components_start_with(const std::vector<std::string>& prefix, const std::vector<std::string>& components,
                           bool fold) {
  // Keeps the loop within `components`. An empty prefix matches any list.
  if (components.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (!names_equal(fold, prefix[i], components[i])) return false;
  return true;
}

namespace {

// Applies `map` to each code point and encodes the result again, so the output can be shorter or
// longer than the input. `map` must turn ASCII into ASCII, because that branch stores a single
// byte.
template <class MapFn>
std::string map_code_points(std::string_view text, MapFn map) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < len) {
    if (s[i] < 0x80) {
      out.push_back(static_cast<char>(map(static_cast<UChar32>(s[i]))));
      ++i;
      continue;
    }
    size_t at = static_cast<size_t>(i);
    uint32_t cp;
    skarnel::utf8::next_or_replacement(s, text.size(), at, cp);
    i = static_cast<int32_t>(at);
    UChar32 c = map(static_cast<UChar32>(cp));
    uint8_t buf[4];
    int32_t n = 0;
    // The macro doesn't check its input, so `map` must return a valid code point; four bytes are
    // the most that one needs.
    U8_APPEND_UNSAFE(buf, n, c);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

// One code point always gives one code point, so "ß" and "SS" stay different.
std::string unicode_lower(std::string_view text) {
  return map_code_points(
      text, [](UChar32 c) { return c < 0x80 ? ascii_lower(static_cast<char>(c)) : u_tolower(c); });
}

// Not reversible by itself, as different invalid bytes can end up as the same text; name_on_disk
// searches the folder for that reason.
std::string lossy_utf8(std::string_view text) { return skarnel::utf8::lossy(text); }

}  // namespace tolvenar::fsops
