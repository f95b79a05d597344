// The sign-in log "auth.log" in the data folder: the last 200 lines of the sign-in's steps, each
// with its UTC time, operation word and redacted message. Never fails. Calls are serialised so
// that two lines written at once are both kept.
#pragma once

#include <filesystem>
#include <string_view>

namespace tolvenar::auth {

inline constexpr size_t kAuthLogLines = 200;

void auth_log(const std::filesystem::path& data_dir, std::string_view op, std::string_view message);

}  // namespace tolvenar::auth
