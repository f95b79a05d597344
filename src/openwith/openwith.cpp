/*
 * Asks GIO what kind of file an extension stands for and which programs open it, then lists,
 * launches, prints or shows a chooser. For listing and opening, a path is cut down to a lower-case
 * extension and checked, and the content type is guessed from that text without reading the file.
 * Batch lookups go through a mutex-guarded cache, which the chooser empties before it reports its
 * result. Icons become PNG texts through one icon theme under a mutex of its own; the two mutexes
 * are not held together.
 */
#include "openwith/openwith.h"

#include "platform/shell/file_manager.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvenar::openwith {

namespace {

constexpr int kIconSize = 32;
constexpr size_t kMaxHandlers = 64;
// type_info_of answers these with the extension alone, before GIO is asked. The comparison is
// exact, so entries must be lower case.
constexpr std::string_view kNoLookup[] = {"exe", "lnk", "ico", "url",       "cur",
                                          "ani", "scr", "msi", "appref-ms", "website"};
constexpr const char* kPrintable[] = {"application/pdf", "application/postscript", "text/plain", "image/jpeg",
                                      "image/png"};

template <class T>
struct GFree {
  void operator()(T* p) const { g_free(p); }
};
using GStr = std::unique_ptr<char, GFree<char>>;
struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
// Adopts a reference the caller already owns; a borrowed object needs g_object_ref first, as in
// enum_handlers.
template <class T>
using GRef = std::unique_ptr<T, Unref>;

// Keys are normalised extensions: lower case, without leading dots. The slow lookups run with the
// lock released.
struct Cache {
  std::mutex mu;
  std::map<std::string, TypeInfo> entries;  // guarded by mu
};
Cache& cache() {
  static Cache c;
  return c;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = char(g_ascii_tolower(c));
  return out;
}

// Guesses from a made-up name, "x.pdf" for "pdf", with no file data, so files with the same
// extension get the same type here.
std::string content_type_of(const std::string& ext) {
  std::string name = "x." + ext;
  GStr type(g_content_type_guess(name.c_str(), nullptr, 0, nullptr));
  return type ? type.get() : "";
}

// The pixbuf (taken) as a 32-pixel PNG data address.
std::optional<std::string> png_text(GdkPixbuf* pix) {
  if (!pix) return std::nullopt;
  if (gdk_pixbuf_get_width(pix) != kIconSize || gdk_pixbuf_get_height(pix) != kIconSize) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pix, kIconSize, kIconSize, GDK_INTERP_BILINEAR);
    // The source is released before the null check, so a failed scaling leaves nothing behind.
    // Scaling is to a fixed square: 48x24 would be stretched to 32x32.
    g_object_unref(pix);
    pix = scaled;
    if (!pix) return std::nullopt;
  }
  gchar* buf = nullptr;
  gsize len = 0;
  bool ok = gdk_pixbuf_save_to_buffer(pix, &buf, &len, "png", nullptr, nullptr);
  g_object_unref(pix);
  if (!ok) return std::nullopt;
  GStr b64(g_base64_encode(reinterpret_cast<const guchar*>(buf), len));
  g_free(buf);
  return std::string("data:image/png;base64,") + b64.get();
}

// What one batch of lookups shares: types often share their icons, and `lp` is looked for once.
struct Batch {
  std::map<std::string, std::optional<std::string>> icons;  // by the icon's file
  // Empty until the first type that needs it, so a batch of kNoLookup extensions never searches
  // the path.
  std::optional<bool> lp;
};

