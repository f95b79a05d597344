#include "lib/setup.h"

#include <system_error>

#include "appinfo/appinfo.h"
#include "applog/applog.h"
#include "auth/auth.h"
#include "background/background.h"
#include "context/config.h"
#include "durable/durable.h"
#include "fsops/commands.h"
#include "index/file_index.h"
#include "lib/storage_setup.h"
#include "skarnel/common/json.h"
#include "statefile/statefile.h"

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

Res<void> setup(App& app, const SetupOptions& options) {
  auto folders = resolve_folders(options.env);
  if (!folders) return fail(folders.error());
  app.folders = *folders;
  applog::applog_init(app.folders.data);
  applog::log_line("info",
                   fmt::format("[start] Tolvenar Doraduza {} (linux), Datenordner bereit", app_version()));
  app.states.put(std::make_shared<statefile::StateStore>(app.folders.data));
  app.states.put(std::make_shared<durable::DurableStore>(app.folders.data));
  register_storage_states(app, options.env);

  app.states.put(std::make_shared<appinfo::AddedFilesState>());
  // Without a shell (tools, tests) there is no tray to make.
  if (!app.states.get<background::Background>())
    app.states.put(std::make_shared<background::Background>(nullptr));
  // init_auth_state: the sign-in state with its token store, once, before any sign-in command.
  app.states.put(auth::AuthState::load(app.folders.data, auth::open_token_store(kAppIdentifier, options.env),
                                       options.env));
  // The storage roots start empty; the file index and the watchers fill in the hooks when they exist.
  if (!app.states.get<fsops::Roots>()) app.states.put(std::make_shared<fsops::Roots>());

  std::error_code ec;
  fs::create_directories(app.folders.cache, ec);  // a failure shows later in the indexes

  auto added = app.states.get<appinfo::AddedFilesState>();
  auto file_index = index::FileIndex::create(app.folders.cache / "file-index.bin");
  app.states.put(file_index);
  // The listeners keep the emitter that is in place now (the shell installs it before setup): scan
  // threads may still report while the App is being torn down.
  std::shared_ptr<Emitter> emitter = app.emitter;
  file_index->set_on_change([emitter](const std::string& root_id) {
    std::string payload;
    json::Writer(payload).value(root_id);
    (void)emitter->emit("files-index", std::move(payload));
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
  // Without file watchers no place counts as watched, so files_scan lists the disk.
  hooks->entries_below = [weak](
                             const std::string& root_id, const std::string& rel,
                             std::optional<uint32_t> depth) -> std::optional<std::vector<fsops::ScanEntry>> {
    auto i = weak.lock();
    if (!i) return std::nullopt;
    return i->entries_below(root_id, rel, depth, [](const std::string&) { return false; });
  };
  app.states.put(hooks);
  if (auto saver = index::spawn_index_save_thread(file_index))
    app.states.put(std::shared_ptr<index::IndexSaver>(std::move(saver)));
  setup_local_api(app, options.env);
  return {};
}

}  // namespace tolvenar::lib
