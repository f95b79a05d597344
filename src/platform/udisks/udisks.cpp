/*
 * Finds the block device and drive behind a mount through the UDisks2 service on D-Bus, and
 * unmounts, ejects or powers them off. A Client comes from connect and holds one reference to the
 * bus connection until it is destroyed. Its find reads the whole object tree of the service in one
 * call and returns a Device with object paths, which the other operations then use as their
 * targets. The calls are synchronous and block the calling thread until a reply, an error or the
 * timeout.
 */
#include "platform/udisks/udisks.h"

#include <gio/gio.h>

namespace tolvenar::platform::udisks {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManager = "/org/freedesktop/UDisks2";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";
// Unmounting flushes the medium first, which takes a while on a slow stick.
constexpr int kUnmountTimeoutMs = 120000;
constexpr int kCallTimeoutMs = 30000;

// Only a cast; no reference is taken.
GDBusConnection* conn(void* bus) { return static_cast<GDBusConnection*>(bus); }

// Takes ownership of `e` and frees it, so the caller must not touch it afterwards. Null is allowed
// and gives a general message.
Error take_error(GError* e) {
  Error out;
  if (!e) return Error{"", "udisks call failed"};
  // There is a remote name only when the service itself answered with an error; a local failure
  // such as a timeout has none. It is read before the strip below, since for names GIO does not
  // know it is taken from the message.
  if (gchar* name = g_dbus_error_get_remote_error(e)) {
    out.name = name;
    g_free(name);
  }
  // Turns "GDBus.Error:<name>: target is busy" into "target is busy".
  g_dbus_error_strip_remote_error(e);
  out.message = e->message ? e->message : "";
  g_error_free(e);
  return out;
}

// Calls `method(a{sv} {})` of `iface` on `path`.
std::optional<Error> call_with_options(void* bus, const std::string& path, const char* iface,
                                       const char* method, int timeout_ms) {
  GError* e = nullptr;
  // The argument variants are floating and the call consumes them, so only the reply has to be
  // released. The flag allows the service to ask the user for a password, and the time spent on
  // that counts towards the timeout.
  GVariant* r = g_dbus_connection_call_sync(
      conn(bus), kService, path.c_str(), iface, method,
      g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
      G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION, timeout_ms, nullptr, &e);
  if (!r) return take_error(e);
  g_variant_unref(r);
  return std::nullopt;
}

// The value of `key` in an a{sv} dictionary of properties, or null (a new reference).
GVariant* prop(GVariant* props, const char* key) { return g_variant_lookup_value(props, key, nullptr); }

// MountPoints is an array of byte strings, since a path need not be valid UTF-8. A missing
// property or one of another type counts as not mounted.
bool mounted_at(GVariant* fs_props, std::string_view mount_point) {
  GVariant* points = prop(fs_props, "MountPoints");
  if (!points) return false;
  bool hit = false;
  if (g_variant_is_of_type(points, G_VARIANT_TYPE("aay"))) {
    GVariantIter it;
    g_variant_iter_init(&it, points);
    while (GVariant* p = g_variant_iter_next_value(&it)) {
      gsize n = 0;
      // `bytes` points into `p`, so the comparison has to come before the unref.
      const char* bytes = static_cast<const char*>(g_variant_get_fixed_array(p, &n, 1));
      std::string_view v(bytes ? bytes : "", bytes ? n : 0);
      if (!v.empty() && v.back() == '\0') v.remove_suffix(1);  // udisks keeps the terminating NUL
      hit = hit || v == mount_point;
      g_variant_unref(p);
    }
  }
  g_variant_unref(points);
  return hit;
}

}  // namespace

// Both ways of connecting give a reference that the Client takes over. The system bus connection
// is shared within the process, while an address opens a connection of its own.
std::expected<std::unique_ptr<Client>, std::string> Client::connect(
    const std::optional<std::string>& address) {
  GError* e = nullptr;
  GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
                                       address->c_str(),
                                       GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                       nullptr, nullptr, &e)
                                 : g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &e);
  if (!bus) return std::unexpected(take_error(e).message);
  return std::unique_ptr<Client>(new Client(bus));
}

Client::~Client() { g_object_unref(conn(bus_)); }

