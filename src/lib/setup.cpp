#include "lib/setup.h"

#include <system_error>

#include "appinfo/appinfo.h"
#include "applog/applog.h"
#include "durable/durable.h"
#include "fsops/commands.h"
#include "statefile/statefile.h"

namespace tolvenar::lib {

namespace fs = std::filesystem;

std::string_view app_version() { return TOLVENAR_VERSION; }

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
  auto dir = env("TOLVENAR_DATA_DIR");
  if (dir && !dir->empty()) {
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

  app.states.put(std::make_shared<appinfo::AddedFilesState>());
  // The storage roots start empty; the file index and the watchers fill in the hooks when they exist.
  if (!app.states.get<fsops::Roots>()) app.states.put(std::make_shared<fsops::Roots>());
  app.states.put(std::make_shared<fsops::IndexHooks>());

  std::error_code ec;
  fs::create_directories(app.folders.cache, ec);  // a failure shows later in the indexes
  return {};
}

}  // namespace tolvenar::lib
