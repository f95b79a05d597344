// The sign-in configuration: built-in defaults, "graph-auth.json" in the data folder and the
// TOLVENAR_GRAPH_* variables, its validation and its view for the front end.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "auth/records.h"
#include "base/lang.h"
#include "base/text.h"
#include "base/url.h"

namespace tolvenar::auth {

inline constexpr std::string_view kBuiltInClientId = "5d2c7a90-3e41-4b8f-a6d2-9c1e0f47b853";
inline constexpr std::string_view kMockClientId = "57648326-1145-1835-1655-21971599d0b3";
inline constexpr std::string_view kDefaultAuthorityHost = "https://login.microsoftonline.com";
inline constexpr std::string_view kDefaultGraphBaseUrl = "https://graph.microsoft.com/v1.0";
inline constexpr std::string_view kConfigFile = "graph-auth.json";

AuthConfig default_config();
// What "graph-auth.json" holds, or the defaults when it is missing or unusable.
AuthConfig stored_config(const std::filesystem::path& data_dir);
// The effective configuration: the stored one, the built-in client id for a blank one, then the
// environment. An authority host or Graph address that is neither https nor a loopback http
// address keeps its default (tokens never travel in clear to another machine) and is logged.
AuthConfig load_config(const std::filesystem::path& data_dir, const EnvFn& env = process_env);
// Patches, validates and writes the stored configuration; gives it back, or the message.
Res<AuthConfig> load_and_patch(const std::filesystem::path& data_dir, const ConfigPatch& patch);
// The message of the first rule broken, in the current language.
std::optional<std::string> validate(const AuthConfig& c);
AuthConfigView view(const AuthConfig& c, bool persistent);

bool is_guid(std::string_view s);
using tolvenar::is_loopback_http_url;
// "+8400" → 8400; none for anything but an optional "+" and digits up to 65535.
std::optional<uint16_t> parse_port(std::string_view s);
std::string trim_trailing_slashes(std::string s);

}  // namespace tolvenar::auth
