// show_error_message as a GtkMessageDialog run in a loop of its own.
#include "shell/message_dialog.hpp"

#include <gtk/gtk.h>

namespace plim::shell {

bool show_error_message(const ErrorMessage& message) {
  if (!gtk_init_check()) return false;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", message.headline.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           message.detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), message.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // A response (Close, Escape) or the window closing in any other way ends the loop.
  g_signal_connect_swapped(dialog, "response", G_CALLBACK(g_main_loop_quit), loop);
  g_signal_connect_swapped(dialog, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  g_object_ref_sink(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  g_main_loop_run(loop);
  g_signal_handlers_disconnect_by_data(dialog, loop);
  gtk_window_destroy(GTK_WINDOW(dialog));
  g_object_unref(dialog);
  g_main_loop_unref(loop);
  // Let the display hear that the window went away before the caller exits.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return true;
}

}  // namespace plim::shell
