// Switching WebKit's spell checker on at the window's first key, button or touch press.
#include "shell/gtk/spell_checking.hpp"

#include <string>
#include <vector>

#include "shell/spelling.hpp"

namespace plim::shell {
namespace {

// Delays loading spell-checking dictionaries until the window is first used. A controller on the
// window passes each event to on_event, which ignores all but presses. The first press turns the
// locale's names into a list of languages, enables the checker in the context, and retires the
// controller in two steps: its handler at once, the controller itself from an idle callback.
void enable_spell_checking(WebKitWebContext* context) {
  std::vector<std::string> locale_names;
  for (const char* const* name = g_get_language_names(); *name != nullptr; ++name)
    locale_names.emplace_back(*name);
  const auto languages = spelling_languages(locale_names, hunspell_dictionary_installed);
  // Borrows the strings in languages, which must outlive the call below.
  std::vector<const char*> language_list;
  for (const auto& language : languages) language_list.push_back(language.c_str());
  language_list.push_back(nullptr);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  webkit_web_context_set_spell_checking_languages(context, language_list.data());
}

bool first_use(GdkEvent* event) {
  switch (gdk_event_get_event_type(event)) {
    case GDK_KEY_PRESS:
    case GDK_BUTTON_PRESS:
    case GDK_TOUCH_BEGIN:
      return true;
    default:
      return false;
  }
}

gboolean on_event(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer context) {
  if (!first_use(event)) return GDK_EVENT_PROPAGATE;
  enable_spell_checking(WEBKIT_WEB_CONTEXT(context));
  // A controller may not leave its widget while it handles an event: it goes once this one has
  // been handled.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer held) -> gboolean {
        auto* done = GTK_EVENT_CONTROLLER(held);
        // The widget is null if the controller has already left its window.
        if (GtkWidget* widget = gtk_event_controller_get_widget(done))
          gtk_widget_remove_controller(widget, done);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(controller), g_object_unref);
  // Disconnected now, so that a second press arriving before the idle callback does not enable the
  // checker again.
  g_signal_handlers_disconnect_by_func(controller, reinterpret_cast<gpointer>(on_event), context);
  // The press still travels on to the page.
  return GDK_EVENT_PROPAGATE;
}

}  // namespace

void enable_spell_checking_on_first_use(GtkWindow* window, WebKitWebContext* context) {
  GtkEventController* watch = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(watch, GTK_PHASE_CAPTURE);
  gtk_event_controller_set_static_name(watch, "plim spell checking on first use");
  g_signal_connect(watch, "event", G_CALLBACK(on_event), context);
  gtk_widget_add_controller(GTK_WIDGET(window), watch);  // takes the controller
}

}  // namespace plim::shell
