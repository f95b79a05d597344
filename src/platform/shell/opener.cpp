/*
 * Hands addresses and files to the desktop and reports failure as text, none meaning success.
 * Opening goes through GIO's default handler or spawns the configured program; revealing asks the
 * file manager first and falls back to opening the folder. Error messages are copied into a string
 * before glib's error is freed, so callers own what they get.
 */
#include "platform/shell/opener.h"

#include "platform/shell/file_manager.h"

#include <gio/gio.h>

#include <filesystem>

namespace tolvenar::shell {

namespace {

constexpr int kShowTimeoutMs = 5000;

// A path when it begins with "/", else an address passed on unchanged.
std::optional<std::string> open_by_gio(std::string_view target) {
  std::string uri(target);
  if (uri.starts_with('/')) {
    GFile* file = g_file_new_for_path(uri.c_str());
    char* u = g_file_get_uri(file);
    uri = u;
    g_free(u);
    g_object_unref(file);
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "no handler";
    g_clear_error(&error);
    return text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Opener::open(std::string_view target) const {
  if (!program) return open_by_gio(target);
  std::string arg(target);
  std::string prog = *program;
  // argv points into prog and arg, writable copies that must outlive the spawn call; the null ends
  // the list.
  char* argv[] = {prog.data(), arg.data(), nullptr};
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD glib reaps the child itself.
  if (!g_spawn_async(
          nullptr, argv, nullptr,
          GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
          nullptr, nullptr, &error)) {
    std::string text = error ? error->message : "spawn failed";
    g_clear_error(&error);
    return text;
  }
  return std::nullopt;
}

std::optional<std::string> Opener::reveal(std::string_view path) const {
  std::string p(path);
  if (ask_file_manager(FileManagerRequest::kShowItems, p, session_bus, kShowTimeoutMs)) return std::nullopt;
  // "/home/a/b.txt" opens "/home/a"; a bare "b.txt" has an empty parent and is opened itself.
  std::filesystem::path parent = std::filesystem::path(p).parent_path();
  return open(parent.empty() ? p : parent.string());
}

std::optional<std::string> open_with_default_handler(std::string_view target) {
  return Opener{}.open(target);
}

}  // namespace tolvenar::shell
