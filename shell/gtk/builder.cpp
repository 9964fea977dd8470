// The GTK application: instance uniqueness, the main window with its web view, the event loop.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "base/identity.hpp"
#include "shell/gtk/drawing_setup.hpp"
#include "shell/gtk/file_dialogs.hpp"
#include "shell/gtk/impl.hpp"
#include "shell/gtk/scan_line_overlay.hpp"
#include "shell/gtk/spell_checking.hpp"
#include "shell/gtk/startup_trace.hpp"

#ifdef PLIM_WINDOW_ICON
extern "C" void plim_icons_register_resource(void);
#endif

namespace plim::shell {
namespace {

// Uniqueness needs a reachable session bus; without one (tests under Xvfb) every launch runs on
// its own, as does every automation session.
bool session_bus_reachable() {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  g_object_unref(bus);
  return true;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto& impl = *static_cast<Builder::Impl*>(data);
  impl.window = nullptr;
  impl.view = nullptr;
}

// The scan line keeps its rhythm from the moment the page is first shown.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer overlay) {
  if (event == WEBKIT_LOAD_FINISHED) scan_line_overlay_start(GTK_WIDGET(overlay));
}

bool usable_folder(const char* folder) {
  return g_mkdir_with_parents(folder, 0700) == 0 && access(folder, W_OK | X_OK) == 0;
}

// WebKit's sandbox binds folders below the user's data and cache folders and aborts the window
// when one of those names something other than a folder (XDG_DATA_HOME naming a file). Such a
// setting is dropped for the rest of this process (GLib then uses the default under the home
// folder); called before GLib first reads it. Answers whether one was dropped.
bool drop_unusable_folder_settings() {
  bool dropped = false;
  for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const char* value = g_getenv(variable);
    if (value == nullptr || *value == '\0' || usable_folder(value)) continue;
    g_unsetenv(variable);
    dropped = true;
  }
  return dropped;
}

// WebKit keeps the page's storage and its caches under the user's data and cache folders. When
// those could not be used as set, or cannot be made or written now (a read-only home), the view
// gets an ephemeral session that keeps all of it in memory instead of failing to start.
bool website_data_in_memory(const Builder::Impl& impl) {
  return impl.folder_settings_dropped || !usable_folder(g_get_user_data_dir()) ||
         !usable_folder(g_get_user_cache_dir());
}

void create_window(Builder::Impl& impl) {
  const Config& config = *impl.config;
  const WindowConfig& wc = config.window;
  const WebProcessEnvironment web_process_environment;

  impl.context = default_web_context();
  // One local page and no browsing: no back-forward page cache, small memory caches.
  webkit_web_context_set_cache_model(impl.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(impl.context, config);
  if (impl.options.automation) enable_automation(impl);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  install_bridge(impl, manager);
  hide_page_scan_line(manager);

  WebKitSettings* settings = webkit_settings_new();
  // A page of text needs no GPU; compositing off roughly halves start time and memory.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_user_agent_with_application_details(
      settings, config.user_agent_product.c_str(), config.identity.version.c_str());
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  WebKitNetworkSession* session =
      website_data_in_memory(impl) ? webkit_network_session_new_ephemeral() : nullptr;
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context,
                                            "user-content-manager", manager, "settings", settings,
                                            "is-controlled-by-automation", impl.options.automation,
                                            "network-session", session, nullptr));
  g_object_unref(manager);
  g_object_unref(settings);
  if (session != nullptr) g_object_unref(session);
  install_navigation_policy(view);

  GtkWidget* window = gtk_application_window_new(impl.app);
  gtk_window_set_title(GTK_WINDOW(window), wc.title.c_str());
  restore_window_size(wc, GTK_WINDOW(window));
  gtk_widget_set_size_request(window, wc.min_width, wc.min_height);
  gtk_window_set_resizable(GTK_WINDOW(window), wc.resizable);
  gtk_window_set_icon_name(GTK_WINDOW(window), config.identity.identifier.c_str());
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
  GtkWidget* overlay = scan_line_overlay_new(GTK_WIDGET(view));
  gtk_window_set_child(GTK_WINDOW(window), overlay);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), overlay);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &impl);
  impl.heap_trimmer.watch(window);
  enable_spell_checking_on_first_use(GTK_WINDOW(window), impl.context);
  watch_window_close(impl, GTK_WINDOW(window), view);

  impl.window = GTK_WINDOW(window);
  impl.view = view;
  const std::string address = std::string(kPageOrigin) + "/" + wc.page;
  trace_startup("page load");
  webkit_web_view_load_uri(view, address.c_str());
  gtk_window_present(GTK_WINDOW(window));
}

void on_activate(GApplication*, gpointer data) {
  auto& impl = *static_cast<Builder::Impl*>(data);
  if (impl.window != nullptr) {  // a second launch asked the running instance to show itself
    gtk_window_present(impl.window);
    return;
  }
  if (impl.view != nullptr) return;
  create_window(impl);
  if (impl.setup) {
    if (auto done = impl.setup(impl.handle); !done) {
      g_printerr("fatal: application setup failed: %s\n", done.error().c_str());
      std::exit(EXIT_FAILURE);
    }
  }
}

