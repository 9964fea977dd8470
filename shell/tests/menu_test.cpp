// The application menu model and its update trigger.
#include "host/menu.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

namespace plim::host {
namespace {

using Kind = shell::MenuEntry::Kind;

// Records what the handler asks of the shell.
class RecordingApp final : public shell::App {
 public:
  // The view is copied into a string of its own, so the record outlives the caller's text. Repeats
  // stay in call order, which the activation test below counts on.
  void emit(std::string_view event, const nlohmann::json& payload) override {
    events.emplace_back(std::string(event), payload);
  }
  // Answers success, so setup_menu is tested on its good path; `installed` stays empty until this
  // is called, which tells a menu never set from an empty one.
  std::expected<void, std::string> set_menu_bar(const shell::MenuBar& menu) override {
    installed = menu;
    return {};
  }
  // Keeps no trace: the tests can tell that "quit" emits no event, not whether the handler called
  // this.
  void quit() override {}

  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::optional<shell::MenuBar> installed;
};

TEST(AppMenu, OneSubmenuWithTwelveEntriesInOrder) {
  const shell::MenuBar bar = app_menu(MenuStyle::macos);
  // Asserted, not expected: the lines below index menus[0], so the test must stop here when there
  // is no menu.
  ASSERT_EQ(bar.menus.size(), 1u);
  EXPECT_EQ(bar.menus[0].title, "GRIVO Plim");
  const std::vector<Kind> expected = {Kind::About,     Kind::Separator, Kind::Item,
                                      Kind::Item,      Kind::Separator, Kind::Services,
                                      Kind::Separator, Kind::Hide,      Kind::HideOthers,
                                      Kind::ShowAll,   Kind::Separator, Kind::Quit};
  // Comparing the kinds as one list checks number and order together, and a failure shows the
  // whole sequence.
  std::vector<Kind> kinds;
  for (const auto& e : bar.menus[0].entries) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, expected);

  // Positions 2 and 3 are the two Items of the list above, after About (0) and the first separator
  // (1). An entry added before them shifts both indices.
  const shell::MenuEntry& update = bar.menus[0].entries[2];
  EXPECT_EQ(update.id, "check-updates");
  EXPECT_EQ(update.label, "Check for Updates\u2026");
  EXPECT_TRUE(update.enabled);
  const shell::MenuEntry& restore = bar.menus[0].entries[3];
  EXPECT_EQ(restore.id, "restore-backup");
  EXPECT_EQ(restore.label, "Restore from Backup\u2026");
  EXPECT_TRUE(restore.enabled);
  EXPECT_EQ(bar.about.name, "GRIVO Plim");
  EXPECT_EQ(bar.about.version, PLIM_PROJECT_VERSION);
}

TEST(AppMenu, SetupInstallsTheMenu) {
  RecordingApp app;
  ASSERT_TRUE(setup_menu(app, MenuStyle::macos).has_value());
  ASSERT_TRUE(app.installed.has_value());
  // The same twelve entries as the macOS list above: what reaches the shell is the full menu.
  EXPECT_EQ(app.installed->menus[0].entries.size(), 12u);
}

// GNOME's primary menu: the two actions, then the help items with About last in its group, then
// Quit; nothing that does nothing on this desktop.
TEST(AppMenu, GnomeMenuHoldsOnlyWhatWorksThere) {
  const shell::MenuBar bar = app_menu(MenuStyle::gnome);
  ASSERT_EQ(bar.menus.size(), 1u);
  EXPECT_EQ(bar.menus[0].title, "GRIVO Plim");
  // Services, Hide, HideOthers and ShowAll of the macOS list must be absent. Position 2 is a
  // separator, so the ids below are read at 0, 1 and 3.
  const std::vector<Kind> expected = {Kind::Item,  Kind::Item,      Kind::Separator, Kind::Item,
                                      Kind::About, Kind::Separator, Kind::Quit};
  std::vector<Kind> kinds;
  for (const auto& e : bar.menus[0].entries) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, expected);
  EXPECT_EQ(bar.menus[0].entries[0].id, "check-updates");
  EXPECT_EQ(bar.menus[0].entries[1].id, "restore-backup");
  EXPECT_EQ(bar.menus[0].entries[3].id, "keyboard-shortcuts");

  EXPECT_EQ(bar.about.name, "GRIVO Plim");
  EXPECT_EQ(bar.about.version, PLIM_PROJECT_VERSION);
  // Only the form is checked here, so the website, licence and credits can be reworded without
  // touching the test.
  EXPECT_TRUE(bar.about.website.starts_with("https://")) << bar.about.website;
  EXPECT_FALSE(bar.about.licence.empty());
  EXPECT_FALSE(bar.about.credits.empty());
}

// Eleven ids go in and four events come out. "check-updates" given twice must emit twice, while
// another case, a trailing space, the empty id and the ids "about", "quit" and "hide" emit
// nothing.
TEST(AppMenu, OnlyTheExactItemIdsEmitOneNullEventPerActivation) {
  RecordingApp app;
  for (const char* id :
       {"check-updates", "check-updates", "Check-updates", "check-updates ", "restore-backup",
        "restore-backup ", "keyboard-shortcuts", "about", "quit", "hide", ""}) {
    on_menu_event(app, id);
  }
  const std::vector<std::string> expected = {"plim://check-updates", "plim://check-updates",
                                             "plim://restore-backup", "plim://keyboard-shortcuts"};
  std::vector<std::string> names;
  for (const auto& [name, payload] : app.events) {
    names.push_back(name);
    // The event's name carries the whole message; the payload must be JSON null, not an empty
    // object or string.
    EXPECT_TRUE(payload.is_null());
  }
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace plim::host
