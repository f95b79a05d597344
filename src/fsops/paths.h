// Path rules shared by the roots, the file commands, the file index and the watchers: how paths
// split into components, compare and contain one another, and which names are never listed.
// Pure functions on path texts (UTF-8); nothing here touches the disk. Both path grammars are
// here: the POSIX one this program runs with and the drive/UNC one of the desktop platform it was
// designed for, so that both sets of rules stay testable. `fold_case` compares names after
// Unicode lower-casing; the program runs with `kNativeRules` (POSIX, case-sensitive: a folded
// containment check would let a root admit a different folder on a case-sensitive disk).
// Thread-safe: stateless.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::fsops {

struct PathRules {
  bool windows = false;    // drive letters, UNC and verbatim prefixes, "\" and "/" as separators
  bool fold_case = false;  // names compare without regard to case
};

inline constexpr PathRules kNativeRules{false, false};
inline constexpr PathRules kWindowsRules{true, true};

enum class PrefixKind { kNone, kDisk, kVerbatimDisk, kUnc, kVerbatimUnc, kVerbatim, kDevice };
enum class ComponentKind { kPrefix, kRootDir, kCurDir, kParentDir, kNormal };

struct Component {
  ComponentKind kind;
  std::string text;  // prefix as written (separators as "\"), "\" or "/" for the root, ".", "..", or the name
  PrefixKind prefix = PrefixKind::kNone;
};

// The components of `path`: repeated separators and "." do not count, except a leading "." of a
// relative path; ".." is a component of its own.
std::vector<Component> split_path(std::string_view path, bool windows);

// POSIX: begins with "/". Windows: a drive followed by a separator, or any UNC, verbatim or
// device form.
bool is_absolute(std::string_view path, bool windows);

// The path lies inside `base` or is `base`: false for a relative path or one with a ".."
// component; "." components are skipped on both sides; compared component by component.
bool path_is_within(std::string_view path, std::string_view base, PathRules rules);

// Same location by component equality: prefixes of the same kind, drive letters without regard
// to case, every other text byte for byte.
bool same_path(std::string_view a, std::string_view b, bool windows);

// Same component texts, byte for byte (so "C:" and "c:" differ).
bool paths_equal(std::string_view a, std::string_view b, bool windows);

bool names_equal(bool fold, std::string_view a, std::string_view b);

// A name that is never listed or watched: "thumbs.db", ".ds_store", "desktop.ini" (any case),
// names beginning "~$" or ".~lock", and temporaries ending ".tolvenar-part".
bool is_ignored_name(std::string_view name);

// Components in the normal form of root keys: Windows form maps "/" to "\", strips "\\?\" (and
// "\\?\UNC\" to "\\"), keeps the server marker "\\" on the first component of a UNC path and
// upper-cases a drive; "." and empty pieces are dropped, ".." stays.
std::vector<std::string> path_components(std::string_view path, bool windows);

// `components` has at least the entries of `prefix` and they are equal (folded when `fold`).
bool components_start_with(const std::vector<std::string>& prefix, const std::vector<std::string>& components,
                           bool fold);

// Unicode default lower-case mapping, per code point; invalid UTF-8 becomes U+FFFD.
std::string unicode_lower(std::string_view text);

// `text` with invalid UTF-8 sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace tolvenar::fsops
