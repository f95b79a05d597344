/*
 * Shows GTK's native folder chooser and returns at once; the answer arrives later through the
 * "response" signal. A heap-allocated Pending carries the callback from the call to the signal
 * handler, which frees it and the dialog.
 */
#include "platform/shell/dialogs.h"

#include <gtk/gtk.h>

namespace tolvenar::shell {

namespace {

struct Pending {
  std::function<void(std::optional<std::string>)> done;
};

// Any response but accept leaves the answer empty. The callback is moved out and called last, when
// the Pending and the dialog reference are gone, so it may open another dialog itself.
void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      char* valid = g_utf8_make_valid(name, -1);
      chosen = valid;
      g_free(valid);
      g_free(name);
    }
  }
  auto done = std::move(pending->done);
  delete pending;
  g_object_unref(dialog);
  done(std::move(chosen));
}

}  // namespace

void pick_folder_dialog(void* parent, const std::optional<std::string>& title,
                        const std::optional<std::string>& start,
                        std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title ? title->c_str() : nullptr, parent ? GTK_WINDOW(parent) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (start && g_file_test(start->c_str(), G_FILE_TEST_IS_DIR))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
  // From here the handler owns the Pending and the dialog reference, and releases both on the
  // response.
  g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), new Pending{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tolvenar::shell
