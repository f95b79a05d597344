/*
 * Keeps tokens under string keys, either in a locked map or in the session's credential store,
 * where long values are cut into numbered pieces behind a header that counts them. Writing counts
 * the old pieces, stores the new value and then clears the leftovers; reading follows the header
 * and joins the pieces. Opening picks the credential store if its probe succeeds and memory
 * otherwise. The pending store runs that choice on its own thread and makes each operation wait
 * until it is published.
 */
#include "auth/store.h"

#include <fmt/format.h>
#include <pthread.h>

#include "skarnel/common/signal_stack.h"

namespace tolvenar::auth {

std::optional<std::string> MemoryTokenStore::get(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> MemoryTokenStore::set(std::string_view key, std::string_view value) {
  std::lock_guard lock(mu_);
  values_.insert_or_assign(std::string(key), std::string(value));
  return std::nullopt;
}

void MemoryTokenStore::remove(std::string_view key) {
  std::lock_guard lock(mu_);
  // Looked up first because the map finds a string_view without building a string, while erasing
  // by such a key needs C++23.
  if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
}

namespace {

constexpr std::string_view kHeader = "#chunks ";

// Pieces count from 1: the first piece of "k" is "k#1".
std::string piece_key(std::string_view key, uint64_t n) { return fmt::format("{}#{}", key, n); }

// Length in bytes of the UTF-8 sequence that starts with `c` (1 for a stray byte).
size_t seq_len(unsigned char c) { return c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

}  // namespace

size_t utf16_length(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    // A sequence cut off at the end of the text is taken as far as it goes, so the index cannot
    // run past the end.
    size_t n = std::min(seq_len(text[i]), text.size() - i);
    // A four-byte sequence lies outside the BMP and takes a surrogate pair in UTF-16.
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

std::vector<std::string> split_for_credential(std::string_view text, size_t limit) {
  std::vector<std::string> pieces;
  std::string cur;
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    size_t n = std::min(seq_len(text[i]), text.size() - i);
    size_t u = n == 4 ? 2 : 1;
    // With 999 units in hand, a two-unit character would make 1001, so it opens the next piece.
    // The check for empty keeps a character wider than the limit from producing an empty piece.
    if (units + u > limit && !cur.empty()) {
      pieces.push_back(std::move(cur));
      // A moved-from string has no specified content, so it is cleared before reuse.
      cur.clear();
      units = 0;
    }
    cur.append(text.substr(i, n));
    units += u;
    i += n;
  }
  // Empty text still gives one piece, an empty one.
  if (!cur.empty() || pieces.empty()) pieces.push_back(std::move(cur));
  return pieces;
}

std::optional<uint64_t> header_count(std::string_view value) {
  if (!value.starts_with(kHeader)) return std::nullopt;
  value.remove_prefix(kHeader.size());
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint64_t n = 0;
  for (char c : value) {
    uint64_t d = uint64_t(c - '0');
    // Tests for overflow before it happens: at 1844674407370955161 a further 5 still fits, which
    // is UINT64_MAX, and a 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// The caller holds `mu_`, which cannot be locked twice. A missing key, a whole value and a
// malformed header all count as 0.
uint64_t CredentialTokenStore::piece_count(std::string_view key) {
  auto v = client_->get(service_, key);
  if (!v) return 0;
  return header_count(*v).value_or(0);
}

void CredentialTokenStore::delete_pieces(std::string_view key, uint64_t first, uint64_t old_count) {
  for (uint64_t i = first;; ++i) {
    std::string k = piece_key(key, i);
    // Up to `old_count` pieces go even across gaps; beyond it the walk continues until the first
    // missing one, which catches orphans that no header counts.
    if (i > old_count && !client_->get(service_, k)) return;
    client_->remove(service_, k);
  }
}

std::optional<std::string> CredentialTokenStore::get(std::string_view key) {
  std::lock_guard lock(mu_);
  auto v = client_->get(service_, key);
  if (!v || !v->starts_with(kHeader)) return v;
  auto n = header_count(*v);
  if (!n) return std::nullopt;
  std::string out;
  for (uint64_t i = 1; i <= *n; ++i) {
    auto piece = client_->get(service_, piece_key(key, i));
    // One missing piece voids the whole value, as a shortened token would be of no use.
    if (!piece) return std::nullopt;
    out += *piece;
  }
  return out;
}

std::optional<std::string> CredentialTokenStore::set(std::string_view key, std::string_view value) {
  std::lock_guard lock(mu_);
  // Read before anything is written, since the new value overwrites the header that holds the
  // count.
  uint64_t old_count = piece_count(key);
  if (utf16_length(value) <= kPieceUnits) {
    // The value goes in before the old pieces are deleted, so a failed write leaves the old header
    // with its pieces.
    if (auto e = client_->set(service_, key, value)) return e;
    delete_pieces(key, 1, old_count);
    return std::nullopt;
  }
  auto pieces = split_for_credential(value, kPieceUnits);
  for (size_t i = 0; i < pieces.size(); ++i)
    if (auto e = client_->set(service_, piece_key(key, i + 1), pieces[i])) return e;
  // Written after the pieces, so a first write that fails midway leaves no header that counts
  // missing ones.
  if (auto e = client_->set(service_, key, fmt::format("{}{}", kHeader, pieces.size()))) return e;
  // Going from 5 pieces to 2 deletes 3, 4 and 5 and then looks for a sixth.
  delete_pieces(key, pieces.size() + 1, old_count);
  return std::nullopt;
}

void CredentialTokenStore::remove(std::string_view key) {
  std::lock_guard lock(mu_);
  uint64_t old_count = piece_count(key);
  client_->remove(service_, key);
  delete_pieces(key, 1, old_count);
}

std::unique_ptr<TokenStore> open_token_store(std::string_view service, const EnvFn& env) {
  // Only the presence of the variable counts; "0" or an empty value asks for memory too.
  if (env("TOLVENAR_AUTH_MEMORY_ONLY")) return std::make_unique<MemoryTokenStore>();
  if (secret::probe_secret_service(service, std::chrono::seconds(5)))
    return std::make_unique<CredentialTokenStore>(secret::open_secret_service(), std::string(service));
  return std::make_unique<MemoryTokenStore>();
}

PendingTokenStore::PendingTokenStore(std::function<std::unique_ptr<TokenStore>()> open) {
  auto choose = [this, open = std::move(open)] {
    std::unique_ptr<TokenStore> store;
    try {
      // Runs without the lock because it may take seconds; the lock is held just to publish the
      // result.
      store = open();
    } catch (const std::exception&) {
    }
    // Covers a null result as well as an exception, so waiters are sure to get a store.
    if (!store) store = std::make_unique<MemoryTokenStore>();
    std::lock_guard lock(mu_);
    store_ = std::move(store);
    cv_.notify_all();
  };
  try {
    // Takes a copy of `choose`, which leaves the original for the fallback below.
    opener_ = std::thread([choose] {
      skarnel::install_signal_stack();
      pthread_setname_np(pthread_self(), "tolvenar-keyring");
      choose();
    });
  } catch (const std::system_error&) {
    choose();  // no thread to spare: asked here, as before
  }
}

PendingTokenStore::~PendingTokenStore() {
  // The thread uses this object's mutex, condition and store, so it must end first. Nothing is
  // joinable if the choice was made in the constructor.
  if (opener_.joinable()) opener_.join();
}

TokenStore& PendingTokenStore::chosen() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return store_ != nullptr; });
  // The reference stays valid after unlocking because `store_` is set once and not replaced.
  return *store_;
}

std::unique_ptr<TokenStore> open_token_store_in_background(std::string service, EnvFn env) {
  if (env("TOLVENAR_AUTH_MEMORY_ONLY")) return std::make_unique<MemoryTokenStore>();
  return std::make_unique<PendingTokenStore>(
      [service = std::move(service), env = std::move(env)] { return open_token_store(service, env); });
}

}  // namespace tolvenar::auth
