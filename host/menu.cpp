// The application menu model and its event handler.
#include "host/menu.hpp"

#include "host/config.hpp"

namespace plim::host {
namespace {

using Kind = shell::MenuEntry::Kind;

// Sets nothing but the kind; the other fields keep MenuEntry's defaults, unlike the items below,
// which carry an id and a label of their own.
shell::MenuEntry standard(Kind kind) {
  shell::MenuEntry entry;
  entry.kind = kind;
  return entry;
}

// The id is the link to on_menu_event, which compares it with the same constant. A new item needs
// its id, its event and a branch there, or choosing it does nothing.
shell::MenuEntry check_updates() {
  return {.kind = Kind::Item,
          .id = std::string(kCheckUpdatesId),
          .label = "Check for Updates\u2026",
          .enabled = true};
}

shell::MenuEntry restore_backup() {
  return {.kind = Kind::Item,
          .id = std::string(kRestoreBackupId),
          .label = "Restore from Backup\u2026",
          .enabled = true};
}

shell::MenuEntry keyboard_shortcuts() {
  return {.kind = Kind::Item,
          .id = std::string(kShortcutsId),
          .label = "Keyboard Shortcuts",
          .enabled = true};
}

shell::Submenu macos_menu() {
  return {.title = kProductName,
          .entries = {standard(Kind::About), standard(Kind::Separator), check_updates(),
                      restore_backup(), standard(Kind::Separator), standard(Kind::Services),
                      standard(Kind::Separator), standard(Kind::Hide), standard(Kind::HideOthers),
                      standard(Kind::ShowAll), standard(Kind::Separator), standard(Kind::Quit)}};
}

shell::Submenu gnome_menu() {
  return {.title = kProductName,
          .entries = {check_updates(), restore_backup(), standard(Kind::Separator),
                      keyboard_shortcuts(), standard(Kind::About), standard(Kind::Separator),
                      standard(Kind::Quit)}};
}

}  // namespace

shell::MenuBar app_menu(MenuStyle style) {
  shell::MenuBar bar;
  bar.about.name = kProductName;
  bar.about.version = kVersion;
  if (style == MenuStyle::macos) {
    bar.menus = {macos_menu()};
    return bar;
  }
  bar.menus = {gnome_menu()};
  bar.about.website = base::kWebsite;
  bar.about.licence = base::kLicence;
  bar.about.copyright = std::string("\u00a9 ") + base::kDeveloperName;
  bar.about.credits = {base::kDeveloperName};
  return bar;
}

// The bar is built afresh from the style and handed over; the shell's error text is passed back
// unchanged.
std::expected<void, std::string> setup_menu(shell::App& app, MenuStyle style) {
  return app.set_menu_bar(app_menu(style));
}

// The three ids differ, so at most one event is emitted per call, and an unknown id falls through
// all the tests. The null payload means the event's name alone tells the page what to do.
void on_menu_event(shell::App& app, std::string_view id) {
  if (id == kCheckUpdatesId) app.emit(kCheckUpdatesEvent, nullptr);
  if (id == kRestoreBackupId) app.emit(kRestoreBackupEvent, nullptr);
  if (id == kShortcutsId) app.emit(kShortcutsEvent, nullptr);
}

}  // namespace plim::host
