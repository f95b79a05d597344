// Exclusion rules and search scopes: the built-in rule list "search-exclude.json" (`Rules`), the
// per-place include/exclude entries (`PlaceScope`), the folder decision of every scan and
// re-read, the content decision for files, the mapping of a place-relative path into a root,
// and the per-code-point lower-casing they share. Uses base/ and the JSON layer only.
// Thread-safe: `rules()` is initialised once; everything else is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "skarnel/common/json.h"

namespace tolvenar::scope {

struct Rules {
  std::vector<std::string> folders;      // lower case
  std::vector<std::string> executables;  // lower case, without the dot
  bool dot_folders = false;
  bool hidden_folders = false;
};

// The built-in JSON text.
std::string_view builtin_rules_text();
// The reader of the rule text ("struct Rules"; all four keys required, "comment" ignored).
skarnel::json::Result<Rules> read_rules(const skarnel::json::Json& value);
// The built-in rules, parsed on first use (concurrent first callers wait for the one parse).
const Rules& rules();

// Full Unicode lower-case mapping, one code point at a time without context (so a final sigma
// stays σ); invalid UTF-8 becomes U+FFFD. ASCII takes a fast path.
std::string lower_text(std::string_view text);

// One place's scope: place-relative folder texts (no leading/trailing "/", lower-cased when
// `fold_case`), include flag; sorted by text then flag, no exact duplicates.
struct PlaceScope {
  std::vector<std::pair<std::string, bool>> entries;
  bool fold_case = false;
  bool operator==(const PlaceScope&) const = default;
};

// Builds a scope from include and exclude texts: normalises every text, adds excludes whose text
// is not an include already, sorts and removes duplicates.
PlaceScope make_scope(const std::vector<std::string>& includes, const std::vector<std::string>& excludes,
                      bool fold_case);

struct FolderDecision {
  bool excluded = false;
  bool descend = true;
  bool operator==(const FolderDecision&) const = default;
};

// The decision for one folder: `rel` its place-relative path, `name` its name, `attributes` its
// Windows attribute word, `parent_excluded` bit 0 of its parent's scope state.
FolderDecision folder_excluded(const PlaceScope& scope, std::string_view rel, std::string_view name,
                               uint32_t attributes, bool parent_excluded);

// A file whose content is not read: its folder is excluded, or its extension (after the last ".",
// lower-cased) is one of the rule's executables.
bool skip_content_name(std::string_view name, bool parent_excluded);

// The remainder of `rel` inside a root with `prefix`; none for the root's own folder or a path
// outside it. `fold` compares the prefix without regard to case.
std::optional<std::string> strip_root_prefix(std::string_view prefix, std::string_view rel, bool fold);

// The trimmed join of a root prefix and a root-relative path.
std::string join_prefix(std::string_view prefix, std::string_view path);

// `text` without leading and trailing "/".
std::string_view trim_slashes(std::string_view text);

}  // namespace tolvenar::scope
