/*
 * Starts a GTK drag that offers existing files as a URI list and reports "copy", "none" or an
 * error through a callback. One heap-allocated Drag links the start to three signal handlers on
 * the source widget: one supplies the data, one notes a failure, one ends the drag. finish is the
 * single exit once the handlers are connected; it must run once, as it deletes the Drag.
 */
#include "platform/shell/drag.h"

#include <gtk/gtk.h>

#include <optional>

namespace tolvenar::shell {

namespace {

struct Drag {
  GtkWidget* source = nullptr;
  GdkDragContext* context = nullptr;
  std::vector<std::string> uris;
  std::function<void(std::expected<std::string, std::string>)> done;
  gulong on_get = 0, on_failed = 0, on_end = 0;
  bool failed = false;
  // The toolkit may end a drag inside its start (no grab): the answer waits until it returns.
  bool starting = true;
  std::optional<std::string> ended;
};

// Ours: the context this drag started, or any while it is still starting.
bool ours(const Drag* d, GdkDragContext* ctx) { return d->starting || ctx == d->context; }

// The handlers go first, as they hold a pointer to d, and while our reference still keeps the
// widget alive. The callback runs last, so it may start a new drag.
void finish(Drag* d, std::expected<std::string, std::string> answer) {
  g_signal_handler_disconnect(d->source, d->on_get);
  g_signal_handler_disconnect(d->source, d->on_failed);
  g_signal_handler_disconnect(d->source, d->on_end);
  auto done = std::move(d->done);
  if (d->context) g_object_unref(d->context);
  g_object_unref(d->source);
  delete d;
  done(std::move(answer));
}

// GTK wants a null-terminated array. It encodes the strings into sel during the call, so pointers
// into d->uris are enough.
void on_data_get(GtkWidget*, GdkDragContext* ctx, GtkSelectionData* sel, guint, guint, gpointer data) {
  auto* d = static_cast<Drag*>(data);
  if (!ours(d, ctx)) return;
  std::vector<gchar*> list;
  for (auto& u : d->uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(sel, list.data());
}

// GTK sends "drag-end" after this signal, so the failure is just noted here and answered there.
gboolean on_drag_failed(GtkWidget*, GdkDragContext* ctx, GtkDragResult, gpointer data) {
  auto* d = static_cast<Drag*>(data);
  if (!ours(d, ctx)) return FALSE;
  d->failed = true;
  return TRUE;  // no animation back to the window
}

void on_drag_end(GtkWidget*, GdkDragContext* ctx, gpointer data) {
  auto* d = static_cast<Drag*>(data);
  if (!ours(d, ctx)) return;
  bool copied = !d->failed && gdk_drag_context_get_selected_action(ctx) == GDK_ACTION_COPY;
  // drag_out_paths is still on the stack and will use d again, so the answer is parked instead of
  // deleting d here.
  if (d->starting) {
    d->ended = copied ? "copy" : "none";
    return;
  }
  finish(d, copied ? "copy" : "none");
}

// The button the user holds, so the drag ends when that one is released; 0 when none is held.
int held_button(GtkWidget* w) {
  GdkWindow* gw = gtk_widget_get_window(w);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // Without a window or pointer the state cannot be read, so the primary button is assumed.
  if (!gw || !pointer) return 1;
  GdkModifierType mask{};
  gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &mask);
  if (mask & GDK_BUTTON1_MASK) return 1;
  if (mask & GDK_BUTTON3_MASK) return 3;
  if (mask & GDK_BUTTON2_MASK) return 2;
  return 0;
}

}  // namespace

void drag_out_paths(void* window, const std::vector<std::string>& paths,
                    std::function<void(std::expected<std::string, std::string>)> done) {
  if (!window) return done(std::unexpected("the calling window has no native window"));
  auto* d = new Drag;
  for (const auto& p : paths) {
    if (!g_file_test(p.c_str(), G_FILE_TEST_EXISTS)) continue;
    if (gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr)) {
      d->uris.emplace_back(uri);
      g_free(uri);
    }
  }
  if (d->uris.empty()) {
    delete d;
    return done(std::unexpected("no files"));
  }
  GtkWidget* w = GTK_WIDGET(window);
  // Released before the drag could start: a drag now would wait for the next press.
  int button = held_button(w);
  if (button == 0) {
    delete d;
    return done("none");
  }
  // The reference keeps the widget alive until finish has disconnected the handlers. They are
  // connected before the drag begins because it can end within the starting call.
  d->source = GTK_WIDGET(g_object_ref(w));
  d->done = std::move(done);
  d->on_get = g_signal_connect(w, "drag-data-get", G_CALLBACK(on_data_get), d);
  d->on_failed = g_signal_connect(w, "drag-failed", G_CALLBACK(on_drag_failed), d);
  d->on_end = g_signal_connect(w, "drag-end", G_CALLBACK(on_drag_end), d);
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(targets, gdk_atom_intern_static_string("text/uri-list"), 0, 0);
  GdkDragContext* ctx = gtk_drag_begin_with_coordinates(w, targets, GDK_ACTION_COPY, button, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  // From here ours() compares contexts, so the context is stored before control returns to the
  // main loop.
  d->starting = false;
  if (ctx) d->context = GDK_DRAG_CONTEXT(g_object_ref(ctx));
  // Checked before the null context: a drag that ended while starting already has its answer, and
  // finish may run just once.
  if (d->ended) return finish(d, *d->ended);
  if (!ctx) return finish(d, std::unexpected("the drag could not start"));
}

}  // namespace tolvenar::shell
