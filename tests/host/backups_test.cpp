// The window's backup commands on a real store: listing, restoring by bare name only.
#include "host/backups.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "backup/folder.hpp"
#include "host/dispatcher.hpp"
#include "temp_dir.hpp"

namespace plim::host {
namespace {

namespace fs = std::filesystem;

TEST(BackupCommands, ListAndRestoreByBareNameOnly) {
  testing::TempDir dir;
  const fs::path path = dir / "plim.db";
  auto state = std::make_shared<AppState>(
      AppState{std::make_shared<store::Db>(std::move(store::Db::open(path).value()))});
  ASSERT_TRUE(state->db->import_json(R"([{"title":"a"},{"title":"b"}])"));
  auto made = backup::make_backup(path, backup::backup_folder_for(path), 1'765'876'500'000);
  ASSERT_TRUE(made);
  ASSERT_TRUE(state->db->create());

  Backups backups(state, path);
  Services services = Services::of(state->db);
  services.backups = &backups;
  Dispatcher dispatcher(services);
  const auto call = [&](std::string_view name, const nlohmann::json& args) {
    std::optional<Answer> answer;
    EXPECT_TRUE(dispatcher.dispatch(name, args, [&](Answer a) { answer = std::move(a); }));
    return answer.value();
  };
  EXPECT_EQ(call("list_backups", {}).value(),
            R"([{"name":"plim-2025-12-16-091500.db","created_at":1765876500000,"notes":2}])");

  for (const char* name : {"../plim.db", "plim-2025-12-16-091500.db/../../plim.db", "",
                           "/etc/passwd", "plim-2025-12-16-091500.db-journal"}) {
    EXPECT_EQ(call("restore_backup", {{"name", name}}).error(),
              std::string("no backup named ") + name);
  }
  EXPECT_EQ(call("restore_backup", {}).error(), "command restore_backup missing required key name");
  EXPECT_EQ(state->db->list()->size(), 3u);

  EXPECT_EQ(call("restore_backup", {{"name", made->name}}).value(), "2");
  EXPECT_EQ(state->db->list()->size(), 2u);
  // Without backups (plim-cli), the commands are unknown.
  Dispatcher without(Services::of(state->db));
  EXPECT_FALSE(without.dispatch("list_backups", {}, [](Answer) { FAIL(); }));
}

}  // namespace
}  // namespace plim::host
