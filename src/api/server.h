// The local API: its settings ("api.json") and paired clients ("api-clients.json"), the shared
// `ApiState` with the request log, the loopback HTTP server and its request handling, the
// exchange of requests and pairings with the front end, and the server control. Uses the base
// layer, the JSON layer and the atomic file write of fsops; the bridge mode lives in bridge.h.
//
// Thread-safe: every field of `ApiState` has its own lock (or is atomic); a lock whose holder
// failed (an exception left it) stays broken, and each operation says what it does then.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "api/records.h"
#include "base/emitter.h"
#include "base/text.h"

namespace tolvenar::api {

inline constexpr std::string_view kTokenPrefix = "tnp_";
inline constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";
inline constexpr size_t kLogCapacity = 200;
inline constexpr std::chrono::milliseconds kReplyWait{180'000};
inline constexpr std::chrono::milliseconds kPairWait{120'000};

// A value behind its own mutex. A Lock left by an exception marks the value broken for good.
template <class T>
class Guarded {
 public:
  class Lock {
   public:
    explicit Lock(Guarded& g) : g_(g), lk_(g.mu_), exceptions_(std::uncaught_exceptions()) {}
    ~Lock() {
      if (std::uncaught_exceptions() > exceptions_) g_.broken_ = true;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool broken() const { return g_.broken_; }
    T& operator*() { return g_.value_; }
    T* operator->() { return &g_.value_; }

   private:
    Guarded& g_;
    std::unique_lock<std::mutex> lk_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T v) : value_(std::move(v)) {}
  Lock lock() { return Lock(*this); }

 private:
  std::mutex mu_;
  T value_;              // guarded by mu_
  bool broken_ = false;  // guarded by mu_
};

// Where the exchanges' waits and the log's times come from; tests step it by hand.
class ApiClock : public Clock {
 public:
  // Waits on `cv` (REQUIRES: `lk` held, and `done` reads only what `lk` guards) until `done()`
  // or `timeout` has passed on this clock. Returns done().
  virtual bool wait_for(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                        std::chrono::milliseconds timeout, const std::function<bool()>& done) const;
  static const ApiClock& system();
};

// One value handed from a command thread to one waiting request thread.
template <class T>
struct OneShot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;      // guarded by mu
  bool receiver_gone = false;  // guarded by mu
  bool abandoned = false;      // guarded by mu: nobody will send, the wait ends at once

  // False when the waiting side has given up.
  bool send(T v) {
    std::lock_guard lk(mu);
    if (receiver_gone || value || abandoned) return false;
    value = std::move(v);
    cv.notify_all();
    return true;
  }
  void abandon() {
    std::lock_guard lk(mu);
    abandoned = true;
    cv.notify_all();
  }
  struct Received {
    std::optional<T> value;
    bool abandoned = false;  // no value because the sending side went away
  };
  Received receive(const ApiClock& clock, std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu);
    clock.wait_for(lk, cv, timeout, [this] { return value.has_value() || abandoned; });
    receiver_gone = true;
    return {std::move(value), abandoned && !value};
  }
};

class ApiServer;

// The one shared object of the local API, the managed state "api".
class ApiState {
 public:
  struct Options {
    const ApiClock* clock = &ApiClock::system();
    EnvFn env = process_env;  // TOLVENAR_API_PORT
  };
  // Reads "api.json", the port override and "api-clients.json"; never fails. An unreadable
  // clients file is kept beside it as "api-clients.json.unreadable".
  static std::shared_ptr<ApiState> create(std::filesystem::path data_dir, std::string version,
                                          std::shared_ptr<Emitter> emit, Options options);
  static std::shared_ptr<ApiState> create(std::filesystem::path data_dir, std::string version,
                                          std::shared_ptr<Emitter> emit) {
    return create(std::move(data_dir), std::move(version), std::move(emit), Options{});
  }
  ~ApiState();

  // Port and enabled in force; 47821 and disabled with a broken lock.
  Settings settings();
  ApiStatus status();
  void log_request(const ApiLogEntry& entry);

  // REQUIRES: the clients lock held by the caller, `list` its value.
  Res<PairResult> create_client(ClientList& list, std::string_view name, std::vector<Scope> scopes,
                                Confirm confirm, bool paired, std::string created_at);
  static Res<void> save_clients(const ClientList& list);

  // A copy of the client whose hash matches (taken before its lastUsedAt is set), or none.
  std::optional<Client> authenticate(std::string_view token);

  // Hands a request to the front end and waits up to 180 s for its Reply.
  Reply forward_to_app(ApiRequest request);
  struct PairRefusal {
    uint16_t status;
    std::string message;
  };
  // Asks the user through the front end and waits up to 120 s.
  std::expected<PairResult, PairRefusal> pair(std::string_view name, std::vector<Scope> scopes);

  // Server control: stop the running server and start one when enabled / stop it.
  static void restart_server(const std::shared_ptr<ApiState>& self);
  void stop_server();

  // Set once at creation.
  const std::filesystem::path data_dir;
  const std::string version;
  const std::shared_ptr<Emitter> emit;
  const ApiClock& clock;

  Guarded<ClientList> clients;
  Guarded<std::deque<ApiLogEntry>> log;  // oldest first
  Guarded<std::unordered_map<uint64_t, std::shared_ptr<OneShot<Reply>>>> replies;
  Guarded<std::unordered_map<uint64_t, std::shared_ptr<OneShot<PairAnswer>>>> pairings;
  std::atomic<uint64_t> next_id{1};
  Guarded<std::unique_ptr<ApiServer>> server;
  Guarded<std::optional<std::string>> last_error;
  Guarded<Settings> settings_value;
  std::atomic<bool> attached{false};

  ApiState(std::filesystem::path data_dir, std::string version, std::shared_ptr<Emitter> emit,
           const ApiClock& clock);
};

// ---- the commands of the front end ----
ApiStatus api_status(ApiState& s);
void api_attach(ApiState& s, bool on);
// The page's web process ended or its document was replaced: it takes no request until it
// attaches again, and every request and pairing that waits for it ends with the 503 answer.
void api_page_gone(ApiState& s);
std::vector<ApiLogEntry> api_log(ApiState& s);  // newest first
void api_log_clear(ApiState& s);
Res<PairResult> api_client_create(ApiState& s, std::string_view name, std::vector<Scope> scopes,
                                  std::optional<Confirm> confirm);
Res<Client> api_client_update(ApiState& s, std::string_view id, std::optional<std::string> name,
                              std::optional<std::vector<Scope>> scopes, std::optional<Confirm> confirm);
Res<void> api_client_revoke(ApiState& s, std::string_view id);
bool api_respond(ApiState& s, uint64_t id, Reply reply);
bool api_pair_answer(ApiState& s, uint64_t id, PairAnswer answer);
Res<ApiStatus> api_configure(const std::shared_ptr<ApiState>& s, std::optional<bool> enabled,
                             std::optional<uint16_t> port);

// The path of the running program as text (invalid UTF-8 replaced), empty when unknown.
std::string running_exe();

// ---- request handling ----
struct HttpRequest;
struct HttpAnswer;

// The running server: "tolvenar-api" accepting on 127.0.0.1, one "tolvenar-api-req" per request.
class ApiServer {
 public:
  ~ApiServer();
  uint16_t port() const { return port_; }
  // Wakes the accept loop and waits for it; running request threads finish on their own.
  void stop();

  struct Impl;
  explicit ApiServer(std::unique_ptr<Impl> impl, uint16_t port);

 private:
  std::unique_ptr<Impl> impl_;
  uint16_t port_;
};

// Binds 127.0.0.1:port (0 = a free port) and starts the accept thread.
Res<std::unique_ptr<ApiServer>> start_api_server(const std::shared_ptr<ApiState>& state, uint16_t port);

// Checks, routes, answers and logs one request; `port` is the bound port of its server.
HttpAnswer handle_api_request(ApiState& state, HttpRequest& request, uint16_t port);

// The token of an Authorization value "Bearer …" (only the first letter may be lower case).
std::optional<std::string> bearer_token(std::string_view value);

// What the request log shows as the target of a request.
std::string mcp_log_target(std::string_view kind, std::string_view path, std::string_view body);

// The answer for `reply`: Content-Type for a non-empty body, the fixed headers, then `extra`.
// Headers with bytes outside visible ASCII (tab and blank allowed) are left out.
HttpAnswer send_json_response(const Reply& reply,
                              const std::vector<std::pair<std::string, std::string>>& extra = {});

}  // namespace tolvenar::api
