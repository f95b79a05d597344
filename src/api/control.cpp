// Starting and stopping the loopback server, and api_configure.
#include <thread>

#include "api/http.h"
#include "api/server.h"
#include "applog/applog.h"
#include "fsops/atomic.h"
#include "skarnel/common/signal_stack.h"

namespace tolvenar::api {

namespace fs = std::filesystem;

// The accept thread holds its own reference to the listener, so the listener lives until both this
// struct and the thread's function have let go of it.
struct ApiServer::Impl {
  std::shared_ptr<HttpListener> listener;
  std::thread accept_thread;
};

ApiServer::ApiServer(std::unique_ptr<Impl> impl, uint16_t port) : impl_(std::move(impl)), port_(port) {}

ApiServer::~ApiServer() { stop(); }

// The order matters: unblock makes serve return, join waits for that, and only then is the
// listener released. A second call finds impl_ empty and does nothing, so the destructor may
// follow an explicit stop.
void ApiServer::stop() {
  if (!impl_) return;
  impl_->listener->unblock();
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  impl_.reset();  // closes the listening socket
}

Res<std::unique_ptr<ApiServer>> start_api_server(const std::shared_ptr<ApiState>& state, uint16_t port) {
  auto listener = HttpListener::bind("127.0.0.1", port);
  if (!listener)
    return fail(trf("Port {} nicht verfügbar: {}", "Port {} not available: {}", port, listener.error()));
  auto impl = std::make_unique<ApiServer::Impl>();
  impl->listener = std::move(*listener);
  // The port the listener reports, not the one asked for, reaches the Host and Origin checks.
  uint16_t bound = impl->listener->port();
  try {
    impl->accept_thread = std::thread([listener = impl->listener, state, bound] {
      skarnel::install_signal_stack();
      pthread_setname_np(pthread_self(), "tolvenar-api");
      listener->serve(
          [state, bound]() -> HttpListener::Handler {
            return [state, bound](HttpRequest& rq) { return handle_api_request(*state, rq, bound); };
          },
          "tolvenar-api-req", [](const std::string& line) { applog::log_line("warn", line); });
    });
  } catch (const std::system_error& e) {
    // std::thread throws when the system cannot start a thread; callers get it as an ordinary
    // error, and impl frees the listener.
    return fail(e.what());
  }
  return std::make_unique<ApiServer>(std::move(impl), bound);
}

// The server lock is held throughout, so two restarts cannot overlap. The old server stops before
// the new one binds, as both may use the same port. last_error is cleared first and afterwards
// holds at most this start's failure.
void ApiState::restart_server(const std::shared_ptr<ApiState>& self) {
  auto l = self->server.lock();
  if (l.broken()) return;
  if (*l) {
    (*l)->stop();
    l->reset();
  }
  Settings s = self->settings();
  {
    auto e = self->last_error.lock();
    if (!e.broken()) e->reset();
  }
  if (!s.enabled) return;
  auto started = start_api_server(self, s.port);
  if (started) {
    *l = std::move(*started);
  } else {
    auto e = self->last_error.lock();
    if (!e.broken()) *e = started.error();
  }
}

void ApiState::stop_server() {
  std::unique_ptr<ApiServer> taken;
  {
    auto l = server.lock();
    if (!l.broken()) taken = std::move(*l);
  }
  // Stopped outside the lock, because stop joins the accept thread and would keep others waiting
  // for the lock.
  if (taken) taken->stop();
}

Res<ApiStatus> api_configure(const std::shared_ptr<ApiState>& s, std::optional<bool> enabled,
                             std::optional<uint16_t> port) {
  {
    auto l = s->settings_value.lock();
    if (l.broken()) return fail(std::string(kPoisoned));
    // The port is checked before anything is stored, so a refused call changes nothing.
    if (port && *port < 1024) return fail(tr("Port muss ab 1024 liegen.", "Port must be 1024 or higher."));
    if (enabled) l->enabled = *enabled;
    if (port) l->port = *port;
    std::error_code ec;
    fs::create_directories(s->data_dir, ec);
    if (ec) return fail(os_error_text(ec.value()));
    if (auto r = fsops::write_atomic(s->data_dir / "api.json", settings_file_text(*l)); !r)
      return fail(r.error());
  }
  // The block above has ended, so the settings lock is free again when restart_server reads the
  // settings. A failed start does not fail this call; it is left in last_error.
  ApiState::restart_server(s);
  return s->status();
}

}  // namespace tolvenar::api
