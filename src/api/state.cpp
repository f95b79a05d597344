/*
 * Builds the API state from its data directory and answers for settings, status, the request log
 * and the stored clients. ApiState::create comes first, because it sets the path that later saves
 * write to. Calls that change clients keep the list locked from the search to the end of the file
 * write, so saves happen in the order of the changes. When a lock reports broken(), callers get
 * defaults, nothing, or the kPoisoned error instead of the data. Clients are stored with a hash;
 * the token itself is handed out once, in the result of creation.
 */
#include <fstream>
#include <system_error>

#include "api/codec.h"
#include "api/server.h"
#include "applog/applog.h"
#include "fsops/atomic.h"

namespace tolvenar::api {

namespace fs = std::filesystem;

// Call with `lk` held. False means the time ran out with done() still false; testing done() on
// waking covers spurious wake-ups.
bool ApiClock::wait_for(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                        std::chrono::milliseconds timeout, const std::function<bool()>& done) const {
  return cv.wait_for(lk, timeout, done);
}

const ApiClock& ApiClock::system() {
  // Constructed on first use and kept until the program exits, so references to it stay valid.
  static const ApiClock clock;
  return clock;
}

namespace {

// A decimal 0..65535, digits only with one optional leading "+".
std::optional<uint16_t> parse_port_override(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  // Five characters at most keep n at 99999 or below, so the sum can't overflow. Leading zeros
  // count: "00080" is 80, "000080" is refused.
  if (v.empty() || v.size() > 5) return std::nullopt;
  uint32_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > 65535) return std::nullopt;
  return static_cast<uint16_t>(n);
}

// Keeps a clients file that could not be read beside it, so the next save cannot wipe its records
// unseen.
void keep_unreadable(const fs::path& path) {
  std::error_code ec;
  // On a first start there is no file and so nothing to keep.
  if (!fs::exists(path, ec)) return;
  fs::path copy = path;
  copy += ".unreadable";
  // A later unreadable file replaces an earlier copy; just the latest one is kept.
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
  applog::log_line("warn",
                   ec ? "[api] api-clients.json unlesbar, Kopie fehlgeschlagen: " + ec.message()
                      : "[api] api-clients.json unlesbar, aufbewahrt als api-clients.json.unreadable");
}

std::vector<Scope> complete_scopes(std::vector<Scope> scopes) {
  bool has_read = false;
  for (auto s : scopes) has_read |= s == Scope::kRead;
  if (!has_read) scopes.insert(scopes.begin(), Scope::kRead);
  return scopes;
}

}  // namespace

ApiState::ApiState(fs::path data_dir, std::string version, std::shared_ptr<Emitter> emit,
                   const ApiClock& clock)
    : data_dir(std::move(data_dir)), version(std::move(version)), emit(std::move(emit)), clock(clock) {}

ApiState::~ApiState() = default;

std::shared_ptr<ApiState> ApiState::create(fs::path data_dir, std::string version,
                                           std::shared_ptr<Emitter> emit, Options options) {
  auto s = std::make_shared<ApiState>(data_dir, std::move(version), std::move(emit), *options.clock);
  Settings settings = read_api_settings(data_dir);
  // Changes the port in memory only; the settings file is left as it is. An unusable value is
  // ignored and the file's port stands.
  if (auto v = options.env("TOLVENAR_API_PORT"))
    if (auto p = parse_port_override(*v)) settings.port = *p;
  *s->settings_value.lock() = settings;
  auto clients = s->clients.lock();
  // Set even when reading fails, since save_clients takes its target from the list.
  clients->path = data_dir / "api-clients.json";
  if (auto items = read_clients_file(clients->path))
    clients->items = std::move(*items);
  else
    keep_unreadable(clients->path);
  return s;
}

Settings ApiState::settings() {
  auto l = settings_value.lock();
  if (l.broken()) return {};
  return *l;
}

// Empty when the link can't be read. A path may hold arbitrary bytes, so it is made valid UTF-8
// before it goes into JSON.
std::string running_exe() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return lossy_utf8(p.string());
}

// Takes the locks one after another and never two at once, so no lock order arises here; in
// return, the parts may stem from slightly different moments.
ApiStatus ApiState::status() {
  ApiStatus st;
  Settings s = settings();
  st.enabled = s.enabled;
  st.port = s.port;
  {
    auto l = server.lock();
    if (!l.broken() && *l) {
      st.running = true;
      // A running server's own port takes precedence over the configured one. The url is built
      // last so that it follows this choice.
      st.port = (*l)->port();
    }
  }
  {
    auto l = last_error.lock();
    if (!l.broken()) st.error = *l;
  }
  {
    auto l = clients.lock();
    if (!l.broken())
      for (const auto& c : l->items) st.clients.push_back(without_hash(c));
  }
  st.attached = attached.load();
  st.exe = running_exe();
  st.url = fmt::format("http://127.0.0.1:{}", st.port);
  return st;
}

// Announces after the inner block has released the lock, so a listener may read the log from
// within the event. With a broken lock the entry is announced but not kept.
void ApiState::log_request(const ApiLogEntry& entry) {
  {
    auto l = log.lock();
    if (!l.broken()) {
      l->push_back(entry);
      while (l->size() > kLogCapacity) l->pop_front();
    }
  }
  (void)emit->emit("api-log", json::to_text(entry));
}

