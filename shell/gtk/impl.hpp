// Internal state of the GTK 4 + WebKitGTK shell, shared by the files of shell/gtk/.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/gtk/heap_trim.hpp"

namespace plim::shell {

class NativeFileDialogs;

// The App handle given to the host's hooks.
class GtkAppHandle final : public App {
 public:
  explicit GtkAppHandle(Builder::Impl& impl) : impl_(impl) {}
  void emit(std::string_view event, const nlohmann::json& payload) override;
  std::expected<void, std::string> set_menu_bar(const MenuBar& menu) override;
  void quit() override;

 private:
  Builder::Impl& impl_;
};

struct Builder::Impl {
  explicit Impl(LaunchOptions launch);

  LaunchOptions options;
  GtkApplication* app = nullptr;  // owned
  const Config* config = nullptr;
  WebKitWebContext* context = nullptr;  // not owned (the default context)
  GtkWindow* window = nullptr;          // owned by GTK; null once destroyed
  WebKitWebView* view = nullptr;        // child of window; null once destroyed
  std::unique_ptr<NativeFileDialogs> dialogs;
  std::vector<std::unique_ptr<Extension>> extensions;
  CommandHandler command;
  SetupHook setup;
  MenuHandler menu_handler;
  std::function<void()> shutdown;
  GtkAppHandle handle{*this};
  GMenu* menubar = nullptr;  // the application's menu bar model, created at start-up
  MenuBar menu;              // what it shows
  std::optional<std::string> restart_program;
  HeapTrimmer heap_trimmer;              // watches the main window
  bool folder_settings_dropped = false;  // XDG_DATA_HOME or XDG_CACHE_HOME was not a folder
  std::string bridge_key;  // made per launch; known only to the bridge script in the top frame

  // Leaving (quit.cpp): the page saves, the open store commands are answered, then the loop ends.
  enum class QuitStage { Running, Saving, Answering, Done };
  QuitStage quit_stage = QuitStage::Running;
  std::array<guint, 2> quit_timers{};  // the deadline, the poll for open commands; 0: none
  // Store commands the page sent that have not been answered yet. Counted on the user-interface
  // thread; atomic because a reply may be dropped on another thread.
  std::atomic<std::size_t> open_commands{0};
  std::uint64_t keys_to_page = 0;  // key presses passed to the view since its document loaded
};

// The page origin and the address the window loads.
inline constexpr std::string_view kScheme = "plim";
inline constexpr std::string_view kPageOrigin = "plim://app";

// True when uri is on the page origin (plim://app/...).
bool is_page_uri(std::string_view uri);

// Registers the plim: scheme on the context, serving the embedded page files.
void register_page_scheme(WebKitWebContext* context, const Config& config);
// Adds the bridge user script and its script-message handler to the view's content manager.
void install_bridge(Builder::Impl& impl, WebKitUserContentManager* manager);
// Keeps the view on the page origin; opens http, https and mailto links in the default program.
void install_navigation_policy(WebKitWebView* view);
// Lets WebDriver sessions drive the main view (automation mode only).
void enable_automation(Builder::Impl& impl);
// Builds the GMenu menu bar and its actions from the model.
std::expected<void, std::string> apply_menu_bar(Builder::Impl& impl, const MenuBar& menu);
// Registers the standard actions (about, hide, hide-others, show-all, quit), Quit's Ctrl+Q and
// the (empty) application menu bar.
void add_standard_actions(Builder::Impl& impl);
// Starts leaving the application: asks the page to save what it holds (the event
// plim://before-quit), waits for the store commands still open, then ends the event loop; a
// deadline of a few seconds ends it regardless. Later calls while leaving do nothing.
void request_quit(Builder::Impl& impl);
// SIGTERM, SIGINT and SIGHUP leave through request_quit.
void install_quit_handlers(Builder::Impl& impl);
// Closing the window (or the view closing itself) leaves through request_quit; counts the key
// presses the view receives, which the page confirms before it saves.
void watch_window_close(Builder::Impl& impl, GtkWindow* window, WebKitWebView* view);
// Gives the new window its size: the one in the window's state file (made to fit the largest
// monitor), maximised when it was left so; else the configured size. Before it is shown.
void restore_window_size(const WindowConfig& config, GtkWindow* window);
// Writes the main window's un-maximised size and maximised state to the state file; nothing
// without a state file or a window. A failure is logged and otherwise ignored.
void remember_window_size(const Builder::Impl& impl);
// Runs JavaScript in the page's main world, ignoring its result. No-op without a view.
void run_page_script(Builder::Impl& impl, const std::string& script);
// Runs task on the user-interface thread after everything already queued there. Any thread.
void on_ui_thread(std::function<void()> task);

}  // namespace plim::shell
