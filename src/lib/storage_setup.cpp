#include "lib/storage_setup.h"

#include <unistd.h>

#include <ctime>

#include "applog/applog.h"
#include "fsops/batch.h"
#include "platform/mounts/mounts.h"
#include "platform/trash/trash.h"
#include "transfers/transfers.h"

namespace tolvenar::lib {

namespace {

// $XDG_DATA_HOME when absolute, else $HOME/.local/share; empty without either.
std::string trash_data_home(const EnvFn& env) {
  if (auto v = env("XDG_DATA_HOME"); v && v->starts_with('/')) return *v;
  if (auto home = env("HOME"); home && !home->empty()) return *home + "/.local/share";
  return "";
}

}  // namespace

void register_storage_states(App& app, const EnvFn& env) {
  // What copies and downloads stopped mid-way left under temporary names goes first.
  transfers::use_unfinished_record(app.folders.data / "unfinished-copies");
  auto trash_index = fsops::TrashIndex::load(app.folders.data / "trash-index.json", applog::log_line);
  app.states.put(trash_index);
  auto mounts = std::make_shared<platform::mounts::CurrentMounts>();
  platform::trash::TrashConfig config;
  config.data_home = trash_data_home(env);
  config.uid = static_cast<uint32_t>(::getuid());
  config.mounts = [mounts] { return mounts->get(); };
  config.now_seconds = [] { return static_cast<int64_t>(std::time(nullptr)); };
  auto services = std::make_shared<fsops::BatchServices>();
  services->env = env;
  services->log = applog::log_line;
  services->recycle = std::make_shared<fsops::RecycleBin>(
      std::make_shared<const platform::trash::SystemTrash>(std::move(config)));
  // A crash between an info file and its move left the item in place: its info file goes too.
  for (const auto& e : trash_index->unmoved()) services->recycle->forget_unmoved(e.path, e.at);
  services->sync_folders = std::make_shared<fsops::SyncFolderList>(
      [source = services->sync_source, env] { return fsops::files_sync_roots(source, env); });
  app.states.put(services);
}

}  // namespace tolvenar::lib