// Writes the whole list each time; the caller must hold the clients lock. The directory is created
// again in case it has vanished since the start.
Res<void> ApiState::save_clients(const ClientList& list) {
  std::string text = clients_file_text(list.items);
  std::error_code ec;
  fs::create_directories(list.path.parent_path(), ec);
  if (ec) return fail(os_error_text(ec.value()));
  return fsops::write_atomic(list.path, text);
}

// The caller holds the lock on `list` and supplies the time. The name is checked before anything
// is generated or added.
Res<PairResult> ApiState::create_client(ClientList& list, std::string_view name, std::vector<Scope> scopes,
                                        Confirm confirm, bool paired, std::string created_at) {
  std::string_view trimmed = trim_unicode(name);
  if (trimmed.empty()) return fail(tr("Name fehlt.", "Name missing."));
  std::string token = std::string(kTokenPrefix) + base64_url(secure_random(32));
  Client c;
  c.scopes = complete_scopes(std::move(scopes));
  c.id = "c";
  hex_append(secure_random(8), c.id);
  c.name = cut_chars(trimmed, 80);
  c.confirm = confirm;
  c.paired = paired;
  c.created_at = std::move(created_at);
  c.hash = token_hash(token);
  list.items.push_back(c);
  if (auto r = save_clients(list); !r) return fail(r.error());
  // The list got its own copy with the hash above, so the local one can be moved out and blanked
  // for the caller.
  return PairResult{without_hash(std::move(c)), std::move(token)};
}

std::optional<Client> ApiState::authenticate(std::string_view token) {
  auto l = clients.lock();
  if (l.broken()) return std::nullopt;
  if (token.size() < kTokenPrefix.size() || !token.starts_with(kTokenPrefix)) return std::nullopt;
  std::string hash = token_hash(token);
  for (auto& c : l->items) {
    // Skips records with an empty hash and keeps the index below in range for both strings.
    if (c.hash.size() != hash.size()) continue;
    unsigned char diff = 0;
    // Collects the differences over the full length without stopping early, so the time taken
    // doesn't show how many leading characters matched.
    for (size_t i = 0; i < hash.size(); ++i) diff |= static_cast<unsigned char>(c.hash[i] ^ hash[i]);
    if (diff != 0) continue;
    // Copied before the stamp, so the caller sees the previous use. This copy still carries the
    // hash, unlike the clients returned by the other calls.
    Client copy = c;
    std::string now = api_timestamp(clock);
    // The first 16 characters reach to the minute, as in "2026-03-05T07:04". Further uses within
    // that minute update memory without a file write.
    bool save = !c.last_used_at || c.last_used_at->substr(0, 16) != now.substr(0, 16);
    c.last_used_at = std::move(now);
    // A failed write doesn't turn the client away; the result is dropped on purpose.
    if (save) (void)save_clients(*l);
    return copy;
  }
  return std::nullopt;
}

ApiStatus api_status(ApiState& s) { return s.status(); }

void api_attach(ApiState& s, bool on) { s.attached.exchange(on, std::memory_order_seq_cst); }

std::vector<ApiLogEntry> api_log(ApiState& s) {
  auto l = s.log.lock();
  if (l.broken()) return {};
  // New entries are added at the back, so copying in reverse puts the newest first.
  return std::vector<ApiLogEntry>(l->rbegin(), l->rend());
}

void api_log_clear(ApiState& s) {
  auto l = s.log.lock();
  if (!l.broken()) l->clear();
}

Res<PairResult> api_client_create(ApiState& s, std::string_view name, std::vector<Scope> scopes,
                                  std::optional<Confirm> confirm) {
  auto l = s.clients.lock();
  if (l.broken()) return fail(std::string(kPoisoned));
  return s.create_client(*l, name, std::move(scopes), confirm.value_or(Confirm::kAll), false,
                         api_timestamp(s.clock));
}

// Absent arguments leave their fields alone, and a blank name counts as absent. With repeated ids,
// the first match changes.
Res<Client> api_client_update(ApiState& s, std::string_view id, std::optional<std::string> name,
                              std::optional<std::vector<Scope>> scopes, std::optional<Confirm> confirm) {
  auto l = s.clients.lock();
  if (l.broken()) return fail(std::string(kPoisoned));
  auto it = std::find_if(l->items.begin(), l->items.end(), [&](const Client& c) { return c.id == id; });
  if (it == l->items.end()) return fail(tr("Zugang nicht gefunden.", "Connection not found."));
  if (name) {
    std::string_view t = trim_unicode(*name);
    if (!t.empty()) it->name = cut_chars(t, 80);
  }
  if (scopes) it->scopes = complete_scopes(std::move(*scopes));
  if (confirm) it->confirm = *confirm;
  Client out = without_hash(*it);
  if (auto r = ApiState::save_clients(*l); !r) return fail(r.error());
  return out;
}

Res<void> api_client_revoke(ApiState& s, std::string_view id) {
  auto l = s.clients.lock();
  if (l.broken()) return fail(std::string(kPoisoned));
  size_t before = l->items.size();
  std::erase_if(l->items, [&](const Client& c) { return c.id == id; });
  // An unchanged size means that no record had the id; the call then ends without touching the
  // file.
  if (l->items.size() == before) return fail(tr("Zugang nicht gefunden.", "Connection not found."));
  return ApiState::save_clients(*l);
}

}  // namespace tolvenar::api
