// The credential store of the desktop session: text values addressed by a service name and a
// key, kept by the Secret Service (libsecret) under the attributes "service" and "key".
// Thread-safe: every call opens its own connection work; callers serialise what must not
// interleave.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::secret {

// Plain outcome of a write: none on success, else the store's error text.
using WriteError = std::optional<std::string>;

class SecretClient {
 public:
  virtual ~SecretClient() = default;
  // The value, or none on any failure (a missing entry included).
  virtual std::optional<std::string> get(std::string_view service, std::string_view key) = 0;
  virtual WriteError set(std::string_view service, std::string_view key, std::string_view value) = 0;
  // Failures are dropped.
  virtual void remove(std::string_view service, std::string_view key) = 0;
};

// The Secret Service of the session bus.
std::unique_ptr<SecretClient> open_secret_service();

// Whether the Secret Service can keep values right now without asking the user: the session bus
// answers, the default collection exists and is unlocked, and a "probe" entry is written, read
// back as "1" and deleted, all within `limit`. Anything else, a pending unlock prompt included,
// counts as unusable.
bool probe_secret_service(std::string_view service, std::chrono::milliseconds limit);

}  // namespace tolvenar::secret