void on_startup(GApplication*, gpointer data) {
  auto& impl = *static_cast<Builder::Impl*>(data);
  // The window icon comes from the resource bundle compiled into the executable.
#ifdef PLIM_WINDOW_ICON
  plim_icons_register_resource();
#endif
  gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(gdk_display_get_default()),
                                   (std::string(base::kResourcePath) + "/icons").c_str());
  gtk_window_set_default_icon_name(impl.options.identifier.c_str());
  add_standard_actions(impl);
  install_quit_handlers(impl);
}

}  // namespace

Builder::Impl::Impl(LaunchOptions launch) : options(std::move(launch)) {
  set_drawing_environment();
  const bool unique = !options.automation && session_bus_reachable();
  const GApplicationFlags flags = !unique           ? G_APPLICATION_NON_UNIQUE
                                  : options.service ? G_APPLICATION_IS_SERVICE
                                                    : G_APPLICATION_DEFAULT_FLAGS;
  app = gtk_application_new(options.identifier.c_str(), flags);
}

Builder::Builder(LaunchOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->dialogs =
      std::make_unique<NativeFileDialogs>([impl = impl_.get()] { return impl->window; });
  g_signal_connect(impl_->app, "startup", G_CALLBACK(on_startup), impl_.get());
  g_signal_connect(impl_->app, "activate", G_CALLBACK(on_activate), impl_.get());
}

Builder::~Builder() {
  if (impl_->app != nullptr) g_object_unref(impl_->app);
}

bool Builder::forward_to_running_instance() {
  GApplication* app = G_APPLICATION(impl_->app);
  if (g_application_get_flags(app) & G_APPLICATION_NON_UNIQUE) return false;
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    g_clear_error(&error);
    // A service started by the bus while another process holds the name: that one answers.
    if (g_application_get_flags(app) & G_APPLICATION_IS_SERVICE) return true;
    // The bus refused the name: run on our own rather than not at all.
    g_object_unref(impl_->app);
    impl_->app = gtk_application_new(impl_->options.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(impl_->app, "startup", G_CALLBACK(on_startup), impl_.get());
    g_signal_connect(impl_->app, "activate", G_CALLBACK(on_activate), impl_.get());
    return false;
  }
  if (!g_application_get_is_remote(app)) return false;
  g_application_activate(app);
  return true;
}

FileDialogs& Builder::file_dialogs() { return *impl_->dialogs; }

void Builder::add_extension(std::unique_ptr<Extension> extension) {
  impl_->extensions.push_back(std::move(extension));
}
void Builder::on_command(CommandHandler handler) { impl_->command = std::move(handler); }
void Builder::on_setup(SetupHook hook) { impl_->setup = std::move(hook); }
void Builder::on_menu_event(MenuHandler handler) { impl_->menu_handler = std::move(handler); }
void Builder::on_shutdown(std::function<void()> hook) { impl_->shutdown = std::move(hook); }
void Builder::post_to_ui(std::function<void()> task) { on_ui_thread(std::move(task)); }
App& Builder::app() { return impl_->handle; }

int Builder::run(const Config& config) {
  impl_->config = &config;
  impl_->folder_settings_dropped = drop_unusable_folder_settings();
  // GApplication sees no arguments: the program's own flags are parsed by the host.
  const int status = g_application_run(G_APPLICATION(impl_->app), 0, nullptr);
  if (impl_->shutdown) impl_->shutdown();
  if (impl_->restart_program) {
    std::vector<char*> argv;
    std::string program = *impl_->restart_program;
    argv.push_back(program.data());
    // The new program opens its window at once: nothing would ask a restarted service to.
    for (std::size_t i = 1; i < impl_->options.arguments.size(); ++i) {
      if (impl_->options.arguments[i] == "--gapplication-service") continue;
      argv.push_back(impl_->options.arguments[i].data());
    }
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    g_printerr("fatal: could not start %s\n", program.c_str());
    return EXIT_FAILURE;
  }
  return status;
}

void Builder::restart(std::string program) {
  struct Job {
    Impl* impl;
    std::string program;
  };
  // Queued behind everything already waiting for the user-interface thread, so the answer that
  // reported the install reaches the page before the loop ends.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* job = static_cast<Job*>(p);
        job->impl->restart_program = std::move(job->program);
        request_quit(*job->impl);
        return G_SOURCE_REMOVE;
      },
      new Job{impl_.get(), std::move(program)}, [](gpointer p) { delete static_cast<Job*>(p); });
}

void GtkAppHandle::emit(std::string_view event, const nlohmann::json& payload) {
  const std::string script =
      "window.plimHostInternals && window.plimHostInternals.emit(" +
      nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ", " +
      payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
  run_page_script(impl_, script);
}

std::expected<void, std::string> GtkAppHandle::set_menu_bar(const MenuBar& menu) {
  return apply_menu_bar(impl_, menu);
}

void GtkAppHandle::quit() { request_quit(impl_); }

// Idle sources of one priority run in the order they were added: answers, progress and tasks
// keep the order in which they were sent, whatever thread sent them.
void on_ui_thread(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void run_page_script(Builder::Impl& impl, const std::string& script) {
  if (impl.view == nullptr) return;
  webkit_web_view_evaluate_javascript(impl.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace plim::shell
