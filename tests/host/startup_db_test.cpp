// The start-up database rule on real files: recovery, backups, log lines, in-memory fallback.
#include "host/startup_db.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/data_folder.hpp"
#include "temp_dir.hpp"

namespace plim::host {
namespace {

namespace fs = std::filesystem;

// Runs the start-up database code on real files, each test in its own temporary folder, and
// compares the log text exactly with the expected lines. The cases follow the outcomes of
// open_store: a database opened or created in silence, a damaged file moved aside and replaced by
// an empty store, a fallback to memory, and a refusal that leaves the file where it is. The last
// tests check the pieces under this rule by themselves: which SQLite codes mean damage, how a
// backup name is formed, and where the default path points.
const std::string kGarbage(600, '\x5A');  // 600 bytes of "Z": no database header

// The newline that ends a line is dropped and adds no empty entry: "a\nb\n" gives two lines, and
// an empty log gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The error Db::open gives for a file holding bytes, found on a copy elsewhere.
std::string open_error_for(const std::string& bytes) {
  // A folder of its own keeps the probe away from the files under test. The message can be
  // compared with one for another path only while it names no path itself.
  testing::TempDir probe;
  testing::write_bytes(probe / "probe.db", bytes);
  auto db = store::Db::open(probe / "probe.db");
  EXPECT_FALSE(db.has_value());
  return db ? "" : db.error().message;
}

// Writes a note so that the store is known to work, and answers how many notes it holds.
std::size_t write_and_count(store::Db& db) {
  // Each call adds one note, so the count tells a fresh store (1) from one that kept an earlier
  // note (2).
  EXPECT_TRUE(db.create().has_value());
  return db.list().value_or(std::vector<store::Note>{}).size();
}

TEST(OpenStore, FirstRunCreatesFoldersAndFileSilently) {
  testing::TempDir dir;
  // Neither of the two folders exists yet, so open_store has to make both before the file.
  const fs::path path = dir / "data/com.grivo.plim/plim.db";
  std::ostringstream log;
  auto db = open_store(path, log);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(log.str(), "");
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(write_and_count(*db->db), 1u);
}

TEST(OpenStore, ExistingDatabaseIsOpenedAsItIs) {
  testing::TempDir dir;
  const fs::path path = dir / "plim.db";
  {
    // The inner scope releases the first store before the same file is opened again.
    std::ostringstream log;
    auto db = open_store(path, log);
    ASSERT_TRUE(db);
    write_and_count(*db->db);
  }
  std::ostringstream log;
  auto db = open_store(path, log);
  ASSERT_TRUE(db);
  EXPECT_EQ(log.str(), "");
  EXPECT_EQ(write_and_count(*db->db), 2u);
  // No backup means that the recovery path was not taken for a sound file.
  EXPECT_FALSE(fs::exists(dir / "plim.db.bak"));
}

TEST(OpenStore, DamagedFileIsKeptAsBackupBesideAFreshDatabase) {
  testing::TempDir dir;
  const fs::path path = dir / "plim.db";
  testing::write_bytes(path, kGarbage);
  // Both stale companions begin with "old", the mark that the loop below looks for beside the new
  // database.
  testing::write_bytes(dir / "plim.db-wal", "old log");
  testing::write_bytes(dir / "plim.db-shm", "old index");

  std::ostringstream log;
  auto db = open_store(path, log);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(lines(log.str()), (std::vector<std::string>{
                                  "[plim] failed to open database at " + path.string() + ": " +
                                      open_error_for(kGarbage),
                                  "[plim] recreated fresh database (corrupt moved to " +
                                      (dir / "plim.db.bak").string() + ")",
                              }));
  EXPECT_EQ(testing::read_bytes(dir / "plim.db.bak"), kGarbage);
  // SQLite itself drops log files it cannot use when the failed connection closes; whatever is
  // left moved with the backup, and none was applied to the new file.
  for (const char* suffix : {"-wal", "-shm"}) {
    // Either outcome is allowed, a companion that is gone or one that moved, so contents are
    // checked only for files that exist.
    if (fs::exists(dir / ("plim.db.bak" + std::string(suffix)))) {
      EXPECT_NE(testing::read_bytes(dir / ("plim.db.bak" + std::string(suffix))), "");
    }
    if (fs::exists(dir / ("plim.db" + std::string(suffix)))) {
      EXPECT_NE(testing::read_bytes(dir / ("plim.db" + std::string(suffix))).substr(0, 3), "old");
    }
  }
  // This must come before write_and_count, which adds a note itself.
  EXPECT_EQ(db->db->list()->size(), 0u);
  EXPECT_EQ(write_and_count(*db->db), 1u);
}

TEST(SetAsideDatabase, MovesTheFileAndItsCompanionsToAFreeBackupName) {
  testing::TempDir dir;
  const fs::path path = dir / "plim.db";
  testing::write_bytes(dir / "plim.db.bak", "first backup");
  // The name plim.db.bak.1 is free, but its "-wal" name is taken. Moving the log there would
  // overwrite the stray one, so a backup name counts as free only if its companions are free too,
  // and the answer is .bak.2.
  testing::write_bytes(dir / "plim.db.bak.1-wal", "a stray log of another backup");
  testing::write_bytes(path, "db");
  testing::write_bytes(dir / "plim.db-wal", "log");
  testing::write_bytes(dir / "plim.db-shm", "index");

  EXPECT_EQ(set_aside_database(path), dir / "plim.db.bak.2");
  EXPECT_EQ(dir.names(), (std::set<std::string>{"plim.db.bak", "plim.db.bak.1-wal", "plim.db.bak.2",
                                                "plim.db.bak.2-wal", "plim.db.bak.2-shm"}));
  EXPECT_EQ(testing::read_bytes(dir / "plim.db.bak"), "first backup");
  EXPECT_EQ(testing::read_bytes(dir / "plim.db.bak.2"), "db");
  EXPECT_EQ(testing::read_bytes(dir / "plim.db.bak.2-wal"), "log");
  EXPECT_EQ(testing::read_bytes(dir / "plim.db.bak.2-shm"), "index");

  // Nothing to move: the free name is still answered.
  EXPECT_EQ(set_aside_database(dir / "absent.db"), dir / "absent.db.bak");
}

TEST(OpenStore, LaterRecoveriesNeverOverwriteAnEarlierBackup) {
  testing::TempDir dir;
  const fs::path path = dir / "plim.db";
  std::vector<std::string> backups;
  for (int run = 0; run < 3; ++run) {
    // The run number at the end makes the three damaged files differ, so each backup can be traced
    // to its run.
    const std::string bytes = kGarbage + std::to_string(run);
    testing::write_bytes(path, bytes);
    // The fresh database of the run before may have left these beside the path. Removing them
    // gives each run the same start, and fs::remove accepts a file that is absent.
    fs::remove(dir / "plim.db-wal");
    fs::remove(dir / "plim.db-shm");
    std::ostringstream log;
    // The returned store is a temporary that is gone after this statement, before the next run
    // writes over the file.
    ASSERT_TRUE(open_store(path, log));
    const auto l = lines(log.str());
    // Stops the test here if a line is lacking, since l[1] is read next.
    ASSERT_EQ(l.size(), 2u);
    backups.push_back(l[1]);
  }
  EXPECT_EQ(backups, (std::vector<std::string>{
                         "[plim] recreated fresh database (corrupt moved to " +
                             (dir / "plim.db.bak").string() + ")",
                         "[plim] recreated fresh database (corrupt moved to " +
                             (dir / "plim.db.bak.1").string() + ")",
                         "[plim] recreated fresh database (corrupt moved to " +
                             (dir / "plim.db.bak.2").string() + ")",
                     }));
  EXPECT_EQ(testing::read_bytes(dir / "plim.db.bak"), kGarbage + "0");
  EXPECT_EQ(testing::read_bytes(dir / "plim.db.bak.1"), kGarbage + "1");
  EXPECT_EQ(testing::read_bytes(dir / "plim.db.bak.2"), kGarbage + "2");
}

TEST(OpenStore, FolderThatCannotBeCreatedFallsBackToMemory) {
  testing::TempDir dir;
  // Permission bits do not stop root: a regular file where a folder must go does.
  testing::write_bytes(dir / "data", "a file, not a folder");
  const fs::path path = dir / "data/com.grivo.plim/plim.db";
  // Taken from the same path beforehand, because this message may name the path. It is expected
  // twice in the log: once for the first open and once for the attempt to recreate.
  const std::string error = store::Db::open(path).error().message;

  std::ostringstream log;
  auto db = open_store(path, log);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(lines(log.str()),
            (std::vector<std::string>{
                "[plim] failed to open database at " + path.string() + ": " + error,
                "[plim] recreate failed (" + error + "); falling back to in-memory database",
            }));
  EXPECT_EQ(write_and_count(*db->db), 1u);
  EXPECT_EQ(db->in_memory_because, error);
  // The file in the way stays, with no backup made, and the memory store leaves nothing on disk.
  EXPECT_EQ(dir.names(), std::set<std::string>{"data"});
}

// A file that is there but cannot be opened now is not damaged: nothing moves, no fresh store.
TEST(OpenStore, FileThatCannotBeOpenedIsLeftUntouched) {
  const struct {
    const char* what;
    // Makes the obstacle at path; answers what to undo afterwards (may be empty).
    std::function<std::function<void()>(const fs::path&)> make;
    std::string error;
  } cases[] = {
      {"a folder where the file should be",
       [](const fs::path& path) {
         // SQLite cannot open a folder as a database file, whatever rights the user has.
         fs::create_directory(path);
         return std::function<void()>();
       },
       "unable to open database file"},
      {"held by another connection with an exclusive lock",
       [](const fs::path& path) {
         // Creates a valid database first and closes it at once, so the lock is the only obstacle
         // left.
         EXPECT_TRUE(store::Db::open(path).has_value());
         sqlite3* other = nullptr;
         EXPECT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
         // BEGIN EXCLUSIVE takes the lock now instead of at the first write. In WAL mode it would
         // still let readers in, so the exclusive locking mode is set before it.
         EXPECT_EQ(sqlite3_exec(other, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr,
                                nullptr, nullptr),
                   SQLITE_OK);
         // The pointer is captured by value because the local variable ends with this function.
         // Closing the connection also ends its open transaction and frees the lock.
         return std::function<void()>([other] { sqlite3_close(other); });
       },
       "database is locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const fs::path path = dir / "plim.db";
    const auto undo = c.make(path);
    // Taken after the obstacle is in place, so that its own files count as part of what must stay
    // unchanged.
    const auto before = dir.names();
    std::ostringstream log;
    auto db = open_store(path, log);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind, StartupFailure::Kind::FileUnavailable);
    EXPECT_EQ(db.error().path, path);
    EXPECT_EQ(db.error().message, c.error);
    EXPECT_EQ(lines(log.str()),
              (std::vector<std::string>{"[plim] cannot open database at " + path.string() + ": " +
                                        c.error + "; the file was left untouched"}));
    EXPECT_EQ(dir.names(), before);
    // Calling an empty std::function throws, and the folder case returns one. The lock is released
    // here, before the temporary folder is removed.
    if (undo) undo();
  }
}

TEST(MeansDamagedFile, OnlyNotADatabaseAndCorrupt) {
  for (const int code : {SQLITE_NOTADB, SQLITE_CORRUPT})
    EXPECT_TRUE(store::means_damaged_file(code));
  // These codes tell of locks, rights, space or other trouble, not of damaged content. Counting
  // one as damage would move a possibly sound database aside. The 0 is SQLITE_OK, no error at all.
  for (const int code : {SQLITE_BUSY, SQLITE_LOCKED, SQLITE_CANTOPEN, SQLITE_READONLY, SQLITE_PERM,
                         SQLITE_IOERR, SQLITE_FULL, SQLITE_AUTH, SQLITE_ERROR, 0}) {
    EXPECT_FALSE(store::means_damaged_file(code)) << code;
  }
}

TEST(CompanionPath, ReplacesTheExtensionOfTheFileName) {
  // Only the last extension of the file name goes: "a.b.c" becomes "a.b.db.bak". A name without
  // one gets the new ending added, and the dot in the folder "d.x" does not count.
  const std::pair<const char*, const char*> cases[] = {
      {"d/plim.db", "d/plim.db.bak"},
      {"d/plim", "d/plim.db.bak"},
      {"d.x/a.b.c", "d.x/a.b.db.bak"},
      {"plim.db", "plim.db.bak"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(companion_path(in, "db.bak").string(), out);
}

// The default database path follows the environment: $XDG_DATA_HOME, else ~/.local/share.
TEST(DefaultDbPath, FollowsTheEnvironment) {
  // Copies the value, since a later setenv may invalidate the pointer from getenv. An unset
  // variable gives nullopt, which differs from one set to empty text.
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto xdg = saved("XDG_DATA_HOME");
  const auto home = saved("HOME");

  ::setenv("XDG_DATA_HOME", "/data/here", 1);
  ::setenv("HOME", "/home/someone", 1);
  // Both variables are set here, so this shows that XDG_DATA_HOME wins over HOME. The second check
  // below holds only if the folder is worked out anew on each call.
  EXPECT_EQ(base::data_folder() / base::kStoreFileName,
            fs::path("/data/here/com.grivo.plim/plim.db"));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(base::data_folder() / base::kStoreFileName,
            fs::path("/home/someone/.local/share/com.grivo.plim/plim.db"));

  // Puts the environment of the process back for later tests, removing a variable that was not set
  // before.
  for (const auto& [name, value] : {std::pair{"XDG_DATA_HOME", xdg}, std::pair{"HOME", home}}) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
}

}  // namespace
}  // namespace plim::host
