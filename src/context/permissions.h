// The permission table of the shell's built-in operations ("plugin:<area>|<op>"): which operation
// may be called from which window labels, for content served from the embedded front end only.
// Application commands are not governed by it. Immutable after construction.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::context {

// The marker that begins every built-in operation's identifier.
inline constexpr std::string_view kBuiltinMarker = "plugin:";

struct CommandGrant {
  std::vector<std::string> windows;   // glob patterns over the window label
  std::vector<std::string> webviews;  // glob patterns over the web-view label
  bool local = true;                  // only content served from the embedded front end
};

struct PermissionTable {
  std::map<std::string, std::vector<CommandGrant>> granted;  // by identifier, byte order
  std::map<std::string, std::vector<CommandGrant>> denied;

  // Whether the operation may run for this caller. `local` tells whether the calling content
  // was served from the embedded front end.
  bool allows(std::string_view identifier, std::string_view window_label, std::string_view webview_label,
              bool local) const;
};

// `*` matches any run of characters (also none); every other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// The table of this program: exactly the built-in operations the front end calls.
PermissionTable permission_table();

}  // namespace tolvenar::context
