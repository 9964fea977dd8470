// The application menu and its update trigger: the setup hook builds the menu bar, the
// menu-event handler turns "Check for Updates…" into the page event "plim://check-updates".
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace plim::host {

inline constexpr std::string_view kCheckUpdatesId = "check-updates";
inline constexpr std::string_view kCheckUpdatesEvent = "plim://check-updates";
inline constexpr std::string_view kRestoreBackupId = "restore-backup";
inline constexpr std::string_view kRestoreBackupEvent = "plim://restore-backup";

// One submenu "GRIVO Plim": About, -, Check for Updates…, Restore from Backup…, -, Services, -,
// Hide, Hide Others, Show All, -, Quit; the about panel gets the name and version only.
shell::MenuBar app_menu();

// Installs app_menu(); its failure is the shell's to report (fatal).
std::expected<void, std::string> setup_menu(shell::App& app);

// Emits "plim://check-updates" with a null payload for the id "check-updates" (exactly), and
// "plim://restore-backup" for "restore-backup" (the page then shows its restore dialog); does
// nothing for any other id.
void on_menu_event(shell::App& app, std::string_view id);

}  // namespace plim::host
