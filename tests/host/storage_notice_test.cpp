// The notice shown when the store falls back to memory.
#include "host/storage_notice.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace plim::host {
namespace {

// Checks the text that tells the user notes are kept only in memory: there is none without a
// fallback reason, and otherwise it names the folder holding the database file and the error, with
// invalid UTF-8 replaced.
TEST(MemoryStoreNotice, NamesTheFolderAndTheErrorOnlyAfterTheFallback) {
  const std::filesystem::path db = "/home/u/.local/share/com.grivo.plim/plim.db";
  struct Case {
    const char* name;
    std::optional<std::string> in_memory_because;
    std::optional<std::string> notice;
  } cases[] = {
      {"on disk", std::nullopt, std::nullopt},
      {"in memory", "cannot create /x (Not a directory)",
       "Notes are not being saved: the data folder /home/u/.local/share/com.grivo.plim cannot be "
       "used (cannot create /x (Not a directory)). Everything written now is lost when the "
       "program closes."},
      {"error not valid UTF-8", "bad \xff name",
       "Notes are not being saved: the data folder /home/u/.local/share/com.grivo.plim cannot be "
       "used (bad \xef\xbf\xbd name). Everything written now is lost when the program closes."},
  };
  for (const auto& c : cases) {
    // Both sides are optional, so "no notice" is compared as nullopt and not as empty text.
    EXPECT_EQ(memory_store_notice(c.in_memory_because, db), c.notice) << c.name;
  }
}

TEST(MemoryStoreNotice, SaysWhichPartOfThePathIsInTheWay) {
  // The process id keeps test programs running at the same time out of each other's folder.
  const auto root =
      std::filesystem::temp_directory_path() / ("plim-notice-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  { std::ofstream(root / "file") << "x"; }
  // The path runs through the regular file "file", so the notice must name that part and not the
  // deeper folders, which do not exist.
  const auto notice = memory_store_notice(std::string("unable to open database file"),
                                          root / "file" / "com.grivo.plim" / "plim.db");
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("(" + (root / "file").string() + " is not a folder)"), std::string::npos)
      << *notice;
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace plim::host