// A device mounted at `mount_point` wins over one that only has the right number. An empty
// optional means that the call worked but nothing matched.
std::expected<std::optional<Device>, Error> Client::find(std::string_view mount_point,
                                                         uint64_t device_number) {
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      conn(bus_), kService, kManager, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr,
      G_VARIANT_TYPE("(a{oa{sa{sv}}})"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &e);
  if (!r) return std::unexpected(take_error(e));
  GVariant* objects = g_variant_get_child_value(r, 0);
  std::optional<Device> by_mount, by_number;
  // Drives by object path, to fill in what the block device's drive can do.
  GVariantIter it;
  g_variant_iter_init(&it, objects);
  const char* path = nullptr;
  GVariant* ifaces = nullptr;
  // "&o" lends a pointer into `objects`, while "@a{sa{sv}}" gives a new reference that each round
  // must release.
  while (g_variant_iter_next(&it, "{&o@a{sa{sv}}}", &path, &ifaces)) {
    GVariant* block = g_variant_lookup_value(ifaces, kBlock, G_VARIANT_TYPE("a{sv}"));
    GVariant* fs = g_variant_lookup_value(ifaces, kFilesystem, G_VARIANT_TYPE("a{sv}"));
    if (block) {
      Device d;
      d.block = path;
      if (GVariant* drive = prop(block, "Drive")) {
        if (g_variant_is_of_type(drive, G_VARIANT_TYPE_OBJECT_PATH))
          d.drive = g_variant_get_string(drive, nullptr);
        // "/" is how the service says that there is no drive; cleared, it can be tested with
        // empty().
        if (d.drive == "/") d.drive.clear();
        g_variant_unref(drive);
      }
      uint64_t number = 0;
      if (GVariant* n = prop(block, "DeviceNumber")) {
        if (g_variant_is_of_type(n, G_VARIANT_TYPE_UINT64)) number = g_variant_get_uint64(n);
        g_variant_unref(n);
      }
      // The loop goes on after a match by number, because a later object may still match by mount
      // point. Within each kind the first match stays.
      if (fs && mounted_at(fs, mount_point) && !by_mount) by_mount = d;
      if (number == device_number && device_number != 0 && !by_number) by_number = d;
      g_variant_unref(block);
    }
    if (fs) g_variant_unref(fs);
    g_variant_unref(ifaces);
  }
  std::optional<Device> found = by_mount ? by_mount : by_number;
  // A second pass is needed because the drive object may come before or after its block device in
  // the reply.
  if (found && !found->drive.empty()) {
    GVariant* drive = nullptr;
    GVariantIter again;
    g_variant_iter_init(&again, objects);
    while (g_variant_iter_next(&again, "{&o@a{sa{sv}}}", &path, &ifaces)) {
      if (found->drive == path) drive = g_variant_lookup_value(ifaces, kDrive, G_VARIANT_TYPE("a{sv}"));
      g_variant_unref(ifaces);
      // Leaves only after `ifaces` is released; `drive` holds its own reference.
      if (drive) break;
    }
    if (drive) {
      if (GVariant* v = prop(drive, "CanPowerOff")) {
        if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) found->can_power_off = g_variant_get_boolean(v);
        g_variant_unref(v);
      }
      g_variant_unref(drive);
    }
  }
  g_variant_unref(objects);
  g_variant_unref(r);
  return found;
}

// Addresses the block device, as the Filesystem interface sits there, not on the drive.
std::optional<Error> Client::unmount(const Device& device) {
  return call_with_options(bus_, device.block, kFilesystem, "Unmount", kUnmountTimeoutMs);
}

// Needs a Device whose `drive` is not empty; find leaves it empty for a block device without one.
std::optional<Error> Client::eject(const Device& device) {
  return call_with_options(bus_, device.drive, kDrive, "Eject", kCallTimeoutMs);
}

// Has the same need for a drive. `can_power_off` is not looked at here, so testing it is up to the
// caller.
std::optional<Error> Client::power_off(const Device& device) {
  return call_with_options(bus_, device.drive, kDrive, "PowerOff", kCallTimeoutMs);
}

}  // namespace tolvenar::platform::udisks
