// Shell start-up of the interactive mode: builds the application context on a thread with an
// 8 MiB stack, builds the desktop shell (single instance, asset serving, IPC to the dispatcher,
// permission check of built-in operations), runs `setup` once the windows exist, and runs the
// event loop on the calling thread until the program ends.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "context/config.h"
#include "lib/app.h"
#include "lib/webview_watch.h"

namespace tolvenar::lib {

// Runs the interactive application; returns the exit status (0 for a normal end and for a second
// start that handed over). Ends the process with 101 when the context cannot be built or the
// shell cannot run.
int run(int argc, char** argv);

// Builds the context on a thread with an 8 MiB stack and waits for it.
context::AppContext build_context(const context::AssetTable& assets);

// The second start's arguments (program name first): brings the main window forward unless
// "--background" is among them. The working folder is not used.
void on_second_instance(App& app, const std::vector<std::string>& args, std::string_view cwd);

// Restores, shows and focuses "main" (briefly on top), then asks for the user's attention after
// 400 ms when it has no focus.
void show_main_window(App& app);

// The window steps at the end of setup: fit "main" to its monitor with the first configured
// window's minimum, hook its web-process watch (a stuck page closed while background mode keeps
// the app running hides its window instead of ending the app), and show it unless this start
// carried "--background".
void setup_main_window(App& app, const context::AppConfig& config);

// True when one argument is exactly "--background".
bool has_background_arg(const std::vector<std::string>& args);

// Opens an address with the system's default handler when its lower-cased form begins with an
// allowed scheme; else "Adresse nicht erlaubt." / "Address not allowed.".
Res<void> open_url(std::string_view url);

// Waits for the attention threads still running (each ends within about 400 ms).
void join_attention_threads();
// At the end of the loop: the attention threads stop without their check and are joined.
void stop_attention_threads();

// Events to every page that listens, for as long as the shell runs: threads that outlive the
// event loop keep this emitter, and after `close` their events reach nobody.
class ShellEmitter : public Emitter {
 public:
  explicit ShellEmitter(shell::Shell& s) : shell_(&s) {}
  bool emit(std::string_view event, std::string payload_json) override;
  void close();

 private:
  std::mutex mu_;
  shell::Shell* shell_;  // guarded by mu_; null once closed
};

// The shell's storage folders of the web view: "webview" in the data folder and in the cache
// folder (with TOLVENAR_DATA_DIR both lie inside it).
std::pair<std::filesystem::path, std::filesystem::path> webview_folders(const AppFolders& folders);

}  // namespace tolvenar::lib