// One private theme: the default theme object belongs to the UI thread's screen.
std::optional<std::string> icon_text(GIcon* icon, Batch* batch = nullptr) {
  if (!icon) return std::nullopt;
  static std::mutex mu;
  static GtkIconTheme* theme = gtk_icon_theme_new();
  GdkPixbuf* pix = nullptr;
  std::string file;
  {
    // The theme is shared by all callers and is only looked up in under this lock; scaling and PNG
    // encoding run outside it.
    std::lock_guard lock(mu);
    GtkIconInfo* info = gtk_icon_theme_lookup_by_gicon(theme, icon, kIconSize, GTK_ICON_LOOKUP_FORCE_SIZE);
    if (!info) return std::nullopt;
    if (const char* f = gtk_icon_info_get_filename(info)) file = f;
    // An icon without a file name has no key and is rendered each time.
    if (batch && !file.empty())
      if (auto it = batch->icons.find(file); it != batch->icons.end()) {
        g_object_unref(info);
        return it->second;
      }
    pix = gtk_icon_info_load_icon(info, nullptr);
    g_object_unref(info);
  }
  auto text = png_text(pix);
  // A failed rendering is stored too, as an empty value, so the batch does not try that file
  // again.
  if (batch && !file.empty()) batch->icons.emplace(file, text);
  return text;
}

struct Handler {
  GRef<GAppInfo> app;
  std::string id, name;
};

// Programs without an id or a name are left out: files_open_with finds them by id. The order is
// GIO's, and entries beyond kMaxHandlers are dropped.
std::vector<Handler> enum_handlers(const std::string& type) {
  std::vector<Handler> out;
  GList* list = g_app_info_get_recommended_for_type(type.c_str());
  for (GList* l = list; l; l = l->next) {
    auto* app = G_APP_INFO(l->data);
    const char* id = g_app_info_get_id(app);
    const char* name = g_app_info_get_display_name(app);
    if (out.size() < kMaxHandlers && id && *id && name && *name)
      out.push_back({GRef<GAppInfo>(G_APP_INFO(g_object_ref(app))), id, name});
  }
  // This drops the list's own references; the kept programs live on through the extra one taken
  // above.
  g_list_free_full(list, g_object_unref);
  return out;
}

// By id without regard to ASCII case, else by display name.
std::optional<size_t> default_handler(const std::vector<Handler>& handlers, GAppInfo* def) {
  // The result is an index into `handlers`. A default that is not among them gives nothing, and
  // the list then has no marked entry.
  if (!def || handlers.empty()) return std::nullopt;
  if (const char* id = g_app_info_get_id(def))
    for (size_t i = 0; i < handlers.size(); ++i)
      if (g_ascii_strcasecmp(handlers[i].id.c_str(), id) == 0) return i;
  if (const char* name = g_app_info_get_display_name(def))
    for (size_t i = 0; i < handlers.size(); ++i)
      if (handlers[i].name == name) return i;
  return std::nullopt;
}

bool lp_on_path() {
  GStr lp(g_find_program_in_path("lp"));
  return lp != nullptr;
}

// Fills in what can be found and leaves the rest empty. `batch` carries icons and the `lp` answer
// from one extension to the next.
TypeInfo type_info_of(const std::string& ext, Batch& batch) {
  TypeInfo info;
  info.ext = ext;
  if (std::find(std::begin(kNoLookup), std::end(kNoLookup), ext) != std::end(kNoLookup)) return info;
  std::string type = content_type_of(ext);
  if (type.empty()) return info;
  if (GStr desc(g_content_type_get_description(type.c_str())); desc && *desc) info.type_name = desc.get();
  if (GRef<GIcon> icon(g_content_type_get_icon(type.c_str())); icon)
    info.type_icon = icon_text(icon.get(), &batch);
  GRef<GAppInfo> def(g_app_info_get_default_for_type(type.c_str(), FALSE));
  if (def) {
    // The program's icon is looked up only when it has a name, so app_icon is never set without
    // app_name.
    if (const char* name = g_app_info_get_display_name(def.get()); name && *name) {
      info.app_name = name;
      info.app_icon = icon_text(g_app_info_get_icon(def.get()), &batch);
    }
  }
  if (!batch.lp) batch.lp = lp_on_path();
  // Subtypes count as well: a type declared as a subclass of text/plain is printable.
  if (*batch.lp)
    for (const char* p : kPrintable)
      if (g_content_type_is_a(type.c_str(), p)) info.can_print = true;
  return info;
}

}  // namespace

