/*
 * Runs the interactive application: builds the context, fills a ShellConfig with windows and
 * callbacks, and stays in the shell loop until it ends. One static App links the callbacks. The
 * start callback gives it the shell and the emitter, on_ready runs setup and brings up the main
 * window, and on_exit stops the threads and detaches the emitter. Showing and setting up the main
 * window do nothing while the App has no shell.
 */
#include "lib/run.h"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "applog/applog.h"
#include "background/background.h"
#include "background/tray.h"
#include "context/serve.h"
#include "lib/dispatcher.h"
#include "lib/ipc.h"
#include "lib/modes.h"
#include "lib/setup.h"
#include "platform/shell/gtk_shell.h"
#include "platform/shell/opener.h"
#include "skarnel/common/signal_stack.h"
#include "window_fit/window_fit.h"

namespace tolvenar::lib {
namespace {

// The failure message in build_context names this size in words, so the two have to change
// together.
constexpr size_t kContextStack = 8 * 1024 * 1024;

// Threads of show_main_window stay here even after they have finished, until
// join_attention_threads takes them out.
std::mutex g_attention_mu;
std::vector<std::jthread> g_attention;  // guarded by g_attention_mu

bool env_set(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace

// Sending happens under the lock, so close cannot drop the shell halfway through; after close each
// event is refused with false.
bool ShellEmitter::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mu_);
  return shell_ && shell_->emit("", event, std::move(payload_json));
}

void ShellEmitter::close() {
  std::lock_guard lock(mu_);
  shell_ = nullptr;
}

std::pair<std::filesystem::path, std::filesystem::path> webview_folders(const AppFolders& folders) {
  return {folders.data / "webview", folders.cache / "webview"};
}

bool has_background_arg(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--background") return true;
  return false;
}

// Accepts an address by its scheme, colon included and in any letter case: one starting with
// HTTPS: passes, one with file: does not. Only the comparison uses the lower-case copy; the
// handler gets the address as given.
Res<void> open_url(std::string_view url) {
  static constexpr std::string_view kAllowed[] = {
      "https:",    "http:",          "mailto:",  "tel:",     "ms-word:",
      "ms-excel:", "ms-powerpoint:", "onenote:", "msteams:", "odopen:"};
  std::string lower(url);
  for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  bool ok = false;
  for (auto p : kAllowed) ok |= lower.starts_with(p);
  if (!ok) return fail(tr("Adresse nicht erlaubt.", "Address not allowed."));
  if (auto error = shell::open_with_default_handler(url)) return fail(*error);
  return {};
}

// Generates the context on a thread with its own stack size and waits for it, so job can live on
// this stack. An exception that left the thread function would end the process without the message
// below, so its text is carried back in job. Failing to start the thread or to generate the
// context ends the process with status 101.
context::AppContext build_context(const context::AssetTable& assets) {
  struct Job {
    context::AssetTable assets;
    std::optional<context::AppContext> out;
    std::string error;
  } job{assets, std::nullopt, ""};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->out = context::generate_context(j->assets);
        } catch (const std::exception& e) {
          j->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(101);
  }
  pthread_setname_np(thread, "tolvenar-context");
  pthread_join(thread, nullptr);
  if (!job.out) {
    std::fprintf(stderr, "the generated application context panicked during its creation: %s\n",
                 job.error.c_str());
    std::exit(101);
  }
  return std::move(*job.out);
}

// Raises the window by keeping it on top while focus is requested, then undoes that unless it was
// on top before; an unknown state counts as not on top. If the window is known to lack focus 400
// ms later, attention is requested. That wait has its own thread, so the caller is not held up.
void show_main_window(App& app) {
  if (!app.shell || !app.shell->has_window("main")) return;
  shell::Shell& sh = *app.shell;
  sh.unminimize("main");
  sh.show("main");
  bool was_on_top = sh.is_always_on_top("main").value_or(false);
  sh.set_always_on_top("main", true);
  sh.set_focus("main");
  if (!was_on_top) sh.set_always_on_top("main", false);
  std::lock_guard lock(g_attention_mu);
  g_attention.emplace_back([&sh](std::stop_token stop) {
    skarnel::install_signal_stack();
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    // The predicate is always false, so the wait ends only by the time limit or a stop request,
    // and the next line tells them apart.
    cv.wait_for(lk, stop, std::chrono::milliseconds(400), [] { return false; });
    if (stop.stop_requested()) return;
    if (sh.is_focused("main") == std::optional<bool>(false)) sh.request_attention("main");
  });
}

void join_attention_threads() {
  std::vector<std::jthread> threads;
  {
    // The list is taken out under the lock but joined without it, so show_main_window is not
    // blocked meanwhile.
    std::lock_guard lock(g_attention_mu);
    threads = std::move(g_attention);
  }
  for (auto& t : threads) t.join();
}

void stop_attention_threads() {
  {
    // Every thread is told to stop before the first join, so the waits end together instead of one
    // after another.
    std::lock_guard lock(g_attention_mu);
    for (auto& t : g_attention) t.request_stop();
  }
  join_attention_threads();
}

void on_second_instance(App& app, const std::vector<std::string>& args, std::string_view) {
  if (!has_background_arg(args)) show_main_window(app);
}

