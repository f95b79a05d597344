/*
 * Shows an icon in the desktop's notification area by exporting an object and a menu on the
 * session bus and announcing them to the watcher. Starting sets up the object, the menu and the
 * watch; showing then requests the bus name. Owning that name and seeing a watcher are reported by
 * separate callbacks in either order, and the one that completes the pair sends the registration.
 * Clicks travel back over the bus into the two callbacks of the options. GLib holds plain pointers
 * to the icon, so it must stay at one address and withdraw its handlers before it goes.
 */
#include "background/tray.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>

#include "fmt/format.h"

namespace tolvenar::background {

namespace {

// The registration passes a bus name alone, and hosts then look for the item under this path.
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

// The signatures must agree with the values on_get builds. The methods declare no out arguments,
// which is why on_call can answer them with an empty reply.
constexpr char kItemXml[] = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// Numbers the icons of this process from 1, so each gets its own bus name: process 4711 would use
// "org.kde.StatusNotifierItem-4711-1", then "-2".
std::atomic<int> g_serial{0};

class SniTray final : public TrayIcon {
 public:
  // Takes over the caller's reference to `bus`. The tooltip is fixed here in the current language
  // and does not follow later changes.
  SniTray(GDBusConnection* bus, TrayOptions options)
      : bus_(bus),
        options_(std::move(options)),
        bus_name_(fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), ++g_serial)),
        tooltip_(tr("Tolvenar Doraduza \u2013 Automationen laufen im Hintergrund",
                    "Tolvenar Doraduza \u2013 automations run in the background")) {}

  // Also cleans up after a start() that failed halfway: an id of 0 or a null pointer marks what
  // was never obtained. The name goes first, so the item is withdrawn before its object and menu
  // disappear, and the connection goes last because the earlier steps use it.
  ~SniTray() override {
    set_visible(false);
    if (watch_) g_bus_unwatch_name(watch_);
    if (object_) g_dbus_connection_unregister_object(bus_, object_);
    if (menu_) g_object_unref(menu_);
    if (info_) g_dbus_node_info_unref(info_);
    g_object_unref(bus_);
  }

