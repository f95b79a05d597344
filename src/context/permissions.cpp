/*
 * Decides whether a window may call a built-in operation. PermissionTable::allows asks any_counts
 * first for denials and then for grants; any_counts looks up the identifier and has grant_counts
 * compare content origin and labels, using glob_match for the patterns. permission_table fills in
 * the grants and leaves the denials empty, so an identifier that is not listed is refused.
 */
#include "context/permissions.h"

namespace tolvenar::context {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with backtracking to the last star.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  // "a*b*c" on "aXbYc": the first star takes "X" after one retry, the second takes "Y" after
  // another, and both strings end together. Only the last star is retried, since a longer run for
  // an earlier one could not match more.
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Unused pattern is a mismatch: "a*b*c" on "aXbY" still has "c" left.
  return p == pattern.size();
}

namespace {

bool grant_counts(const CommandGrant& g, std::string_view window, std::string_view webview, bool local) {
  // Origin has to agree exactly, so a local grant never covers outside content. After that one
  // matching label, web view or window, is enough; a grant with no patterns matches nobody.
  if (g.local != local) return false;
  for (const auto& w : g.webviews)
    if (glob_match(w, webview)) return true;
  for (const auto& w : g.windows)
    if (glob_match(w, window)) return true;
  return false;
}

bool any_counts(const std::map<std::string, std::vector<CommandGrant>>& m, std::string_view id,
                std::string_view window, std::string_view webview, bool local) {
  auto it = m.find(std::string(id));
  if (it == m.end()) return false;
  for (const auto& g : it->second)
    if (grant_counts(g, window, webview, local)) return true;
  return false;
}

}  // namespace

bool PermissionTable::allows(std::string_view identifier, std::string_view window_label,
                             std::string_view webview_label, bool local) const {
  // A denial outweighs any grant for the same identifier and caller.
  if (any_counts(denied, identifier, window_label, webview_label, local)) return false;
  return any_counts(granted, identifier, window_label, webview_label, local);
}

PermissionTable permission_table() {
  // Only what the shipped front end calls; everything else is refused.
  static constexpr std::string_view kGranted[] = {
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:path|resolve_directory",
      "plugin:resources|close",
      "plugin:window|close",
      "plugin:window|destroy",
      "plugin:window|hide",
      "plugin:window|inner_position",
      "plugin:window|inner_size",
      "plugin:window|is_maximized",
      "plugin:window|is_minimized",
      "plugin:window|minimize",
      "plugin:window|outer_position",
      "plugin:window|scale_factor",
      "plugin:window|set_focus",
      "plugin:window|set_title",
      "plugin:window|start_dragging",
      "plugin:window|toggle_maximize",
  };
  PermissionTable t;
  CommandGrant g;
  // webviews stays empty, so with this table only the window label counts.
  g.windows = {"fenster-*", "main"};
  g.local = true;
  for (auto id : kGranted) t.granted[std::string(id)] = {g};
  return t;
}

}  // namespace tolvenar::context
