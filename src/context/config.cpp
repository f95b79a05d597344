/*
 * Builds the application context from values compiled into the program. generate_context takes the
 * settings from app_config, runs the version text through parse_semver, checks the development
 * address and the icon size, and then adds the permission table and the caller's asset table. A
 * failed check throws, so no half-built context is returned.
 */
#include "context/config.h"

#include <charconv>
#include <stdexcept>

namespace tolvenar::context {

// The icon array is declared without a bound, so its byte count has to come from kWindowIconSize.
extern const unsigned char kWindowIconRgba[];
extern const unsigned kWindowIconSize;
extern const char kUpdatePubkey[];

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  uint32_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    // For an unsigned part from_chars takes neither sign nor blank, and a number above 4294967295
    // sets ec; all of these give none.
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) return std::nullopt;
    // In "0.01.2" the second part spans two characters and begins with '0', so it is rejected; a
    // lone "0" spans one and passes.
    if (*p == '0' && next - p > 1) return std::nullopt;  // no leading zeros
    p = next;
  }
  if (p != end) return std::nullopt;
  return v;
}

AppConfig app_config() {
  AppConfig c;
  c.product_name = "tolvenar Doraduza";
  c.main_binary_name = "tolvenar-projects";
  c.identifier = "app.tolvenar.doraduza";
  c.version = "0.1.21";
  c.authors = "Tolvenar";
  c.description = "Tolvenar Doraduza: Projekt-Hauptebene über Microsoft 365 (Desktop-Hülle)";

  // Fields not set here keep the defaults of WindowConfig, so the window starts hidden and without
  // decorations. The label must match a window pattern in permission_table, or its calls to
  // built-in operations are refused.
  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Tolvenar Doraduza";
  main.width = 1440;
  main.height = 900;
  main.min_width = 900;
  main.min_height = 600;
  c.windows.push_back(main);

  // csp_header writes the directives in this order and finds script-src and style-src by name to
  // add hashes.
  c.csp = {
      {"default-src", "'self'"},
      {"script-src", "'self' 'wasm-unsafe-eval'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"img-src", "'self' data: blob: https:"},
      {"font-src", "'self' data:"},
      {"media-src", "'self' blob:"},
      {"object-src", "'none'"},
      {"frame-src", "'self' blob: https://*.sharepoint.com"},
      {"connect-src",
       "'self' ipc: http://ipc.localhost data: blob: https://graph.microsoft.com "
       "https://*.sharepoint.com https://*.1drv.com https://*.files.1drv.com "
       "https://login.microsoftonline.com https://outlook.office.com https://outlook.office365.com "
       "http://127.0.0.1:*"},
  };
#ifndef NDEBUG
  c.dev_url = "http://127.0.0.1:1420/";
#endif
  c.frontend_dist = "../dist-desktop";
  c.updater_endpoints = {"https://updates.tolvenar.app/doraduza/{{channel}}/latest.json"};
  // The release key is a setting of the build (TOLVENAR_UPDATE_PUBKEY); empty means none.
  c.updater_pubkey = kUpdatePubkey;
  return c;
}

AppContext generate_context(AssetTable assets) {
  AppContext ctx;
  ctx.config = app_config();
  auto v = parse_semver(ctx.config.version);
  if (!v) throw std::runtime_error("built-in version does not parse: " + ctx.config.version);
  ctx.config.semver = *v;
  if (ctx.config.dev_url && ctx.config.dev_url->rfind("http://", 0) != 0)
    throw std::runtime_error("built-in development address does not parse");
  ctx.default_window_icon.assign(reinterpret_cast<const char*>(kWindowIconRgba), kWindowIconSize);
  if (ctx.default_window_icon.size() != 32 * 32 * 4)
    throw std::runtime_error("built-in window icon is not 32 x 32");
  ctx.permissions = permission_table();
  ctx.assets = assets;
  return ctx;
}

}  // namespace tolvenar::context
