#include "platform/shell/opener.h"

#include <glib.h>

namespace tolvenar::shell {

std::optional<std::string> open_with_default_handler(std::string_view target) {
  std::string arg(target);
  char prog[] = "xdg-open";
  char* argv[] = {prog, arg.data(), nullptr};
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

}  // namespace tolvenar::shell
