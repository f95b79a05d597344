/*
 * Decides which folders and file names are left out of reading, from a built-in JSON rule set and
 * the include and exclude lists of a place. rules() parses the built-in text once, and make_scope
 * turns the lists into normalised, sorted entries. folder_excluded then looks for an entry with
 * exactly the folder's path, next at dot and hidden folders, and last at the parent's state and
 * the folder name. Each call judges one folder or name, and the caller passes in whether the
 * parent was excluded.
 */
#include "scope/scope.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "fmt/format.h"

namespace tolvenar::scope {

namespace json = skarnel::json;

namespace {

// Folder names and extensions must be written in lower case, and extensions without the dot. Only
// the name under test is lowered before the comparison, so an entry "Windows" would never match.
constexpr std::string_view kBuiltin = R"json({
  "comment": "Diese Ordner liest der Index, die Inhaltssuche und die Texterkennung nicht von selbst; sie bleiben sichtbar und werden gelesen, sobald man sie öffnet. Eine Liste dient der Suchseite des Frontends und dem Index zugleich.  Programmdateien (executables) werden niemals gelesen. Ergänzungen je Ablage stehen in searchInclude und searchExclude des Frontends zu.",
  "dotFolders": true,
  "hiddenFolders": true,
  "folders": ["$recycle.bin", "$windows.~bt", "$windows.~ws", "$winreagent", "system volume information", "recovery", "config.msi", "msocache", "windows", "program files", "program files (x86)", "programdata", "programme", "programs", "appdata", "node_modules", "__pycache__", "cache", "caches", "temp", "tmp"],
  "executables": ["exe", "dll", "msi", "msp", "sys", "drv", "ocx", "cpl", "scr", "com", "bat", "cmd", "ps1", "vbs", "jar", "so", "dylib", "app", "pdb", "lib", "obj"]
}
)json";

}  // namespace

std::string_view builtin_rules_text() { return kBuiltin; }

json::Result<Rules> read_rules(const json::Json& value) {
  Rules out;
  json::RecordReader r(value, "struct Rules", 4);
  r.required("folders", out.folders, json::read_string_list);
  r.required("executables", out.executables, json::read_string_list);
  r.required("dotFolders", out.dot_folders, json::read_bool);
  r.required("hiddenFolders", out.hidden_folders, json::read_bool);
  // The calls above are not checked one by one; a missing or wrong field is reported here.
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return out;
}

const Rules& rules() {
  // A local static is initialised once, even when several threads call at the same time, and every
  // later call returns the same object.
  static const Rules parsed = [] {
    auto doc = json::parse_strict(kBuiltin);
    auto r = doc ? read_rules(*doc) : json::Result<Rules>(std::unexpected(doc.error()));
    if (!r) {
      // A broken built-in text is our own bug.
      fmt::print(stderr, "search-exclude.json: {}\n", r.error());
      std::abort();
    }
    return *r;
  }();
  return parsed;
}

// Lowers one code point at a time, without looking at its neighbours, so a letter gets the same
// result wherever it stands. ASCII bytes take the short way; other characters go from UTF-8
// through UTF-16 and back.
std::string lower_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t pos = 0;
  while (pos < n) {
    uint8_t b = s[pos];
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
      ++pos;
      continue;
    }
    UChar32 c;
    // U8_NEXT moves pos past the character. Malformed bytes give a negative value and are replaced
    // by U+FFFD, so the output is valid UTF-8.
    U8_NEXT(s, pos, n, c);
    if (c < 0) c = 0xFFFD;
    UChar in[2];
    int32_t in_len = 0;
    U16_APPEND_UNSAFE(in, in_len, c);
    // A lower-case form can be longer than its original, so there is room for more than one unit.
    UChar low[8];
    UErrorCode err = U_ZERO_ERROR;
    int32_t low_len = u_strToLower(low, 8, in, in_len, "", &err);
    // If the full mapping fails, the simple mapping of one code point to one code point is used.
    if (U_FAILURE(err) || low_len > 8) {
      low_len = 0;
      U16_APPEND_UNSAFE(low, low_len, u_tolower(c));
    }
    for (int32_t k = 0; k < low_len;) {
      UChar32 lc;
      U16_NEXT_UNSAFE(low, k, lc);
      char buf[4];
      int32_t bl = 0;
      U8_APPEND_UNSAFE(buf, bl, lc);
      out.append(buf, bl);
    }
  }
  (void)i;
  return out;
}

// The result is a view into the caller's text and must not outlive it. Text made only of slashes
// becomes empty.
std::string_view trim_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Only the path is trimmed; the prefix is used as given. "a" with "/b/" gives "a/b", and an empty
// path gives the prefix without a trailing slash.
std::string join_prefix(std::string_view prefix, std::string_view path) {
  auto p = trim_slashes(path);
  if (!prefix.empty() && !p.empty()) return fmt::format("{}/{}", prefix, p);
  if (!prefix.empty()) return std::string(prefix);
  return std::string(p);
}

