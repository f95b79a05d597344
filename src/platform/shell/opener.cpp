#include "platform/shell/opener.h"

#include <gio/gio.h>

namespace tolvenar::shell {

std::optional<std::string> open_with_default_handler(std::string_view target) {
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

}  // namespace tolvenar::shell