  // Runs once, before the first set_visible(true), so that whoever learns the bus name already
  // finds the object behind it. On an error it returns at once and leaves what was acquired to the
  // destructor.
  Res<void> start() {
    GError* error = nullptr;
    info_ = g_dbus_node_info_new_for_xml(kItemXml, &error);
    if (!info_) return take(error);
    static const GDBusInterfaceVTable vtable{&SniTray::on_call, &SniTray::on_get, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, kItemPath, info_->interfaces[0], &vtable, this, nullptr,
                                                &error);
    if (!object_) return take(error);

    menu_ = dbusmenu_server_new(kMenuPath);
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    add_item(root, "tn-open", tr("Tolvenar Doraduza öffnen", "Open Tolvenar Doraduza"));
    add_item(root, "tn-quit", tr("Beenden (Automationen halten an)", "Quit (automations stop)"));
    dbusmenu_server_set_root(menu_, root);
    // The server holds its own reference to the root, so the local one is dropped.
    g_object_unref(root);

    // The handler runs for a watcher that is already there and again for each that appears later,
    // for example after the desktop's panel restarts.
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &SniTray::on_watcher, nullptr, this, nullptr);
    return {};
  }

  void set_visible(bool visible) override {
    // A nonzero owner_ means shown, or about to be. Repeated calls with the same value stop here,
    // so they cause no second registration.
    if (visible == (owner_ != 0)) return;
    if (visible) {
      // This just requests the name; on_acquired reports it later from the main loop.
      owner_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                            &SniTray::on_acquired, nullptr, this, nullptr);
    } else {
      g_bus_unown_name(owner_);
      owner_ = 0;
      // Keeps a watcher that appears while the icon is hidden from being given a name nobody owns.
      acquired_ = false;
    }
  }

 private:
  // Consumes the error: its text is copied before it is freed.
  static Res<void> take(GError* error) {
    std::string text = error ? error->message : "D-Bus error";
    if (error) g_error_free(error);
    return fail(text);
  }

  void add_item(DbusmenuMenuitem* root, const char* id, const std::string& label) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
    // The item owns this copy of the id and frees it with itself; on_item reads it back to tell
    // the entries apart.
    g_object_set_data_full(G_OBJECT(item), "tv-id", g_strdup(id), g_free);
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&SniTray::on_item), this);
    dbusmenu_menuitem_child_append(root, item);
    // The root keeps the item alive through its own reference.
    g_object_unref(item);
  }

  void register_with_watcher() {
    // Called from both callbacks; the first to come finds the other flag still false and does
    // nothing.
    if (!acquired_ || !watcher_present_) return;
    // Sent without a callback, so a refusal by the watcher goes unnoticed and the icon just does
    // not appear.
    g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
  }

  static void on_acquired(GDBusConnection*, const gchar*, gpointer self) {
    auto* t = static_cast<SniTray*>(self);
    t->acquired_ = true;
    t->register_with_watcher();
  }
  static void on_watcher(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* t = static_cast<SniTray*>(self);
    t->watcher_present_ = true;
    t->register_with_watcher();
  }
  static void on_item(DbusmenuMenuitem* item, guint, gpointer self) {
    auto* t = static_cast<SniTray*>(self);
    std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tv-id"));
    if (id == "tn-open" && t->options_.on_open) t->options_.on_open();
    if (id == "tn-quit" && t->options_.on_quit) t->options_.on_quit();
  }

  // Builds a list with one 32 x 32 image, or an empty one when the data does not have the exact
  // size. The result is a floating value, which its receiver takes over.
  GVariant* pixmaps() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    // 32 * 32 pixels of 4 bytes are 4096 bytes.
    if (options_.icon_rgba.size() == 32 * 32 * 4) {
      std::string argb(options_.icon_rgba.size(), '\0');
      for (size_t i = 0; i < argb.size(); i += 4) {
        // The protocol wants alpha first: the RGBA bytes 10 20 30 FF become FF 10 20 30.
        argb[i] = options_.icon_rgba[i + 3];
        argb[i + 1] = options_.icon_rgba[i];
        argb[i + 2] = options_.icon_rgba[i + 1];
        argb[i + 3] = options_.icon_rgba[i + 2];
      }
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&b, "(ii@ay)", 32, 32, bytes);
    }
    return g_variant_builder_end(&b);
  }

  // GDBus asks just for properties listed in kItemXml, so one added there needs a branch here as
  // well.
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop,
                          GError**, gpointer self) {
    auto* t = static_cast<SniTray*>(self);
    std::string_view p = prop;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(kTrayId);
    if (p == "Title") return g_variant_new_string("Tolvenar Doraduza");
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string("");
    if (p == "IconPixmap") return t->pixmaps();
    if (p == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", t->pixmaps(), "Tolvenar Doraduza", t->tooltip_.c_str());
    // Tells the host that a left click should call Activate instead of opening the menu.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
    auto* t = static_cast<SniTray*>(self);
    // The callback runs before the reply is sent, so the caller's wait includes it. The other
    // methods are accepted without effect.
    if (std::string_view(method) == "Activate" && t->options_.on_open) t->options_.on_open();
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GDBusConnection* bus_;
  TrayOptions options_;
  std::string bus_name_, tooltip_;
  GDBusNodeInfo* info_ = nullptr;
  // 0 stands for "not held" in all three.
  guint object_ = 0, watch_ = 0, owner_ = 0;
  bool acquired_ = false, watcher_present_ = false;
  DbusmenuServer* menu_ = nullptr;
};

}  // namespace

// Blocks until the session bus is connected. The icon comes back hidden: it owns no bus name until
// set_visible(true).
Res<std::unique_ptr<TrayIcon>> make_tray(TrayOptions options) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return fail(text);
  }
  auto tray = std::make_unique<SniTray>(bus, std::move(options));
  // On failure `tray` is destroyed on return, which releases the bus reference and whatever
  // start() had set up.
  if (auto r = tray->start(); !r) return fail(r.error());
  return std::unique_ptr<TrayIcon>(std::move(tray));
}

}  // namespace tolvenar::background
