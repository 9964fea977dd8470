// Internal state of the GTK 4 + WebKitGTK shell, shared by the files of shell/gtk/.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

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
  HeapTrimmer heap_trimmer;  // watches the main window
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
// Runs JavaScript in the page's main world, ignoring its result. No-op without a view.
void run_page_script(Builder::Impl& impl, const std::string& script);
// Runs task on the user-interface thread after everything already queued there. Any thread.
void on_ui_thread(std::function<void()> task);

}  // namespace plim::shell