std::string file_extension(std::string_view path) {
  // Both separators count, so a dot in a folder name is not taken for the extension's. For
  // "/a/archiv.tar.gz" the name is "archiv.tar.gz", its last dot is at 10, and "gz" remains.
  size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return "";
  GStr lower(g_utf8_strdown(name.data() + dot + 1, gssize(name.size() - dot - 1)));
  return lower ? lower.get() : ascii_lower(name.substr(dot + 1));
}

bool valid_extension(std::string_view ext) {
  // Dots and separators are refused too, so "tar.gz" is not valid as an extension.
  if (ext.empty() || ext.size() > 16) return false;
  return std::all_of(ext.begin(), ext.end(),
                     [](char c) { return g_ascii_isalnum(c) || c == '-' || c == '_'; });
}

// Neither reads nor fills the cache. `ext` is used as given, so it should already be lower case
// and without a dot.
TypeInfo compute_type_info(const std::string& ext) {
  Batch batch;
  return type_info_of(ext, batch);
}

std::vector<TypeInfo> files_type_info(const std::vector<std::string>& exts) {
  std::vector<TypeInfo> out;
  out.reserve(exts.size());
  std::vector<std::string> missing;
  {
    // First pass, under the lock: cached entries are copied out, once per request even when
    // repeated, while unknown extensions are collected without duplicates.
    std::lock_guard lock(cache().mu);
    for (const auto& text : exts) {
      std::string_view t = text;
      while (t.starts_with('.')) t.remove_prefix(1);
      GStr lower(g_utf8_strdown(t.data(), gssize(t.size())));
      std::string ext = lower ? lower.get() : "";
      if (!valid_extension(ext)) continue;
      if (auto it = cache().entries.find(ext); it != cache().entries.end())
        out.push_back(it->second);
      else if (std::find(missing.begin(), missing.end(), ext) == missing.end())
        missing.push_back(ext);
    }
  }
  if (missing.empty()) return out;
  std::vector<TypeInfo> computed;
  Batch batch;
  // Runs unlocked, so other threads can use the cache during the GIO and icon work. Two threads
  // may compute the same extension; the later one overwrites the entry.
  for (const auto& ext : missing) computed.push_back(type_info_of(ext, batch));
  std::lock_guard lock(cache().mu);
  for (auto& info : computed) {
    // The cache takes its copy first, because the next line moves the record away.
    cache().entries[info.ext] = info;
    out.push_back(std::move(info));
  }
  return out;
}

void clear_type_cache() {
  std::lock_guard lock(cache().mu);
  cache().entries.clear();
}

std::vector<OpenWithHandler> files_open_with_list(std::string_view path) {
  std::string ext = file_extension(path);
  if (!valid_extension(ext)) return {};
  std::string type = content_type_of(ext);
  auto handlers = enum_handlers(type);
  GRef<GAppInfo> def(g_app_info_get_default_for_type(type.c_str(), FALSE));
  // With two handlers and the default at index 1, the loop appends index 0 and then inserts index
  // 1 before it. An empty `d` equals no index, so GIO's order stays.
  auto d = default_handler(handlers, def.get());
  std::vector<OpenWithHandler> out;
  for (size_t i = 0; i < handlers.size(); ++i) {
    OpenWithHandler h{handlers[i].id, handlers[i].name, icon_text(g_app_info_get_icon(handlers[i].app.get())),
                      d == i};
    if (d == i)
      out.insert(out.begin(), std::move(h));
    else
      out.push_back(std::move(h));
  }
  return out;
}

