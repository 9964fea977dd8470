// A reference for the shell benchmarks: a plain GTK window holding one WebKit view of a one-line
// page, set up for drawing as the program is (shell/gtk/drawing_setup: cairo renderer, no OpenGL
// in this process; no hardware acceleration), and nothing else, so that the benchmarks compare
// what the program adds to such a window. The page's one script reports the moment it runs: the
// window prints "first script <ms>" (wall clock, milliseconds since the epoch) on standard output,
// after "page load <ms>" when it asks its view to load the page.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>

#include "shell/gtk/drawing_setup.hpp"

namespace {

void on_ready(WebKitUserContentManager*, JSCValue* value, gpointer) {
  std::printf("first script %.1f\n", jsc_value_to_double(value));
  std::fflush(stdout);
}

void on_activate(GtkApplication* app, gpointer) {
  // First, as the program does: made after other WebKit objects, the context would open its
  // display with the GL driver loaded.
  WebKitWebContext* context = plim::shell::default_web_context();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-received::ready", G_CALLBACK(on_ready), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, "ready", nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "settings", settings, "user-content-manager", manager,
                                            nullptr));
  g_object_unref(settings);
  g_object_unref(manager);
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  std::printf("page load %.1f\n", static_cast<double>(g_get_real_time()) / 1000.0);
  std::fflush(stdout);
  webkit_web_view_load_html(view,
                            "<p>A blank window.</p><script>window.webkit.messageHandlers.ready."
                            "postMessage(performance.timeOrigin + performance.now());</script>",
                            "about:blank");
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  plim::shell::set_drawing_environment();
  GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