// An include wins over an exclude of the same normalised path. With fold_case, includes {"/Temp/"}
// and excludes {"temp", "x"} give ("temp", true) and ("x", false).
PlaceScope make_scope(const std::vector<std::string>& includes, const std::vector<std::string>& excludes,
                      bool fold_case) {
  auto norm = [&](std::string_view t) {
    auto s = trim_slashes(t);
    return fold_case ? lower_text(s) : std::string(s);
  };
  PlaceScope out;
  out.fold_case = fold_case;
  std::vector<std::string> inc;
  for (const auto& t : includes) inc.push_back(norm(t));
  // The text is copied, not moved, because inc is searched again for the excludes below.
  for (auto& t : inc) out.entries.emplace_back(t, true);
  for (const auto& t : excludes) {
    auto n = norm(t);
    if (std::find(inc.begin(), inc.end(), n) == inc.end()) out.entries.emplace_back(std::move(n), false);
  }
  // Sorting puts equal entries side by side, which unique needs to remove them all.
  std::sort(out.entries.begin(), out.entries.end());
  out.entries.erase(std::unique(out.entries.begin(), out.entries.end()), out.entries.end());
  return out;
}

namespace {

// Tells whether an include entry lies strictly below key. The slash check keeps "ab" from counting
// as below "a"; for the empty key, which is the root, any non-empty include counts.
bool include_below(const PlaceScope& scope, std::string_view key) {
  for (const auto& [path, include] : scope.entries) {
    if (!include) continue;
    if (key.empty()) {
      if (!path.empty()) return true;
    } else if (path.size() > key.size() && path.starts_with(key) && path[key.size()] == '/') {
      return true;
    }
  }
  return false;
}

bool is_rule_folder(std::string_view name) {
  std::string lower = lower_text(name);
  for (const auto& f : rules().folders)
    if (lower == f) return true;
  return false;
}

}  // namespace

// The second value is true for a folder that is not excluded; for an excluded one it tells whether
// an include lies below. With the single include "windows/fonts", "windows" gives {true, true} and
// "windows/fonts" gives {false, true}.
FolderDecision folder_excluded(const PlaceScope& scope, std::string_view rel, std::string_view name,
                               uint32_t attributes, bool parent_excluded) {
  std::string key = scope.fold_case ? lower_text(trim_slashes(rel)) : std::string(trim_slashes(rel));
  const Rules& r = rules();
  bool excluded = false;
  bool decided = false;
  for (const auto& [path, include] : scope.entries) {
    if (path != key) continue;
    // An include for this very folder overrides the dot, hidden and name rules and an excluded
    // parent.
    if (include) return {false, true};
    excluded = true;
    decided = true;
    break;
  }
  if (!decided) {
    bool dot = !name.empty() && r.dot_folders && name.front() == '.';
    bool hidden = (attributes & 0x6u) && r.hidden_folders;
    if (dot || hidden) {
      // Without entries nothing can be included further down, so the search in include_below is
      // not needed.
      if (scope.entries.empty()) return {true, false};
      excluded = true;
    } else {
      excluded = parent_excluded || is_rule_folder(name);
      if (!excluded) return {false, true};
      if (scope.entries.empty()) return {true, false};
    }
  }
  return {excluded, include_below(scope, key)};
}

// Only the part after the last dot counts: "a.txt.EXE" is skipped as "exe", while a name without a
// dot is kept. Include entries are not consulted, so they cannot bring such a file back.
bool skip_content_name(std::string_view name, bool parent_excluded) {
  if (parent_excluded) return true;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext = lower_text(name.substr(dot + 1));
  for (const auto& e : rules().executables)
    if (ext == e) return true;
  return false;
}

std::optional<std::string> strip_root_prefix(std::string_view prefix, std::string_view rel, bool fold) {
  if (prefix.empty()) {
    if (rel.empty()) return std::nullopt;
    return std::string(rel);
  }
  // The length check comes first so that the index is valid. Requiring a slash there keeps prefix
  // "a/b" from matching "a/bc", while "a/b/c" gives "c".
  if (rel.size() <= prefix.size() || rel[prefix.size()] != '/') return std::nullopt;
  auto head = rel.substr(0, prefix.size());
  if (fold ? lower_text(head) != lower_text(prefix) : head != prefix) return std::nullopt;
  // The rest is cut from the original text, so its case is kept even when fold is set.
  auto rest = rel.substr(prefix.size() + 1);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

}  // namespace tolvenar::scope
