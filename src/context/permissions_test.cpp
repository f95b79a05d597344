/*
 * Runs glob_match and the shipped permission table against rows of input and expected answer. The
 * rows cover case differences, empty runs, near-miss labels, outside content and operations that
 * are not granted.
 */
#include "context/permissions.h"

#include <gtest/gtest.h>

namespace tolvenar::context {
namespace {

TEST(Glob, StarMatchesAnyRun) {
  struct Case {
    std::string_view pattern, text;
    bool match;
  } cases[] = {
      {"fenster-*", "fenster-", true},
      {"fenster-*", "fenster-0123456789abcdef", true},
      {"fenster-*", "FENSTER-0123", false},
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "mainx", false},
      {"*", "", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

// "main" has no star and so must match in full, which refuses "main-2"; "fenster-*" accepts even
// the bare "fenster-", since a star may stand for nothing.
TEST(Permissions, OnlyTheCalledOperationsOfOurWindowsAndContent) {
  PermissionTable t = permission_table();
  struct Case {
    std::string_view id, window;
    bool local, allowed;
  } cases[] = {
      {"plugin:window|close", "main", true, true},
      {"plugin:event|emit_to", "fenster-0123456789abcdef", true, true},
      {"plugin:event|listen", "fenster-", true, true},
      {"plugin:window|close", "Main", true, false},
      {"plugin:window|close", "main-2", true, false},
      {"plugin:window|close", "FENSTER-0123456789ABCDEF", true, false},
      {"plugin:window|close", "main", false, false},  // content from elsewhere
      {"plugin:window|set_size", "main", true, false},
      {"plugin:window|center", "main", true, false},
      {"plugin:webview|create_webview_window", "main", true, false},
      {"plugin:dialog|open", "main", true, false},
      {"plugin:opener|open_url", "main", true, false},
      {"plugin:updater|check", "main", true, false},
      {"plugin:tray|new", "main", true, false},  // an area the front end never calls
  };
  // The window label is passed as web-view label too; it changes nothing, as the table's grants
  // hold no web-view patterns.
  for (const auto& c : cases)
    EXPECT_EQ(t.allows(c.id, c.window, c.window, c.local), c.allowed) << c.id << " " << c.window;
  // With no denials in the table, each refusal above comes from a missing or unmatched grant.
  EXPECT_TRUE(t.denied.empty());
}

}  // namespace
}  // namespace tolvenar::context
