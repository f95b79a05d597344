/*
 * Drives the real tray icon over a live session bus, with a mock watcher process in the role of
 * the desktop. Icon and client share one thread: the client sends a request on its own connection
 * and then spins the main context, in which the icon answers. The single test follows an icon
 * through its life, from shown without a watcher to registered, clicked, hidden and destroyed, and
 * then makes a second one in English. Steps that finish in the background are awaited by polling,
 * not by fixed pauses, except where the absence of a further event is checked.
 */
#include "background/tray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/lang.h"

namespace tolvenar::background {
namespace {

// Runs the default main context until `done` or 5 seconds.
template <class F>
bool spin_until(F done) {
  // The limit is checked between calls of `done`. A condition that makes a bus call spins in here
  // again with a limit of its own, so the whole wait can exceed 5 seconds.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Handles everything that is ready without blocking, so `done` is looked at again even when no
    // event arrives.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // 2 ms of rest per round keep the loop from using a full core.
    g_usleep(2000);
  }
  return true;
}

// A client connection of its own: the tray answers on the default connection, in this thread's
// main context, so the calls go out asynchronously while the context spins.
struct Client {
  GDBusConnection* conn = nullptr;
  Client() {
    const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The message bus flag makes the connection greet the bus and receive a name, without which it
    // could not address other clients. A failure leaves `conn` null, which the test asserts
    // against.
    conn = g_dbus_connection_new_for_address_sync(
        addr,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~Client() {
    if (conn) g_object_unref(conn);
  }
  // Consumes `args` when they are floating, as freshly built ones are. The reply belongs to the
  // caller, who must unref it; an error gives null and its text is dropped.
  GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args) {
    struct Out {
      GVariant* v = nullptr;
      bool done = false;
    } out;
    g_dbus_connection_call(
        conn, dest, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          auto* o = static_cast<Out*>(data);
          o->v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
          o->done = true;
        },
        &out);
    // The request is answered while this spins: the icon's handlers run inside this call.
    spin_until([&] { return out.done; });
    return out.v;
  }
  bool has_owner(const std::string& name) {
    // Asks the bus itself, so it works whether or not the named client responds. A failed call
    // counts as "not owned".
    GVariant* v = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "NameHasOwner", g_variant_new("(s)", name.c_str()));
    gboolean owned = FALSE;
    if (v) {
      g_variant_get(v, "(b)", &owned);
      g_variant_unref(v);
    }
    return owned;
  }
  // The names the watcher was given, in order.
  std::vector<std::string> registrations() {
    std::vector<std::string> out;
    // The mock records the calls it receives; each entry of the reply is a time and the array of
    // arguments.
    GVariant* v = call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Mock",
                       "GetMethodCalls", g_variant_new("(s)", "RegisterStatusNotifierItem"));
    if (!v) return out;
    GVariantIter* it = nullptr;
    g_variant_get(v, "(a(tav))", &it);
    guint64 t = 0;
    GVariantIter* args = nullptr;
    // Each round hands out a new iterator over the arguments, which has to be freed before the
    // next one.
    while (g_variant_iter_next(it, "(tav)", &t, &args)) {
      GVariant* a = nullptr;
      // The bus name is the first argument; a call without arguments would add nothing.
      if (g_variant_iter_next(args, "v", &a)) {
        out.push_back(g_variant_get_string(a, nullptr));
        g_variant_unref(a);
      }
      g_variant_iter_free(args);
    }
    g_variant_iter_free(it);
    g_variant_unref(v);
    return out;
  }
  std::string item_property(const std::string& name, const char* prop) {
    // Properties are read through the standard interface, which wraps the value in a variant; the
    // inner one is what gets printed.
    GVariant* v = call(name.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", prop));
    if (!v) return "";
    GVariant* inner = nullptr;
    g_variant_get(v, "(v)", &inner);
    // Printed as GVariant text without type prefixes: a string comes with its quotes, as in
    // 'tolvenar-background', a boolean as plain false.
    gchar* text = g_variant_print(inner, FALSE);
    std::string out = text;
    g_free(text);
    g_variant_unref(inner);
    g_variant_unref(v);
    return out;
  }
  // The labels of the menu's first level, with their ids.
  std::vector<std::pair<int, std::string>> menu(const std::string& name) {
    std::vector<std::pair<int, std::string>> out;
    // An empty, null-terminated list of property names asks for all properties.
    const char* none[] = {nullptr};
    GVariant* v = call(name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii^as)", 0, -1, none));
    if (!v) return out;
    // The reply is a revision number followed by the layout, which in turn holds id, properties
    // and children.
    GVariant* layout = g_variant_get_child_value(v, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      // Each child is wrapped in a variant of its own and must be unpacked before its fields can
      // be read.
      GVariant* item = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* props = g_variant_get_child_value(item, 1);
      g_variant_get_child(item, 0, "i", &id);
      const char* label = nullptr;
      // "&s" lends a pointer into `props`, so the label is copied into the result before `props`
      // is released.
      g_variant_lookup(props, "label", "&s", &label);
      out.emplace_back(id, label ? label : "");
      g_variant_unref(props);
      g_variant_unref(item);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(v);
    return out;
  }
};

// The part of the bus name that is the same for all icons of this process; the tests append the
// serial number.
std::string our_name() { return "org.kde.StatusNotifierItem-" + std::to_string(getpid()); }

TEST(Tray, AgainstAWatcher) {
  // Without the variable the test would put an icon on the developer's own desktop bus, so it is
  // skipped.
  if (!std::getenv("TV_TRAY")) GTEST_SKIP() << "runs on a session bus of its own (ctest tolvenar_tray)";
  Client client;
  ASSERT_TRUE(client.conn);
  int opened = 0, quit = 0;
  set_locale("de");
  // The empty image string yields an icon without a picture, which is enough for checking names,
  // texts and clicks.
  auto made = make_tray({"", [&] { ++opened; }, [&] { ++quit; }});
  ASSERT_TRUE(made) << made.error();
  auto& tray = **made;
  tray.set_visible(true);
  std::string name = our_name() + "-1";
  // The name is owned although no watcher exists yet, so showing the icon does not depend on one.
  ASSERT_TRUE(spin_until([&] { return client.has_owner(name); }));

  // The watcher appears later: the item registers then, once, however often it is shown.
  GPid pid = 0;
  const char* argv[] = {"/usr/bin/python3",
                        "-m",
                        "dbusmock",
                        "org.kde.StatusNotifierWatcher",
                        "/StatusNotifierWatcher",
                        "org.kde.StatusNotifierWatcher",
                        nullptr};
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                            &pid, nullptr));
  // The mock owns its name before it has any methods; they are added in the next step.
  ASSERT_TRUE(spin_until([&] { return client.has_owner("org.kde.StatusNotifierWatcher"); }));
  // Arguments are interface, method, input signature, output signature and code; the mock then
  // accepts a string, returns nothing and logs the call.
  GVariant* added = client.call(
      "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Mock", "AddMethod",
      g_variant_new("(sssss)", "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem", "s", "", ""));
  ASSERT_TRUE(added);
  g_variant_unref(added);
  // The item registered when the name appeared, maybe before the method existed; show it again.
  tray.set_visible(false);
  tray.set_visible(true);
  // Shown already, so this must not register a second time; the check for exactly one entry below
  // covers it.
  tray.set_visible(true);
  ASSERT_TRUE(spin_until([&] { return client.registrations().size() >= 1; }));
  // Leaves 0.2 seconds for a surplus registration to arrive, since waiting for the first one alone
  // would not reveal it.
  g_usleep(200000);
  EXPECT_EQ(client.registrations(), (std::vector<std::string>{name}));

  EXPECT_EQ(client.item_property(name, "ItemIsMenu"), "false");
  EXPECT_EQ(client.item_property(name, "Id"), "'tolvenar-background'");
  EXPECT_NE(client.item_property(name, "ToolTip").find("Automationen laufen im Hintergrund"),
            std::string::npos);
  auto items = client.menu(name);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].second, "Tolvenar Doraduza öffnen");
  EXPECT_EQ(items[1].second, "Beenden (Automationen halten an)");

  GVariant* r = client.call(name.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                            g_variant_new("(ii)", 0, 0));
  ASSERT_TRUE(r);
  g_variant_unref(r);
  // Can be read right away, because the icon runs the open callback before it answers the call.
  EXPECT_EQ(opened, 1);
  // The menu id comes from the layout fetched above; the server assigns it, so it is not written
  // as a constant.
  r = client.call(name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                  g_variant_new("(isvu)", items[1].first, "clicked", g_variant_new_int32(0), 0u));
  if (r) g_variant_unref(r);
  // The click may be handled after the reply has been sent, so the counter is polled.
  EXPECT_TRUE(spin_until([&] { return quit == 1; }));

  // Hidden: the name is given up, which takes the item off the watcher.
  tray.set_visible(false);
  EXPECT_TRUE(spin_until([&] { return !client.has_owner(name); }));

  // The texts follow the language of when the icon is made (one icon per process).
  made->reset();
  set_locale("en");
  // Null callbacks are allowed; a click then does nothing.
  auto english = make_tray({"", nullptr, nullptr});
  ASSERT_TRUE(english);
  (*english)->set_visible(true);
  // The serial number keeps counting within the process, so the second icon ends in "-2".
  std::string name2 = our_name() + "-2";
  ASSERT_TRUE(spin_until([&] { return client.has_owner(name2); }));
  // the menu server takes its bus connection asynchronously: the menu can follow the name
  std::vector<std::pair<int, std::string>> en_items;
  // Each poll overwrites `en_items`, so the layout that met the condition is the one checked
  // below.
  ASSERT_TRUE(spin_until([&] { return (en_items = client.menu(name2)).size() == 2u; }));
  EXPECT_EQ(en_items[0].second, "Open Tolvenar Doraduza");
  EXPECT_EQ(en_items[1].second, "Quit (automations stop)");
  EXPECT_NE(client.item_property(name2, "ToolTip").find("automations run in the background"),
            std::string::npos);

  // Ends the mock watcher by signal; closing the pid afterwards has no effect on Unix.
  kill(pid, SIGTERM);
  g_spawn_close_pid(pid);
}

}  // namespace
}  // namespace tolvenar::background
