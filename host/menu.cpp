// The application menu model and its event handler.
#include "host/menu.hpp"

#include "host/config.hpp"

namespace plim::host {

shell::MenuBar app_menu() {
  using Kind = shell::MenuEntry::Kind;
  const auto standard = [](Kind kind) {
    shell::MenuEntry entry;
    entry.kind = kind;
    return entry;
  };
  shell::Submenu menu{
      .title = kProductName,
      .entries = {standard(Kind::About), standard(Kind::Separator),
                  shell::MenuEntry{.kind = Kind::Item,
                                   .id = std::string(kCheckUpdatesId),
                                   .label = "Check for Updates\u2026",
                                   .enabled = true},
                  shell::MenuEntry{.kind = Kind::Item,
                                   .id = std::string(kRestoreBackupId),
                                   .label = "Restore from Backup\u2026",
                                   .enabled = true},
                  standard(Kind::Separator), standard(Kind::Services), standard(Kind::Separator),
                  standard(Kind::Hide), standard(Kind::HideOthers), standard(Kind::ShowAll),
                  standard(Kind::Separator), standard(Kind::Quit)}};
  return shell::MenuBar{.menus = {std::move(menu)}, .about = {kProductName, kVersion}};
}

std::expected<void, std::string> setup_menu(shell::App& app) {
  return app.set_menu_bar(app_menu());
}

void on_menu_event(shell::App& app, std::string_view id) {
  if (id == kCheckUpdatesId) app.emit(kCheckUpdatesEvent, nullptr);
  if (id == kRestoreBackupId) app.emit(kRestoreBackupEvent, nullptr);
}

}  // namespace plim::host