Res<void> files_open_with(std::string_view path, std::string_view id) {
  std::string ext = file_extension(path);
  if (!valid_extension(ext)) return fail(tr("Keine Dateiendung.", "No file extension."));
  // The programs are enumerated afresh, so one removed since the list was shown is refused, as is
  // an id that is not recommended for this type.
  auto handlers = enum_handlers(content_type_of(ext));
  auto it = std::find_if(handlers.begin(), handlers.end(), [&](const Handler& h) { return h.id == id; });
  if (it == handlers.end())
    return fail(tr("Programm nicht mehr zugeordnet.", "Program is no longer associated."));
  GRef<GFile> file(g_file_new_for_path(std::string(path).c_str()));
  // A one-element list on the stack; it borrows `file` and needs no freeing.
  GList files{file.get(), nullptr, nullptr};
  GError* error = nullptr;
  if (!g_app_info_launch(it->app.get(), &files, nullptr, &error)) {
    std::string text = error ? error->message : "";
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

Res<void> files_print(std::string_view path) {
  std::string p(path);
  // The spawn call wants writable strings, hence the local arrays and the copy of the path. The
  // "--" makes lp take the path as a file even if it starts with a dash.
  char lp[] = "lp", dashes[] = "--";
  char* argv[] = {lp, dashes, p.data(), nullptr};
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // Blocks until lp ends. False here means it could not be run at all; a failure of lp itself
  // shows in `status`.
  if (!g_spawn_sync(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, &err, &status, &error)) {
    std::string text = error ? error->message : "";
    g_clear_error(&error);
    return fail(text);
  }
  GStr err_text(err);
  if (!g_spawn_check_wait_status(status, nullptr)) {
    std::string text = err_text ? err_text.get() : "";
    while (!text.empty() && g_ascii_isspace(text.back())) text.pop_back();
    // Reached when lp failed without writing anything but white space.
    if (text.empty()) text = tr("Drucken fehlgeschlagen.", "Printing failed.");
    return fail(text);
  }
  return {};
}

Res<void> files_system_properties(std::string_view path, const std::optional<std::string>& bus_address) {
  if (!shell::ask_file_manager(shell::FileManagerRequest::kShowItemProperties, path, bus_address, 10000))
    return fail(tr("Eigenschaften nicht verfügbar.", "Properties not available."));
  return {};
}

namespace {

// State of one open dialog, allocated by open_with_dialog and freed by on_chooser_response.
// `always` belongs to the dialog and must not be used after it is destroyed.
struct Chooser {
  std::string path, type;
  GtkWidget* always = nullptr;
  std::function<void(Res<bool>)> done;
};

void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Chooser> c(static_cast<Chooser*>(data));
  // Stays false for a cancel, a closed dialog or an OK without a program.
  Res<bool> result = false;
  if (response == GTK_RESPONSE_OK) {
    GRef<GAppInfo> app(gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog)));
    if (app) {
      bool always = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->always));
      GError* error = nullptr;
      // A failure to store the association is dropped on purpose of the launch: the error is
      // cleared and the file is still opened.
      if (always)
        g_app_info_set_as_default_for_type(app.get(), c->type.c_str(), &error);
      else
        g_app_info_set_as_last_used_for_type(app.get(), c->type.c_str(), &error);
      g_clear_error(&error);
      GRef<GFile> file(g_file_new_for_path(c->path.c_str()));
      GList files{file.get(), nullptr, nullptr};
      if (g_app_info_launch(app.get(), &files, nullptr, &error))
        result = true;
      else
        result = fail(error ? error->message : "");
      g_clear_error(&error);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Whatever the user did, the associations may have changed.
  clear_type_cache();
  // Called last, with the dialog gone and the cache empty, so a lookup made from `done` sees the
  // new associations.
  c->done(std::move(result));
}

}  // namespace

void open_with_dialog(void* parent, const std::string& path, std::function<void(Res<bool>)> done) {
  GRef<GFile> file(g_file_new_for_path(path.c_str()));
  GStr base(g_path_get_basename(path.c_str()));
  // Guessed from the whole file name, not just the last extension as in content_type_of.
  GStr type(g_content_type_guess(base.get(), nullptr, 0, nullptr));
  GtkWidget* dialog = gtk_app_chooser_dialog_new(
      parent ? GTK_WINDOW(parent) : nullptr,
      GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), file.get());
  // From here the response handler owns this object; the dialog's signal carries the bare pointer.
  auto* c = new Chooser{path, type ? type.get() : "application/octet-stream", nullptr, std::move(done)};
  c->always = gtk_check_button_new_with_label(
      tr("Immer für diesen Dateityp verwenden", "Always use for this file type").c_str());
  gtk_box_pack_end(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), c->always, FALSE, FALSE, 6);
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), c);
  // Needed for the added check button, which would otherwise stay hidden.
  gtk_widget_show_all(dialog);
}

}  // namespace tolvenar::openwith
