// The peer of the start-up comparison: the smallest WebKitGTK window that shows the same
// embedded page (same scheme, same assets, no policy header, no IPC, no single instance).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "context/assets.h"
#include "context/serve.h"

namespace {

void serve(WebKitURISchemeRequest* req, gpointer) {
  using namespace tolvenar::context;
  std::string key = asset_key(webkit_uri_scheme_request_get_uri(req), "tolvenar://localhost");
  auto bytes = get(embedded_assets(), key);
  if (!bytes) {
    // A key without an asset is answered with the index page; the key changes too, so the content
    // type is chosen for the page and not for the missing path.
    key = "/index.html";
    bytes = get(embedded_assets(), key);
  }
  std::string type = content_type_for(*bytes, key);
  // g_bytes_new copies the data, so the stream does not depend on the asset's storage.
  GBytes* b = g_bytes_new(bytes->data(), bytes->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(b);
  webkit_uri_scheme_request_finish(req, stream, gint64(bytes->size()), type.c_str());
  // Only the references made here are dropped; the stream holds the bytes and the request holds
  // the stream until reading ends.
  g_object_unref(stream);
  g_bytes_unref(b);
}

}  // namespace

int main(int argc, char** argv) {
  // Has to precede gtk_init, which opens the display and so settles the backend.
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_new();
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "tolvenar");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "tolvenar");
  webkit_web_context_register_uri_scheme(ctx, "tolvenar", serve, nullptr, nullptr);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1440, 900);
  // The web context can only be given at construction, so the view is made with g_object_new to
  // pass it along with the settings.
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings, nullptr));
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tolvenar://localhost/index.html");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
