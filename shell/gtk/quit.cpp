// Leaving the application without losing the page's last edits: every way out (Quit, Ctrl+Q,
// closing the window, SIGTERM/SIGINT/SIGHUP, the restart after an update) asks the page to save
// what it holds, waits for the store commands still open, then ends the event loop; a deadline
// ends it anyway when the page or the store does not answer.
#include <glib-unix.h>

#include <csignal>

#include "shell/gtk/impl.hpp"

namespace plim::shell {
namespace {

// The page's autosave waits 600 ms and a save answers in milliseconds; a store that waits for
// another program's lock may take its busy timeout. Past this the program ends regardless, so a
// hung page never keeps it alive when the session ends.
constexpr guint kQuitDeadlineMs = 5000;
// How often the last step looks whether every store command has been answered.
constexpr guint kReplyPollMs = 20;

// Runs every listener of plim://before-quit once the page has seen the key presses passed to the
// view so far, and resolves once the promises they return have settled (the page's pending save
// among them). WebKit hands key presses to the page one at a time, so text typed just before the
// quit may still wait in the view while this call overtakes it.
constexpr const char* kBeforeQuit =
    "const internals = window.plimHostInternals;"
    "if (internals && typeof internals.settle === 'function')"
    "  await internals.settle('plim://before-quit', null, keys);";

gboolean on_view_key(GtkEventControllerKey*, guint, guint, GdkModifierType, gpointer data) {
  ++static_cast<Builder::Impl*>(data)->keys_to_page;
  return FALSE;  // the view handles it as usual
}

// A new document counts its key presses from zero.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Builder::Impl*>(data)->keys_to_page = 0;
}

void finish(Builder::Impl& impl) {
  if (impl.quit_stage == Builder::Impl::QuitStage::Done) return;
  impl.quit_stage = Builder::Impl::QuitStage::Done;
  if (impl.quit_timers[0] != 0) g_source_remove(impl.quit_timers[0]);
  if (impl.quit_timers[1] != 0) g_source_remove(impl.quit_timers[1]);
  impl.quit_timers = {0, 0};
  remember_window_size(impl);
  g_application_quit(G_APPLICATION(impl.app));
}

gboolean on_deadline(gpointer data) {
  auto& impl = *static_cast<Builder::Impl*>(data);
  impl.quit_timers[0] = 0;
  g_printerr("[plim] the page's last save was not confirmed within %u ms; quitting\n",
             kQuitDeadlineMs);
  finish(impl);
  return G_SOURCE_REMOVE;
}

gboolean on_poll_replies(gpointer data) {
  auto& impl = *static_cast<Builder::Impl*>(data);
  if (impl.open_commands.load() != 0) return G_SOURCE_CONTINUE;
  impl.quit_timers[1] = 0;
  finish(impl);
  return G_SOURCE_REMOVE;
}

// The page has saved (or could not be asked): wait for the store commands still open, the save
// just sent among them, then quit.
void wait_for_commands(Builder::Impl& impl) {
  if (impl.quit_stage != Builder::Impl::QuitStage::Saving) return;
  impl.quit_stage = Builder::Impl::QuitStage::Answering;
  if (impl.open_commands.load() == 0) return finish(impl);
  impl.quit_timers[1] = g_timeout_add(kReplyPollMs, on_poll_replies, &impl);
}

void on_page_saved(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  // A page without the bridge (still loading, or showing an error) has nothing to save.
  g_clear_error(&error);
  wait_for_commands(*static_cast<Builder::Impl*>(data));
}

gboolean on_close_request(GtkWindow*, gpointer data) {
  request_quit(*static_cast<Builder::Impl*>(data));
  return TRUE;  // the window stays until the event loop ends
}

// A signal arrives outside the window system's stream of events: input the window was sent before
// it (text typed just before) is fetched with a round trip to the display server and handled
// first, at its higher priority, so that the page sees it before it is asked to save.
gboolean on_signal(gpointer data) {
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer impl) -> gboolean {
        request_quit(*static_cast<Builder::Impl*>(impl));
        return G_SOURCE_REMOVE;
      },
      data, nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void request_quit(Builder::Impl& impl) {
  if (impl.quit_stage != Builder::Impl::QuitStage::Running) return;
  impl.quit_stage = Builder::Impl::QuitStage::Saving;
  impl.quit_timers[0] = g_timeout_add(kQuitDeadlineMs, on_deadline, &impl);
  if (impl.view == nullptr) return wait_for_commands(impl);
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "keys", "d", static_cast<double>(impl.keys_to_page));
  webkit_web_view_call_async_javascript_function(impl.view, kBeforeQuit, -1,
                                                 g_variant_dict_end(&arguments), nullptr, nullptr,
                                                 nullptr, on_page_saved, &impl);
}

void install_quit_handlers(Builder::Impl& impl) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_signal, &impl);
}

void watch_window_close(Builder::Impl& impl, GtkWindow* window, WebKitWebView* view) {
  // Counts the key presses that reach the view (the capture phase sees them before WebKit does;
  // Quit's accelerator has taken its own key before).
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_view_key), &impl);
  gtk_widget_add_controller(GTK_WIDGET(view), keys);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &impl);

  g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), &impl);
  // window.close() from the page, or a WebDriver session closing its window.
  g_signal_connect_swapped(
      view, "close",
      G_CALLBACK(+[](gpointer data) { request_quit(*static_cast<Builder::Impl*>(data)); }), &impl);
}

}  // namespace plim::shell
