// The main window opens at the size and maximised state the user left it in.
#include <algorithm>
#include <optional>

#include "shell/gtk/impl.hpp"
#include "shell/window_state.hpp"

namespace plim::shell {
namespace {

// The largest width and height among the display's monitors, logical pixels; nothing when it
// reports none. Where the window will open is not known before it is shown, and a size that fits
// the largest monitor is what a window manager can place.
std::optional<std::pair<int, int>> largest_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GListModel* monitors = gdk_display_get_monitors(display);
  std::optional<std::pair<int, int>> largest;
  for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
    auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors, i));
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    g_object_unref(monitor);
    if (area.width <= 0 || area.height <= 0) continue;
    if (!largest) largest.emplace(0, 0);
    largest->first = std::max(largest->first, area.width);
    largest->second = std::max(largest->second, area.height);
  }
  return largest;
}

}  // namespace

void restore_window_size(const WindowConfig& config, GtkWindow* window) {
  std::optional<WindowState> state;
  if (!config.state_file.empty()) state = load_window_state(config.state_file);
  if (!state) {
    gtk_window_set_default_size(window, config.width, config.height);
    return;
  }
  if (const auto screen = largest_monitor())
    state = fit_to_screen(*state, screen->first, screen->second);
  gtk_window_set_default_size(window, state->width, state->height);
  if (state->maximized) gtk_window_maximize(window);
}

void remember_window_size(const Builder::Impl& impl) {
  if (impl.window == nullptr || impl.config == nullptr || impl.config->window.state_file.empty())
    return;
  // GTK keeps the default size at the size the user last gave the window while it was neither
  // maximised nor full-screen: the size it returns to when unmaximised.
  WindowState state;
  gtk_window_get_default_size(impl.window, &state.width, &state.height);
  state.maximized = gtk_window_is_maximized(impl.window);
  if (state.width <= 0 || state.height <= 0) return;
  if (auto saved = save_window_state(impl.config->window.state_file, state); !saved)
    g_printerr("[plim] the window's size was not remembered: %s\n", saved.error().c_str());
}

}  // namespace plim::shell
