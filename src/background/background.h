// Background mode: the keep flag, the tray icon (made once, then only shown or hidden), the
// autostart entry ($XDG_CONFIG_HOME/autostart/app.tolvenar.doraduza.desktop, its `Exec` key
// alone compared and written) and quitting from the tray. Uses platform/shell, fenster and
// fsops. Thread-safe: the keep flag is atomic, the tray only changes under `mu`.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "fenster/fenster.h"

namespace tolvenar::shell {
class Shell;
}

namespace tolvenar::background {

// The tray icon as background mode uses it.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual void set_visible(bool visible) = 0;
};
// Makes the icon (the language flag of now picks its texts); the shell's text on failure.
using TrayFactory = std::function<Res<std::unique_ptr<TrayIcon>>()>;

// Where the autostart entry lives and what it starts.
struct AutostartPlace {
  bool data_dir_set = false;           // TOLVENAR_DATA_DIR is set: the entry is never touched
  std::filesystem::path file;          // the .desktop file
  std::optional<std::string> program;  // none: not determinable
};
// From the environment and /proc/self/exe.
AutostartPlace autostart_place();

// APPIMAGE when it is absolute and `exe` lies below APPDIR, else `exe`; none when the result is
// empty or not UTF-8.
std::optional<std::string> program_path(const char* appimage, const char* appdir, std::string_view exe);
// The `Exec` value as stored in the file: the path double-quoted by the Desktop Entry rules
// (`"` ` $ \ escaped, % doubled), " --background", then the key file's string escapes. A path
// with "%" is started through /bin/sh, whose script runs it with "--background".
std::string exec_value_for(std::string_view program);
// Writes the entry's `Exec` key when it differs (other keys stay), or removes the file when
// `exec` is none.
Res<void> sync_autostart(const std::filesystem::path& file, const std::optional<std::string>& exec);

class Background {
 public:
  explicit Background(TrayFactory make_tray) : make_tray_(std::move(make_tray)) {}

  std::atomic<bool> keep{false};

  // keep first, then the tray, then the autostart entry.
  Res<void> set(bool keep_on, bool autostart, const AutostartPlace& place);

  // The tray's "tn-quit": keep off, project windows destroyed, main asked to close and the
  // process ended after `delay` (at once without main).
  void quit(shell::Shell& shell, const fenster::Scheduler& schedule,
            std::chrono::milliseconds delay = std::chrono::seconds(15));

 private:
  std::mutex mu_;
  TrayFactory make_tray_;           // set once at construction
  std::unique_ptr<TrayIcon> tray_;  // guarded by mu_
};

}  // namespace tolvenar::background
