// The window's backup commands on a real store: listing, restoring by bare name only.
#include "host/backups.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "backup/folder.hpp"
#include "host/dispatcher.hpp"
#include "temp_dir.hpp"

namespace plim::host {
namespace {

namespace fs = std::filesystem;

// Two notes are backed up and a third is added afterwards, so the store (3 notes) and its backup
// (2) can be told apart. Refused names must leave 3, and the one accepted name must bring back 2.
TEST(BackupCommands, ListAndRestoreByBareNameOnly) {
  testing::TempDir dir;
  const fs::path path = dir / "plim.db";
  auto state = std::make_shared<AppState>(
      AppState{std::make_shared<store::Db>(std::move(store::Db::open(path).value()))});
  ASSERT_TRUE(state->db->import_json(R"([{"title":"a"},{"title":"b"}])"));
  // The time is fixed so that the file name can be predicted: 1765876500000 ms is 2025-12-16
  // 09:15:00 UTC, which gives plim-2025-12-16-091500.db.
  auto made = backup::make_backup(path, backup::backup_folder_for(path), 1'765'876'500'000);
  ASSERT_TRUE(made);
  ASSERT_TRUE(state->db->create());

  Backups backups(state, path);
  Services services = Services::of(state->db);
  services.backups = &backups;
  Dispatcher dispatcher(services);
  const auto call = [&](std::string_view name, const nlohmann::json& args) {
    // The helper counts on the reply coming while dispatch runs. If none came, value() throws and
    // the test fails there instead of comparing a made-up answer.
    std::optional<Answer> answer;
    EXPECT_TRUE(dispatcher.dispatch(name, args, [&](Answer a) { answer = std::move(a); }));
    return answer.value();
  };
  EXPECT_EQ(call("list_backups", {}).value(),
            R"([{"name":"plim-2025-12-16-091500.db","created_at":1765876500000,"notes":2}])");

  // Some of these climb out of the backup folder or name an absolute path; the second even starts
  // with a real backup's name. The last is a bare name, but not one that the listing gives. Each
  // must get the same error, with the name repeated as received.
  for (const char* name : {"../plim.db", "plim-2025-12-16-091500.db/../../plim.db", "",
                           "/etc/passwd", "plim-2025-12-16-091500.db-journal"}) {
    EXPECT_EQ(call("restore_backup", {{"name", name}}).error(),
              std::string("no backup named ") + name);
  }
  EXPECT_EQ(call("restore_backup", {}).error(), "command restore_backup missing required key name");
  // Still the two imported notes and the one created later, so no refused call restored anything.
  EXPECT_EQ(state->db->list()->size(), 3u);

  // The answer is JSON text, here the bare number of notes restored. The list is then read through
  // the same state, so the restored contents must be visible there without building a new one.
  EXPECT_EQ(call("restore_backup", {{"name", made->name}}).value(), "2");
  EXPECT_EQ(state->db->list()->size(), 2u);
  // Without backups (plim-cli), the commands are unknown.
  Dispatcher without(Services::of(state->db));
  // A command that is not handled must not use its callback either, so a reply here is a failure.
  EXPECT_FALSE(without.dispatch("list_backups", {}, [](Answer) { FAIL(); }));
}

// Answers every panel with one location.
class FolderPanel : public FileDialogs {
 public:
  explicit FolderPanel(std::string location) : location_(std::move(location)) {}
  // Each panel calls done before it returns, so a command that asks for a location can answer
  // while dispatch is still running.
  void save(const Filter&, const std::string&, Choice done) override { done(location_); }
  void open(const Filter&, Choice done) override { done(location_); }
  void choose_folder(Choice done) override { done(location_); }

 private:
  std::string location_;
};

// The window's imports take a backup first: it holds the notes as they were before the import.
TEST(BackupCommands, AnImportLeavesABackupOfTheNotesBeforeIt) {
  testing::TempDir dir;
  testing::write_bytes(dir / "in.json", R"([{"title":"from file"}])");
  std::filesystem::create_directory(dir / "folder");
  // The id in the front matter is that of a note put in the store below, so this import edits that
  // note instead of adding one.
  testing::write_bytes(dir / "folder" / "a.md", "---\nid: first\n---\nedited by the folder");
  const struct {
    const char* command;
    nlohmann::json args;
    // Left empty for the command that takes its notes from its arguments; the others get it from
    // the panel.
    std::filesystem::path chosen;
  } cases[] = {
      {"import_notes_json", {{"payload", R"([{"title":"from json"}])"}}, {}},
      {"import_notes_from_file", nlohmann::json::object(), dir / "in.json"},
      {"import_notes_from_folder", nlohmann::json::object(), dir / "folder"},
  };
  for (const auto& c : cases) {
    // A folder of its own per case: the backups go to a folder next to the store file.
    const fs::path home = dir / c.command;
    fs::create_directory(home);
    const fs::path path = home / "notes.db";
    auto state = std::make_shared<AppState>(
        AppState{std::make_shared<store::Db>(std::move(store::Db::open(path).value()))});
    // The notes go in through the store itself, not through a command, so this import makes no
    // backup and the count of one below belongs to the command under test.
    ASSERT_TRUE(state->db->import_json(R"([{"id":"first","title":"before"},{"title":"b"}])"));
    Backups backups(state, path);
    FolderPanel panel(c.chosen.string());
    Services services = Services::of(state->db);
    services.backups = &backups;
    services.dialogs = &panel;
    Dispatcher dispatcher(services);
    std::optional<Answer> answer;
    ASSERT_TRUE(dispatcher.dispatch(c.command, c.args, [&](Answer a) { answer = std::move(a); }));
    // Two checks in one: a reply came before dispatch returned, and it holds a value, not an
    // error.
    ASSERT_TRUE(answer && *answer) << c.command;
    // Two notes to begin with. The JSON imports add one, giving 3; the folder import edits the
    // note "first", so the count stays 2.
    ASSERT_EQ(state->db->list()->size(), c.chosen.filename() == "folder" ? 2u : 3u) << c.command;

    const auto made = backup::list_backups(backup::backup_folder_for(path));
    ASSERT_EQ(made.size(), 1u) << c.command;
    // Opened from a copy, so that the backup itself stays as it was made.
    const fs::path copy = dir / (std::string(c.command) + "-backup.db");
    fs::copy_file(made[0].path, copy);
    auto old = store::Db::open(copy);
    ASSERT_TRUE(old) << old.error().message;
    std::vector<std::string> titles;
    const auto listed = old->list();
    ASSERT_TRUE(listed) << listed.error().message;
    for (const store::Note& n : *listed) titles.push_back(n.title);
    std::ranges::sort(titles);
    // Sorted above because the order of the list is not the point here. In the folder case
    // "before" is the telling title: a backup taken after the import would hold the edited note.
    EXPECT_EQ(titles, (std::vector<std::string>{"b", "before"})) << c.command;
  }
}

}  // namespace
}  // namespace plim::host
