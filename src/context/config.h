// The application context, native side: the built-in configuration (identity, the main window,
// content security policy, updater settings), the default window icon, the permission table of the shell's
// built-in operations, and the embedded front end with its serving rules. Constant data built once at start;
// read-only afterwards, safe from any thread. Uses base/ and skarnel/common only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "context/assets.h"
#include "context/permissions.h"

namespace tolvenar::context {

struct WindowConfig {
  std::string label;
  std::string page;  // path inside the embedded front end
  std::string title;
  uint32_t width = 0, height = 0;        // inner size, logical pixels
  double min_width = 0, min_height = 0;  // 0 = none
  bool centered = true;
  bool decorations = false;
  bool visible = false;
  bool resizable = true;
  bool drag_drop_by_shell = false;
};

// Directive name and its sources joined by single blanks, in the order they are written out.
using Csp = std::vector<std::pair<std::string, std::string>>;

struct SemVer {
  uint32_t major = 0, minor = 0, patch = 0;
};

struct AppConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string identifier;
  std::string version;
  SemVer semver;
  std::string authors;
  std::string description;
  std::vector<WindowConfig> windows;
  Csp csp;
  // Development server address; compiled into debug builds only.
  std::optional<std::string> dev_url;
  std::string frontend_dist;
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;
  bool updater_require_signed_version = true;
};

struct AppContext {
  AppConfig config;
  // 32 x 32 pixels, 4 bytes each (red, green, blue, alpha), rows from the top: the icon of every
  // window that has none of its own, and of the tray.
  std::string default_window_icon;
  PermissionTable permissions;
  AssetTable assets;
};

AppConfig app_config();

// Builds the context around the asset table. Stops the program (throws) when a built-in value
// does not parse.
AppContext generate_context(AssetTable assets);

// Parses "major.minor.patch"; none on any other form.
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace tolvenar::context
