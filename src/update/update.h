// Updates: the channel this installation follows and its file "update.json", the update address,
// the updater component for one address, and the commands that check, download, install, roll
// back and report (update_status, update_set_channel, update_check, update_install,
// update_previous, update_rollback), with the pre-update backups in "update-backups" and the
// notice "update-notice.json". Uses the base layer, the JSON layer, fsops' atomic write and the
// platform's updater component.
//
// Thread-safe: every field of `Updates` has its own lock, held only to copy or replace its value
// (update_status holds `skip` while it reads the notice and looks at `pending`: the one nesting).
// `checking` keeps a second check or rollback out; it is a flag, not a lock held for the run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/emitter.h"
#include "base/lang.h"
#include "base/text.h"
#include "platform/updater/updater.h"
#include "skarnel/common/json.h"

namespace tolvenar::update {

namespace fs = std::filesystem;
using platform::updater::Release;
using LogFn = std::function<void(std::string_view level, std::string_view message)>;

struct Notes {
  std::string de, en;
  bool operator==(const Notes&) const = default;
};
struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  Notes notes;
  std::optional<std::vector<uint32_t>> state_versions;
  bool operator==(const UpdateInfo&) const = default;
};
struct Notice {
  std::string from, to;
  Notes notes;
  bool operator==(const Notice&) const = default;
};
struct UpdateStatus {
  bool supported = false;
  std::string channel;
  bool channel_fixed = false;
  std::string current_version;
  std::optional<std::string> skip;
  std::optional<UpdateInfo> ready;
  std::optional<Notice> just_updated;
};
struct UpdateProgress {
  uint64_t downloaded = 0;
  std::optional<uint64_t> total;
};
struct ChannelFile {
  std::optional<std::string> channel;
  std::optional<std::string> skip;
};

void write_json(skarnel::json::Writer& w, const Notes& v);
void write_json(skarnel::json::Writer& w, const UpdateInfo& v);
void write_json(skarnel::json::Writer& w, const Notice& v);
void write_json(skarnel::json::Writer& w, const UpdateStatus& v);
void write_json(skarnel::json::Writer& w, const UpdateProgress& v);

// What the commands need of the application: configuration, environment, the updater component,
// the events, the clocks and the log. Set once at start; read-only afterwards.
struct UpdateServices {
  EnvFn env;
  std::vector<std::string> endpoints;  // the configured "endpoints"; only the first counts
  std::string version;                 // the running version
  fs::path cache;                      // downloaded packages wait in cache/"updates"
  std::shared_ptr<platform::updater::UpdaterFactory> factory;
  std::shared_ptr<platform::updater::Installer> installer;
  std::shared_ptr<Emitter> emitter;
  const Clock* clock = &Clock::system();
  LogFn log;
};

// A downloaded package file, removed when its owner lets it go.
class PackageFile {
 public:
  PackageFile() = default;
  explicit PackageFile(fs::path path) : path_(std::move(path)) {}
  PackageFile(PackageFile&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  PackageFile& operator=(PackageFile&& o) noexcept {
    if (this != &o) {
      remove();
      path_ = std::exchange(o.path_, {});
    }
    return *this;
  }
  ~PackageFile() { remove(); }
  const fs::path& path() const { return path_; }

 private:
  void remove() {
    std::error_code ec;
    if (!path_.empty()) fs::remove(path_, ec);
  }
  fs::path path_;
};

struct Pending {
  Release release;
  PackageFile package;
};

class Updates {
 public:
  // `Updates::new`: the channel choice at start (environment, "update.json", first-run markers).
  // Never fails; a failed first write is logged through `log`.
  static std::shared_ptr<Updates> create(const fs::path& dir, const EnvFn& env, const LogFn& log);

  std::string channel() const;
  // Writes the current choice to "update.json"; the system's text on failure.
  Res<void> save_choice();
  // Sets `checking`, or fails with "Already checking for updates.".
  Res<void> begin_check();
  void end_check();

  // Set at creation.
  const fs::path dir;
  const bool fixed;

  mutable std::mutex channel_mu;
  std::string channel_value;  // guarded by channel_mu
  mutable std::mutex skip_mu;
  std::optional<std::string> skip;  // guarded by skip_mu
  // An update was installed but the restart failed: its notice waits for the next start.
  bool restart_owed = false;  // guarded by skip_mu
  mutable std::mutex pending_mu;
  std::optional<Pending> pending;  // guarded by pending_mu
  mutable std::mutex checking_mu;
  bool checking = false;  // guarded by checking_mu

  Updates(fs::path dir, bool fixed, std::string channel)
      : dir(std::move(dir)), fixed(fixed), channel_value(std::move(channel)) {}
};

std::optional<std::string> valid_channel_name(std::string_view text);
std::optional<ChannelFile> read_channel_file(const fs::path& dir);
// The lenient reader of the file's text (none for any form it refuses).
std::optional<ChannelFile> parse_channel_file(std::string_view text);
std::string channel_file_text(const ChannelFile& file);
Res<void> write_channel_file(const fs::path& dir, const ChannelFile& file);

std::optional<std::string> update_endpoint(const UpdateServices& app, std::string_view channel);
Res<std::unique_ptr<platform::updater::Updater>> make_updater(const UpdateServices& app,
                                                              const std::string& url, bool older_only);
std::optional<std::string> previous_manifest_url(std::string_view url);

bool compare_versions(std::string_view a, std::string_view b);
UpdateInfo update_info_from(const Release& release);
// The verified package in a new file below `app.cache`.
Res<PackageFile> download_update(platform::updater::Updater& updater, const Release& release,
                                 const UpdateServices& app);
// REQUIRES: `now_seconds` is the backup's time.
Res<fs::path> backup_before_update(const fs::path& dir, std::string_view from, std::string_view to,
                                   int64_t now_seconds);

UpdateStatus update_status(const UpdateServices& app, Updates& u);
Res<std::string> update_set_channel(const UpdateServices& app, Updates& u, std::string_view channel);
Res<std::optional<UpdateInfo>> update_check(const UpdateServices& app, Updates& u, bool manual);
// Does not return on success (the installer restarts the application); answers its failure.
Res<void> update_install(const UpdateServices& app, Updates& u);
Res<std::optional<UpdateInfo>> update_previous(const UpdateServices& app, Updates& u);
Res<void> update_rollback(const UpdateServices& app, Updates& u);

}  // namespace tolvenar::update
