// The application log: "app.log" in the data folder with one older generation "app.1.log", written
// by every part of the native side through `log_line`, by the front end through `app_log`, and by
// the fatal handler (terminate handler, fatal signals, the base layer's panic sink) at level
// "panic". Owns the log file, its rotation and the redaction on the way in (redact.h), and the
// note of the last web-view failure. Uses the base layer and the JSON layer only.
//
// Thread-safe: one lock per log file makes each entry atomic. The fatal path never waits on a lock
// its own thread holds: when the panicking thread is the holder it writes without the lock.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "applog/redact.h"
#include "base/emitter.h"
#include "base/text.h"
#include "skarnel/common/json.h"

namespace tolvenar::applog {

inline constexpr uint64_t kRotateAboveBytes = 2'097'152;

// One log file in one folder. Tests build their own; the process has one behind `log_line`.
class LogFile {
 public:
  // REQUIRES: `clock` outlives the LogFile.
  explicit LogFile(std::filesystem::path folder, const Clock& clock = Clock::system());

  // Writes one entry; every file-system failure is swallowed.
  void write(std::string_view level, std::string_view message);

  // The fatal path: like `write`, but never blocks on the log lock held by this thread, and waits
  // at most about a second for another holder before writing without it.
  void write_fatal(std::string_view level, std::string_view message);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file() const { return folder_ / "app.log"; }

  // Tests only: runs `f` with the log lock held by the calling thread.
  void hold_lock_for_tests(const std::function<void()>& f);

 private:
  void write_locked(std::string_view level, std::string_view message);

  const std::filesystem::path folder_;  // set once
  const Clock& clock_;
  std::mutex mu_;                          // guards a whole entry (folder, rotation, append)
  std::atomic<std::thread::id> holder_{};  // thread inside mu_, for the fatal path
};

// Sets the process's log folder (the data folder); a second call keeps the first folder. Installs
// the fatal handler (std::set_terminate, SIGSEGV/SIGBUS/SIGFPE/SIGILL/SIGABRT, the panic sink).
void applog_init(const std::filesystem::path& data_dir);

// One entry in the process's log; does nothing before `applog_init`. Never fails.
void log_line(std::string_view level, std::string_view message);

// Tests only: the process's log file (nullptr before `applog_init`).
LogFile* process_log_for_tests();

// The process's log folder; none before `applog_init`.
std::optional<std::filesystem::path> log_folder();

// Writes level "panic" with `description`, a line feed and a backtrace of the calling thread.
void panic_log(std::string_view description);

// Logs "[webview] <note>" at level "error", then keeps `note` as the last web-view failure.
void log_webview(std::string_view note);
// Returns the last web-view failure and clears it.
std::optional<std::string> take_last_webview_failure();

// Asks the shell to register the web-view crash watch; a refusal is logged as a warning.
void install_webview_watch(const std::function<Res<void>()>& register_on_ui_thread);

// One line sent by the front end.
struct LogLine {
  std::string level;
  std::string msg;
};
// Reads "struct LogLine" (object or [level, msg]).
skarnel::json::Result<LogLine> read_log_line(const skarnel::json::Json& value);

// The level a front-end line is written at: "warn" and "error" exactly, else "info".
std::string_view front_end_level(std::string_view level);

// Command `app_log`: writes the lines in order.
void app_log(std::span<const LogLine> lines);

// Command `app_log_open_dir`: "kein Datenordner" before `applog_init`; else opens the folder with
// `open_folder` (the shell's opener) and answers its error text when it fails.
Res<void> app_log_open_dir(const std::function<Res<void>(const std::filesystem::path&)>& open_folder);

// Command `app_open_devtools`: logs "[devtools] geöffnet (<label>)", then runs `open_devtools`.
void app_open_devtools(std::string_view window_label, const std::function<void()>& open_devtools);

}  // namespace tolvenar::applog
