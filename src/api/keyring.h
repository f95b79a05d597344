// Where the bridge keeps its API token: one secret in the system's credential store, addressed by
// service and account. A small interface so the store can be swapped (tests, another store layer).
//
// Thread-compatible: one entry per thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/text.h"

namespace tolvenar::api {

inline constexpr std::string_view kBridgeService = "app.tolvenar.doraduza.api";

class TokenEntry {
 public:
  virtual ~TokenEntry() = default;
  // The stored secret; an error when there is none or the store fails.
  virtual Res<std::string> read() = 0;
  virtual Res<void> write(std::string_view secret) = 0;
  virtual Res<void> remove() = 0;
};

// The entry in the Secret Service (libsecret; attributes "service" and "account", as
// `secret-tool lookup service … account …` finds it); null when no Secret Service can be reached.
std::unique_ptr<TokenEntry> open_secret_entry(const std::string& service, const std::string& account);

}  // namespace tolvenar::api
