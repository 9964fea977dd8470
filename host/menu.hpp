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
inline constexpr std::string_view kShortcutsId = "keyboard-shortcuts";
inline constexpr std::string_view kShortcutsEvent = "plim://keyboard-shortcuts";

// Which desktop's conventions the menu follows.
enum class MenuStyle {
  // One submenu "GRIVO Plim": About, -, Check for Updates…, Restore from Backup…, -, Services, -,
  // Hide, Hide Others, Show All, -, Quit; the about panel gets the name and version only.
  macos,
  // GNOME's primary menu, holding only what works there: Check for Updates…, Restore from
  // Backup…, -, Keyboard Shortcuts, About GRIVO Plim, -, Quit; the about panel also gives the
  // web site, the licence and the credits.
  gnome,
};
#ifdef __APPLE__
inline constexpr MenuStyle kPlatformMenuStyle = MenuStyle::macos;
#else
inline constexpr MenuStyle kPlatformMenuStyle = MenuStyle::gnome;
#endif

shell::MenuBar app_menu(MenuStyle style = kPlatformMenuStyle);

// Installs app_menu(style); its failure is the shell's to report (fatal).
std::expected<void, std::string> setup_menu(shell::App& app, MenuStyle style = kPlatformMenuStyle);

// Emits "plim://check-updates" with a null payload for the id "check-updates" (exactly), and
// "plim://restore-backup" for "restore-backup" (the page then shows its restore dialog) and
// "plim://keyboard-shortcuts" for "keyboard-shortcuts" (the page shows its own list of shortcuts,
// the one place they are written); does nothing for any other id.
void on_menu_event(shell::App& app, std::string_view id);

}  // namespace plim::host