// Fits the window before showing it, so that the size does not jump in view. The first configured
// window supplies the minimum size, so it has to be the main one. A start with --background skips
// showing and focusing.
void setup_main_window(App& app, const context::AppConfig& config) {
  if (!app.shell) return;
  shell::Shell& sh = *app.shell;
  if (sh.has_window("main") && !config.windows.empty())
    window_fit::fit_window_to_screen(sh, "main", config.windows[0].min_width, config.windows[0].min_height);
  install_main_window_events(app);
  if (sh.has_window("main")) {
    install_webview_watch(sh, "main");
    // In the background the app runs on when a stuck page is closed: its window hides.
    sh.on_unanswered_close("main", [&app] {
      auto bg = app.states.get<background::Background>();
      return bg && bg->keep.load();
    });
  }
  if (!has_background_arg(sh.args()) && sh.has_window("main")) {
    sh.show("main");
    sh.set_focus("main");
  }
}

std::optional<int> hand_over_second_start(int argc, char** argv) {
  return shell::hand_over_to_running(context::app_config().identifier, std::vector<std::string>(argv, argv + argc));
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // The handle lives until the process ends: threads and callbacks may still reach it.
  static App* app = new App();

  // Static, so the callbacks below can use it without a capture, even after run has returned.
  static const context::AppContext ctx = build_context(context::embedded_assets());

  shell::ShellConfig cfg;
  cfg.app_id = ctx.config.identifier;
  cfg.console_to_stdout = env_set("TOLVENAR_E2E");
  cfg.default_icon_rgba = ctx.default_window_icon;
  // The folders are known before setup: the web view's storage is set up with the shell.
  if (auto folders = resolve_folders()) {
    auto [data, cache] = webview_folders(*folders);
    cfg.webview_data_dir = data.string();
    cfg.webview_cache_dir = cache.string();
  }
#ifndef NDEBUG
  // Debug builds may load the page from the development server.
  if (ctx.config.dev_url && env_set("TOLVENAR_DEV")) {
    std::string dev = *ctx.config.dev_url;
    if (dev.ends_with('/')) dev.pop_back();
    cfg.page_origin = dev;
  }
#endif
  for (const auto& w : ctx.config.windows) {
    shell::WindowSpec spec;
    spec.label = w.label;
    spec.page = w.page;
    spec.title = w.title;
    spec.width = w.width;
    spec.height = w.height;
    spec.min_width = w.min_width;
    spec.min_height = w.min_height;
    spec.centered = w.centered;
    spec.decorations = w.decorations;
    spec.visible = w.visible;
    spec.resizable = w.resizable;
    cfg.windows.push_back(spec);
  }
  // Taken only now, because it is worked out from cfg, which the steps above fill; the callback
  // keeps its own copy since cfg is moved into the shell.
  const std::string origin = shell::app_origin(cfg);
  cfg.serve_asset = [origin](std::string_view url) {
    shell::AssetReply r;
    auto served = context::serve_asset(ctx, url, origin);
    if (!served) return shell::AssetReply{500, "text/plain", "asset not readable", {}};
    r.content_type = served->content_type;
    r.body = std::move(served->bytes);
    if (served->csp) r.headers["Content-Security-Policy"] = *served->csp;
    return r;
  };
  cfg.permit = [](std::string_view id, const shell::IpcRequest& rq) {
    return ctx.permissions.allows(id, rq.window_label, rq.webview_label, rq.local);
  };
  cfg.on_command = [](shell::IpcRequest rq, shell::IpcResponder respond) {
    dispatch_ipc(*app, std::move(rq), std::move(respond),
                 [](App& a, CommandCall&& c) { return invoke_handler(a, std::move(c)); });
  };
  cfg.on_foreign_navigation = [](std::string_view url) {
    if (auto r = open_url(url); !r)
      applog::log_line("warn", "[webview] Adresse nicht geöffnet: " + std::string(url));
  };
  cfg.on_second_instance = [](std::vector<std::string> a, std::string cwd) {
    on_second_instance(*app, a, cwd);
  };
  static std::shared_ptr<ShellEmitter> emitter;
  // The attention threads use the shell, so they end first. The emitter is closed only after
  // stop_work, so work that is winding down can still send events; later ones through the app go
  // to a NullEmitter.
  cfg.on_exit = [] {
    stop_attention_threads();
    stop_work(*app);
    fenster::stop_followups();
    if (emitter) emitter->close();  // events after the loop reach no page
    app->emitter = std::make_shared<NullEmitter>();
  };
  cfg.on_ready = []() -> std::optional<std::string> {
    SetupOptions options;
    options.args = app->shell ? app->shell->args() : std::vector<std::string>{};
    if (auto r = setup(*app, options); !r) return r.error();
    setup_main_window(*app, ctx.config);
    return std::nullopt;
  };

  int status = 0;
  try {
    status = shell::run_gtk_shell(std::move(cfg), args, [](shell::Shell& s) {
      // The emitter has to be in place before on_ready runs setup, as the drive watch is started
      // with app.emitter.
      app->shell = &s;
      emitter = std::make_shared<ShellEmitter>(s);
      app->emitter = emitter;
      app->states.put(std::make_shared<background::Background>([] {
        return background::make_tray({ctx.default_window_icon, [] { show_main_window(*app); },
                                      [] {
                                        if (auto bg = app->states.get<background::Background>();
                                            bg && app->shell)
                                          bg->quit(*app->shell, fenster::thread_scheduler());
                                      }});
      }));
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Tolvenar Doraduza konnte nicht starten: %s\n", e.what());
    std::exit(101);
  }
  // From here on show_main_window finds no shell and does nothing.
  app->shell = nullptr;
  return status;
}

}  // namespace tolvenar::lib
