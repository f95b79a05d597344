#include "lib/setup.h"

#include <charconv>
#include <system_error>

#include "appinfo/appinfo.h"
#include "applog/applog.h"
#include "auth/auth.h"
#include "background/background.h"
#include "context/config.h"
#include "durable/durable.h"
#include "fsops/commands.h"
#include "fulltext/fulltext.h"
#include "index/file_index.h"
#include "lib/peripheral_setup.h"
#include "lib/storage_setup.h"
#include "pdf/pdf.h"
#include "platform/process/process.h"
#include "platform/shell/shell.h"
#include "skarnel/common/json.h"
#include "statefile/statefile.h"
#include "update/update.h"
#include "watch/watch.h"

namespace tolvenar::lib {

namespace fs = std::filesystem;
namespace json = skarnel::json;

std::string_view app_version() {
  static const std::string version = context::app_config().version;
  return version;
}

namespace {

Res<fs::path> xdg_folder(const EnvFn& env, const char* var, const char* fallback_under_home) {
  if (auto v = env(var); v && !v->empty() && fs::path(*v).is_absolute()) return fs::path(*v) / kAppIdentifier;
  auto home = env("HOME");
  if (!home || home->empty()) return fail("unknown path");
  return fs::path(*home) / fallback_under_home / kAppIdentifier;
}

// Updates::new and what the update commands need of the application.
void register_update_states(App& app, const EnvFn& env) {
  auto config = context::app_config();
  app.states.put(update::Updates::create(app.folders.data, env, applog::log_line));
  auto services = std::make_shared<update::UpdateServices>();
  services->env = env;
  services->endpoints = config.updater_endpoints;
  services->version = config.version;
  services->cache = app.folders.cache;
  services->factory = platform::updater::make_http_updater_factory(
      {config.updater_pubkey, config.updater_require_signed_version, config.version});
  services->installer = platform::updater::make_appimage_installer(env);
  services->emitter = app.emitter;
  services->log = applog::log_line;
  app.states.put(services);
}

}  // namespace

Res<fs::path> app_data_folder(const EnvFn& env) { return xdg_folder(env, "XDG_DATA_HOME", ".local/share"); }
Res<fs::path> app_cache_folder(const EnvFn& env) { return xdg_folder(env, "XDG_CACHE_HOME", ".cache"); }

Res<AppFolders> resolve_folders(const EnvFn& env) {
  AppFolders f;
  auto app_data = app_data_folder(env);
  if (app_data) f.app_data = *app_data;
  // Taken as it is, empty or relative included.
  auto dir = env("TOLVENAR_DATA_DIR");
  if (dir) {
    f.data = *dir;
    f.cache = f.data / "cache";
    return f;
  }
  if (!app_data) return fail(app_data.error());
  f.data = *app_data;
  auto cache = app_cache_folder(env);
  f.cache = cache ? *cache : f.data / "cache";
  return f;
}

std::string folder_in_use_text(const fs::path& data, const platform::process::LockHolder& holder) {
  if (holder.host.empty())
    return trf("Der Datenordner {} wird schon von einem anderen Prozess benutzt. Nichts wurde geschrieben.",
               "The data folder {} is already in use by another process. Nothing was written.", data.string());
  return trf("Der Datenordner {} wird schon benutzt: von Prozess {} auf {}. Nichts wurde geschrieben.",
             "The data folder {} is already in use by process {} on {}. Nothing was written.", data.string(),
             holder.pid, holder.host);
}

void stop_work(App& app) {
  if (auto index = app.states.get<index::FileIndex>()) index->stop_scans();
}

Res<void> setup(App& app, const SetupOptions& options) {
  auto folders = resolve_folders(options.env);
  if (!folders) return fail(folders.error());
  app.folders = *folders;
  // Before anything is opened or written there: a second process on the folder (another
  // session, another machine) would compact away what this one keeps.
  auto lock = platform::process::lock_folder(app.folders.data);
  if (!lock) return fail(folder_in_use_text(app.folders.data, lock.error()));
  app.states.put(*lock);
  applog::applog_init(app.folders.data);
  applog::log_line("info",
                   fmt::format("[start] Tolvenar Doraduza {} (linux), Datenordner bereit", app_version()));
  app.states.put(std::make_shared<statefile::StateStore>(app.folders.data));
  app.states.put(std::make_shared<durable::DurableStore>(app.folders.data));
  register_update_states(app, options.env);
  register_storage_states(app, options.env);

  app.states.put(std::make_shared<appinfo::AddedFilesState>());
  // Without a shell (tools, tests) there is no tray to make.
  if (!app.states.get<background::Background>())
    app.states.put(std::make_shared<background::Background>(nullptr));
  // init_auth_state: the sign-in state, once, before any sign-in command. The credential store
  // is asked on a thread of its own (a locked or silent one takes up to the probe's limit): the
  // window shows meanwhile, and the commands that reach the store wait for its answer.
  app.states.put(auth::AuthState::load(
      app.folders.data, auth::open_token_store_in_background(std::string(kAppIdentifier), options.env),
      options.env));
  // The storage roots start empty; the file index and the watchers fill in the hooks when they exist.
  if (!app.states.get<fsops::Roots>()) app.states.put(std::make_shared<fsops::Roots>());
  auto watchers = app.states.get<watch::Watchers>();
  if (!watchers) {
    watchers = std::make_shared<watch::Watchers>();
    app.states.put(watchers);
  }

  std::error_code ec;
  fs::create_directories(app.folders.cache, ec);  // a failure shows later in the indexes

  auto added = app.states.get<appinfo::AddedFilesState>();
  auto file_index = index::FileIndex::create(app.folders.cache / "file-index.bin");
  app.states.put(file_index);
  fulltext::FulltextOptions content_options;
  // A test whose subject is not the busy rule (TOLVENAR_BUSY_PERCENT=100) lets content work run
  // beside the other tests' load, which would otherwise pause it for as long as they run.
  if (auto v = options.env("TOLVENAR_BUSY_PERCENT")) {
    float percent = 0;
    if (auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), percent); ec == std::errc() && percent > 0)
      content_options.busy_percent = percent;
  }
  auto content = fulltext::Fulltext::create(app.folders.cache / "fulltext", std::move(content_options));
  app.states.put(content);
  // The resource folder is the executable's folder; the reader children find the PDF engine there.
  if (auto exe = platform::process::self_executable()) pdf::set_library_path(exe->parent_path());
  // The listeners keep the emitter that is in place now (the shell installs it before setup): scan
  // threads may still report while the App is being torn down.
  std::shared_ptr<Emitter> emitter = app.emitter;
  std::weak_ptr<fulltext::Fulltext> weak_content = content;
  file_index->set_on_change([emitter, weak_content](const std::string& root_id) {
    std::string payload;
    json::Writer(payload).value(root_id);
    (void)emitter->emit("files-index", std::move(payload));
    if (auto c = weak_content.lock()) c->wake();
  });
  file_index->set_on_added(
      [emitter, added](const std::string& root_id, const std::vector<std::string>& rels) {
        appinfo::AddedFiles record{root_id, rels};
        std::string payload;
        json::Writer w(payload);
        write_json(w, record);
        added->append(std::move(record));
        (void)emitter->emit("files-added", std::move(payload));
      });
  auto hooks = std::make_shared<fsops::IndexHooks>();
  std::weak_ptr<index::FileIndex> weak = file_index;
  std::weak_ptr<watch::Watchers> weak_watchers = watchers;
  hooks->update_watchers = [weak_watchers](std::shared_ptr<const fsops::RootList> list) {
    if (auto w = weak_watchers.lock()) w->update_roots(std::move(list));
  };
  hooks->set_scopes = [weak](const fsops::ScopeMap& scopes) {
    if (auto i = weak.lock()) i->set_scopes(scopes);
  };
  hooks->sync_roots = [weak](std::shared_ptr<const fsops::RootList> list) {
    if (auto i = weak.lock()) i->sync_roots(std::move(list));
  };
  hooks->refresh_paths = [weak](const std::vector<fs::path>& paths) {
    if (auto i = weak.lock()) i->refresh_paths(paths);
  };
  hooks->load_folder = [weak](const std::string& root_id, const std::string& rel) {
    if (auto i = weak.lock()) (void)i->load_folder(root_id, rel);
  };
  // Only a reliably watched place answers files_scan from memory.
  hooks->entries_below = [weak, weak_watchers](
                             const std::string& root_id, const std::string& rel,
                             std::optional<uint32_t> depth) -> std::optional<std::vector<fsops::ScanEntry>> {
    auto i = weak.lock();
    if (!i) return std::nullopt;
    return i->entries_below(root_id, rel, depth, [&](const std::string& key) {
      auto w = weak_watchers.lock();
      return w && w->is_watched(key);
    });
  };
  app.states.put(hooks);
  content->set_on_progress([emitter] { (void)emitter->emit("files-fulltext", "null"); });
  if (auto thread = fulltext::spawn_fulltext_thread(content, file_index))
    app.states.put(std::shared_ptr<fulltext::FulltextThread>(std::move(thread)));
  if (auto saver = index::spawn_index_save_thread(file_index))
    app.states.put(std::shared_ptr<index::IndexSaver>(std::move(saver)));
  auto watch_threads = watch::start(watchers, file_index, emitter);
  if (!watch_threads) return fail(watch_threads.error());
  app.states.put(std::shared_ptr<watch::WatchThreads>(std::move(*watch_threads)));
  register_peripheral_states(app, options.env);
  setup_local_api(app, options.env);
  return {};
}

void install_main_window_events(App& app) {
  if (!app.shell || !app.shell->has_window("main")) return;
  std::weak_ptr<watch::Watchers> weak = app.states.get<watch::Watchers>();
  app.shell->on_window_event("main", [weak](shell::WindowEvent e) {
    if (e != shell::WindowEvent::kFocusGained) return;
    if (auto w = weak.lock()) w->window_focused();
  });
}

}  // namespace tolvenar::lib
