// The notice shown when the store falls back to memory, read from the start-up log.
#include "host/storage_notice.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace plim::host {
namespace {

TEST(MemoryStoreNotice, NamesTheFolderAndTheErrorOnlyAfterTheFallback) {
  const std::filesystem::path db = "/home/u/.local/share/com.grivo.plim/plim.db";
  struct Case {
    const char* name;
    std::string log;
    std::optional<std::string> notice;
  } cases[] = {
      {"clean start", "", std::nullopt},
      {"recovered onto disk",
       "[plim] failed to open database at /x/plim.db: file is not a database\n"
       "[plim] recreated fresh database (corrupt moved to /x/plim.db.bak)\n",
       std::nullopt},
      {"in memory",
       "[plim] failed to open database at /x/plim.db: unable to open database file\n"
       "[plim] recreate failed (cannot create /x (Not a directory)); falling back to in-memory "
       "database\n",
       "Notes are not being saved: the data folder /home/u/.local/share/com.grivo.plim cannot be "
       "used (cannot create /x (Not a directory)). Everything written now is lost when the "
       "program closes."},
      {"error not valid UTF-8",
       "[plim] recreate failed (bad \xff name); falling back to in-memory database\n",
       "Notes are not being saved: the data folder /home/u/.local/share/com.grivo.plim cannot be "
       "used (bad \xef\xbf\xbd name). Everything written now is lost when the program closes."},
      {"line cut short", "[plim] recreate failed (half", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(memory_store_notice(c.log, db), c.notice) << c.name;
}

TEST(MemoryStoreNotice, SaysWhichPartOfThePathIsInTheWay) {
  const auto root =
      std::filesystem::temp_directory_path() / ("plim-notice-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  { std::ofstream(root / "file") << "x"; }
  const std::string log =
      "[plim] recreate failed (unable to open database file); falling back "
      "to in-memory database\n";
  const auto notice = memory_store_notice(log, root / "file" / "com.grivo.plim" / "plim.db");
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("(" + (root / "file").string() + " is not a folder)"), std::string::npos)
      << *notice;
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace plim::host
