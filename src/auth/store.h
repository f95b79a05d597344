// The token store: refresh tokens in the session's credential store, long values in pieces of at
// most 1,000 UTF-16 units behind a "#chunks N" header, or in memory when the credential store is
// unusable or the environment asks for it. Thread-safe: one lock serialises each store.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/lang.h"
#include "platform/secret/secret.h"

namespace tolvenar::auth {

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual std::optional<std::string> get(std::string_view key) = 0;
  // None on success, else the store's error text.
  virtual std::optional<std::string> set(std::string_view key, std::string_view value) = 0;
  virtual void remove(std::string_view key) = 0;
  virtual bool persistent() const = 0;
};

class MemoryTokenStore : public TokenStore {
 public:
  std::optional<std::string> get(std::string_view key) override;
  std::optional<std::string> set(std::string_view key, std::string_view value) override;
  void remove(std::string_view key) override;
  bool persistent() const override { return false; }

 private:
  std::mutex mu_;
  std::map<std::string, std::string, std::less<>> values_;  // guarded by mu_
};

class CredentialTokenStore : public TokenStore {
 public:
  CredentialTokenStore(std::unique_ptr<secret::SecretClient> client, std::string service)
      : client_(std::move(client)), service_(std::move(service)) {}
  std::optional<std::string> get(std::string_view key) override;
  std::optional<std::string> set(std::string_view key, std::string_view value) override;
  void remove(std::string_view key) override;
  bool persistent() const override { return true; }

 private:
  uint64_t piece_count(std::string_view key);
  void delete_pieces(std::string_view key, uint64_t first, uint64_t old_count);

  std::mutex mu_;  // serialises every operation on the credential store
  std::unique_ptr<secret::SecretClient> client_;
  std::string service_;
};

inline constexpr size_t kPieceUnits = 1000;

// Pieces of at most `limit` UTF-16 units that never split a character.
std::vector<std::string> split_for_credential(std::string_view text, size_t limit);
size_t utf16_length(std::string_view text);
// The number of a "#chunks N" header; none for anything else.
std::optional<uint64_t> header_count(std::string_view value);

// The memory store when TOLVENAR_AUTH_MEMORY_ONLY is set or the credential store fails the probe
// (no answer within 5 s, locked, or the probe value does not come back).
std::unique_ptr<TokenStore> open_token_store(std::string_view service, const EnvFn& env = process_env);

// A store chosen on a thread of its own, so that start-up goes on while the credential store is
// asked (its probe may take the whole limit); every operation waits for the choice.
class PendingTokenStore : public TokenStore {
 public:
  explicit PendingTokenStore(std::function<std::unique_ptr<TokenStore>()> open);
  ~PendingTokenStore() override;  // waits for the choice
  std::optional<std::string> get(std::string_view key) override { return chosen().get(key); }
  std::optional<std::string> set(std::string_view key, std::string_view value) override {
    return chosen().set(key, value);
  }
  void remove(std::string_view key) override { chosen().remove(key); }
  bool persistent() const override { return chosen().persistent(); }

 private:
  TokenStore& chosen() const;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::unique_ptr<TokenStore> store_;  // guarded by mu_ until set, then fixed
  std::thread opener_;
};

// `open_token_store` on a thread of its own; the memory store at once when the environment asks
// for it.
std::unique_ptr<TokenStore> open_token_store_in_background(std::string service, EnvFn env = process_env);

}  // namespace tolvenar::auth
