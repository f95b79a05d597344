/*
 * Sends one blocking D-Bus call that asks the desktop's file manager to show a file or its
 * properties, and reduces the outcome to a bool. An unreachable bus, an error reply and a time-out
 * all read as false, and the error texts are dropped.
 */
#include "platform/shell/file_manager.h"

#include <gio/gio.h>

namespace tolvenar::shell {

namespace {

// Null when the connection fails; otherwise the caller owns a reference. The flags make a
// connection opened by address authenticate and register with the bus, which the session one does
// by itself.
GDBusConnection* bus_at(const std::optional<std::string>& address) {
  GError* e = nullptr;
  GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
                                       address->c_str(),
                                       GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                       nullptr, nullptr, &e)
                                 : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  g_clear_error(&e);
  return bus;
}

}  // namespace

bool ask_file_manager(FileManagerRequest request, std::string_view path,
                      const std::optional<std::string>& bus_address, int timeout_ms) {
  GFile* file = g_file_new_for_path(std::string(path).c_str());
  gchar* uri = g_file_get_uri(file);
  g_object_unref(file);
  GDBusConnection* bus = bus_at(bus_address);
  bool ok = false;
  if (bus) {
    // The `^as` format reads strings up to a null pointer, hence the closing one.
    const gchar* uris[] = {uri, nullptr};
    const char* method = request == FileManagerRequest::kShowItems ? "ShowItems" : "ShowItemProperties";
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        method, g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &e);
    ok = r != nullptr;
    if (r) g_variant_unref(r);
    g_clear_error(&e);
    g_object_unref(bus);
  }
  g_free(uri);
  return ok;
}

}  // namespace tolvenar::shell
