// The platform-neutral application shell the host builds and runs: one window showing the
// embedded page, the host bridge, menus, events and the event loop. shell/gtk/ implements it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/extension.hpp"
#include "shell/file_dialogs.hpp"

namespace plim::shell {

struct Identity {
  std::string name;        // "GRIVO Plim": application and about panel
  std::string version;     // "1.2.1"
  std::string identifier;  // "com.grivo.plim": application id, icon name
};

struct WindowConfig {
  std::string label;  // "main"
  std::string page;   // "index.html", loaded from the page origin
  std::string title;
  int width = 0, height = 0;          // size at start, logical pixels
  int min_width = 0, min_height = 0;  // no maximum
  bool resizable = true;
  // Where the size and maximised state the user left the window in are kept between launches;
  // they replace width and height when the file holds them. Empty: nothing is remembered.
  std::filesystem::path state_file;
};

// An extension operation the page may call; every other one is refused.
struct Permission {
  std::string extension;  // "updater"
  std::string operation;  // "check"
};

struct Config {
  Identity identity;
  WindowConfig window;
  std::string content_security_policy;  // sent with every page file
  std::string user_agent_product;       // appended to the user agent as "<product>/<version>"
  std::vector<Permission> permissions;
  // A lasting notice the page shows (window.plimHostMetadata.notice), such as notes not being
  // saved; empty: none.
  std::string notice;
};

// The menu model a setup hook hands to App::set_menu_bar. Standard kinds are provided by the
// shell (their texts and actions are the platform's); only Item carries an id and a label.
struct MenuEntry {
  enum class Kind { Item, Separator, About, Services, Hide, HideOthers, ShowAll, Quit };
  Kind kind = Kind::Item;
  std::string id;     // Item only: passed to the menu-event handler
  std::string label;  // Item only
  bool enabled = true;
};
struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
};
// What the about panel shows; an empty field is left to the platform's default.
struct AboutInfo {
  std::string name;
  std::string version;
  std::string website;               // https address
  std::string licence;               // SPDX identifier, e.g. "GPL-3.0-or-later"
  std::string copyright;             // one line
  std::vector<std::string> credits;  // "Name <address>" or "Name", one person a line
};
struct MenuBar {
  std::vector<Submenu> menus;
  AboutInfo about;
};

// The running application as the host's hooks see it. Used on the user-interface thread only.
class App {
 public:
  virtual ~App() = default;
  // Sends an event to every listener the page registered with plimHost.event.listen; lost when
  // none is registered yet.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Replaces the application-wide menu bar. The error text says what could not be built.
  virtual std::expected<void, std::string> set_menu_bar(const MenuBar& menu) = 0;
  virtual void quit() = 0;
};

// Reply of a command: the answer as JSON text (valid UTF-8), or the error's text, which becomes
// the page's rejection value.
using CommandAnswer = std::expected<std::string, std::string>;
using CommandReply = std::function<void(CommandAnswer)>;
// Called on the user-interface thread for every command the page sends (args is a JSON object);
// must call reply exactly once, now or later, on the user-interface thread.
using CommandHandler =
    std::function<void(std::string_view name, const nlohmann::json& args, CommandReply reply)>;
using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using MenuHandler = std::function<void(App&, std::string_view id)>;

struct LaunchOptions {
  std::string identifier;              // application id
  std::vector<std::string> arguments;  // the program's arguments, argv[0] first
  bool automation = false;             // allow WebDriver sessions; always a non-unique instance
  // Started by the session bus (the D-Bus service file): register the application's name and
  // open the window only when the bus asks to activate it.
  bool service = false;
};

// Collects what the host registers, then runs the application. One per process, created and
// used on the main thread.
class Builder {
 public:
  explicit Builder(LaunchOptions options);
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // When another instance of this application already runs (for this user), asks it to raise its
  // window and answers true: the caller then exits without opening anything. Also true for a
  // service (LaunchOptions::service) whose name another process already holds.
  bool forward_to_running_instance();

  // The native open/save panels, modal to the main window. Owned by the builder; valid for the
  // life of the process.
  FileDialogs& file_dialogs();
  void add_extension(std::unique_ptr<Extension> extension);
  void on_command(CommandHandler handler);
  void on_setup(SetupHook hook);
  void on_menu_event(MenuHandler handler);

  // Called on the main thread once the event loop has ended, before run() returns or restarts
  // the program: the place to finish work still queued (a write the page sent just before
  // quitting). Tasks posted with post_to_ui() after this point never run.
  void on_shutdown(std::function<void()> hook);

  // Runs task on the user-interface thread after everything already waiting there (answers,
  // events, earlier tasks), in the order of the calls. Any thread.
  void post_to_ui(std::function<void()> task);

  // The running application, as the setup hook and the menu handler see it. Valid for the
  // builder's life; used on the user-interface thread.
  App& app();

  // Creates the window from config, loads the page, calls the setup hook once the window exists
  // and runs the event loop until the application quits. Returns the exit status. A failing
  // setup hook ends the program with a fatal message.
  int run(const Config& config);

  // Quits the application; once its event loop has ended, run() replaces this process with
  // `program` started with the same arguments (after an installed update). Any thread.
  void restart(std::string program);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace plim::shell
