// Opening a store: folders, schema objects, the version step, failures, cascade and triggers.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "store_fixture.hpp"

namespace plim::store::test {
namespace {

TEST(Open, CreatesFoldersSchemaAndVersion) {
  const auto dir = make_temp_dir();
  const auto file = dir / "a" / "b" / "plim.db";
  {
    auto db = Db::open(file);
    ASSERT_TRUE(db.has_value()) << db.error().message;
  }
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(raw_query(file, "PRAGMA user_version"), "5");
  EXPECT_EQ(raw_query(file, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(raw_query(file,
                      "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE "
                      "name IN ('notes','tags','idx_notes_pinned_updated','idx_tags_tag',"
                      "'notes_fts','notes_ai','notes_ad','notes_au') ORDER BY name)"),
            "idx_notes_pinned_updated,idx_tags_tag,notes,notes_ad,notes_ai,notes_au,notes_fts,"
            "tags");
  std::filesystem::remove_all(dir);
}

TEST(Open, ReopeningKeepsNotesAndIndex) {
  const auto dir = make_temp_dir();
  const auto file = dir / "plim.db";
  std::string id;
  {
    auto db = Db::open(file);
    ASSERT_TRUE(db);
    auto n = db->create();
    ASSERT_TRUE(n);
    id = n->id;
    ASSERT_TRUE(db->update(id, "Quarterly report", "", false));
    ASSERT_TRUE(db->add_tag(id, "work"));
  }
  auto db = Db::open(file);
  ASSERT_TRUE(db);
  auto found = db->search("quarter");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].id, id);
  EXPECT_EQ((*found)[0].tags, std::vector<std::string>{"work"});
  std::filesystem::remove_all(dir);
}

// A file written by an earlier schema (version 0) keeps its notes and tags, and the rebuilt
// full-text index covers them at once.
TEST(Open, VersionStepKeepsNotesAndMakesThemFindable) {
  const auto dir = make_temp_dir();
  const auto file = dir / "old.db";
  raw_exec(file,
           "CREATE TABLE notes (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '',"
           " body TEXT NOT NULL DEFAULT '', pinned INTEGER NOT NULL DEFAULT 0,"
           " created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
           "CREATE TABLE tags (note_id TEXT NOT NULL, tag TEXT NOT NULL,"
           " PRIMARY KEY (note_id, tag),"
           " FOREIGN KEY (note_id) REFERENCES notes(id) ON DELETE CASCADE);"
           "CREATE VIRTUAL TABLE notes_fts USING fts5(id UNINDEXED, title, body);"
           "INSERT INTO notes VALUES ('old1', 'Gardening plans', 'tomatoes', 1, 10, 20);"
           "INSERT INTO notes VALUES ('old2', 'Other', 'nothing here', 0, 30, 40);"
           "INSERT INTO tags VALUES ('old1', 'home');");
  ASSERT_EQ(raw_query(file, "PRAGMA user_version"), "0");
  {
    auto db = Db::open(file);
    ASSERT_TRUE(db) << db.error().message;
    auto all = db->list();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].id, "old1");
    EXPECT_EQ((*all)[0].tags, std::vector<std::string>{"home"});
    auto found = db->search("tomato");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].id, "old1");
    // Deleting and updating keep the rebuilt index in step with the table.
    ASSERT_TRUE(db->update("old2", "Other", "tomato soup", false));
    EXPECT_EQ(db->search("tomato")->size(), 2u);
  }
  EXPECT_EQ(raw_query(file, "PRAGMA user_version"), "5");
  EXPECT_EQ(raw_query(file, "SELECT count(*) FROM notes_fts"), "2");
  std::filesystem::remove_all(dir);
}

// A version 1 file (full-text table without prefix indexes) is brought to version 2: the table
// is made anew with prefix indexes and every note, also one the old table was missing, is found
// by the same searches as before, one-letter prefixes included.
TEST(Open, VersionTwoStepAddsPrefixIndexesAndKeepsNotesFindable) {
  const auto dir = make_temp_dir();
  const auto file = dir / "v1.db";
  {
    auto db = Db::open(file);
    ASSERT_TRUE(db);
    for (const auto& [title, body] :
         std::vector<std::pair<std::string, std::string>>{{"Meeting notes", "budget review"},
                                                          {"Garden", "tomatoes and beans"},
                                                          {"Budget", "meet the bank"}}) {
      auto n = db->create();
      ASSERT_TRUE(n);
      ASSERT_TRUE(db->update(n->id, title, body, false));
    }
  }
  // Turn the file back into what version 1 wrote, one note missing from the full-text table
  // (times set apart so that the list order is known: Budget, Garden, Meeting notes).
  raw_exec(file,
           "UPDATE notes SET updated_at = CASE title WHEN 'Budget' THEN 300"
           " WHEN 'Garden' THEN 200 ELSE 100 END;"
           "DROP TABLE notes_fts;"
           "CREATE VIRTUAL TABLE notes_fts USING fts5(id UNINDEXED, title, body,"
           " tokenize='porter unicode61');"
           "INSERT INTO notes_fts(rowid, id, title, body)"
           " SELECT rowid, id, title, body FROM notes WHERE title <> 'Garden';"
           "PRAGMA user_version = 1;");
  std::vector<std::string> answers;
  {
    auto db = Db::open(file);
    ASSERT_TRUE(db) << db.error().message;
    for (const char* q : {"m", "me", "meet", "b", "budget", "tomato", "garden", "x"}) {
      auto found = db->search(q);
      ASSERT_TRUE(found) << q;
      std::string titles;
      for (const auto& n : *found) titles += n.title + ";";
      answers.push_back(std::string(q) + "=" + titles);
    }
  }
  EXPECT_EQ(raw_query(file, "PRAGMA user_version"), "5");
  EXPECT_EQ(raw_query(file, "SELECT count(*) FROM notes_fts"), "3");
  EXPECT_NE(raw_query(file, "SELECT sql FROM sqlite_master WHERE name = 'notes_fts'")
                .find("prefix='1 2'"),
            std::string::npos);
  EXPECT_EQ(answers,
            (std::vector<std::string>{
                "m=Budget;Meeting notes;", "me=Budget;Meeting notes;", "meet=Budget;Meeting notes;",
                "b=Budget;Garden;Meeting notes;", "budget=Budget;Meeting notes;", "tomato=Garden;",
                "garden=Garden;", "x="}));
  // Reopening runs the schema script only and keeps the index whole.
  {
    auto db = Db::open(file);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->search("tomato")->size(), 1u);
  }
  EXPECT_EQ(raw_query(file, "PRAGMA user_version"), "5");
  std::filesystem::remove_all(dir);
}

// Files written by earlier versions: the first version's schema (no sync tables, a full-text
// table without prefix indexes) and version 4's (sync tables whose change triggers recorded
// bases without the Trash). Each arrives whole, every note live, the Trash and every history
// empty, and a move to the Trash afterwards is recorded for sync with the note's place in it.
TEST(Open, EarlierVersionsArriveWithAnEmptyTrashAndHistory) {
  const struct {
    const char* name;
    const char* sql;  // run on a file the current program made with notes a and b
  } cases[] = {
      {"version 1",
       "DROP TABLE note_history; DROP TABLE sync_clock; DROP TABLE sync_local;"
       "DROP TABLE sync_applied; DROP INDEX idx_notes_trashed;"
       "ALTER TABLE notes DROP COLUMN trashed_at;"
       "DROP TABLE notes_fts;"
       "CREATE VIRTUAL TABLE notes_fts USING fts5(id UNINDEXED, title, body,"
       " tokenize='porter unicode61');"
       "INSERT INTO notes_fts(rowid, id, title, body) SELECT rowid, id, title, body FROM notes;"
       "PRAGMA user_version = 1;"},
      {"version 4",
       "DROP TABLE note_history; DROP INDEX idx_notes_trashed;"
       "ALTER TABLE notes DROP COLUMN trashed_at;"
       // Version 4's change trigger, as far as this test needs it: a base without trashed_at.
       "CREATE TRIGGER sync_notes_au AFTER UPDATE ON notes"
       " WHEN (SELECT applying FROM sync_local) = 0 BEGIN"
       " UPDATE sync_clock SET edited = 1, base = json_object('title', old.title)"
       " WHERE note_id = new.id AND edited = 0;"
       " UPDATE sync_clock SET pending = 1 WHERE note_id = new.id; END;"
       "PRAGMA user_version = 4;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = make_temp_dir();
    const auto file = dir / "old.db";
    {
      auto db = Db::open(file);
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->import_json(
          R"([{"id":"a","title":"Alpha","body":"first","tags":["home"],"created_at":1,)"
          R"("updated_at":2},{"id":"b","title":"Beta","body":"second","created_at":3,)"
          R"("updated_at":4}])"));
    }
    raw_exec(file,
             "DROP TRIGGER note_history_notes_ad; DROP TRIGGER sync_notes_ai;"
             " DROP TRIGGER sync_notes_au; DROP TRIGGER sync_notes_ad; DROP TRIGGER sync_tags_ai;"
             " DROP TRIGGER sync_tags_ad;");
    raw_exec(file, c.sql);
    const std::string before =
        raw_query(file, "SELECT group_concat(id || title || body) FROM notes");
    auto db = Db::open(file);
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(raw_query(file, "PRAGMA user_version"), "5");
    EXPECT_EQ(raw_query(file, "SELECT group_concat(id || title || body) FROM notes"), before);
    EXPECT_EQ(db->list()->size(), 2u);
    EXPECT_EQ(db->get("a").value()->tags, std::vector<std::string>{"home"});
    EXPECT_EQ(db->search("second")->size(), 1u);
    EXPECT_TRUE(db->list_trash()->empty());
    EXPECT_EQ(db->get("a").value()->trashed_at, std::nullopt);
    EXPECT_TRUE(db->note_history("a")->empty());
    EXPECT_EQ(raw_query(file, "SELECT count(*) FROM note_history"), "0");

    // As if the trashed note's state had just been taken from a sync folder: the next local
    // change (a restore) is queued and records the state it starts from, in the Trash.
    ASSERT_TRUE(db->trash_note("a", 5).value());
    raw_exec(file, "UPDATE sync_clock SET edited = 0, pending = 0 WHERE note_id = 'a';");
    ASSERT_TRUE(db->restore_note("a").value().has_value());
    EXPECT_EQ(raw_query(file, "SELECT pending FROM sync_clock WHERE note_id = 'a'"), "1");
    EXPECT_EQ(raw_query(file,
                        "SELECT json_extract(base, '$.trashed_at') FROM sync_clock"
                        " WHERE note_id = 'a'"),
              "5");
    std::filesystem::remove_all(dir);
  }
}

TEST(Open, HigherVersionIsKept) {
  const auto dir = make_temp_dir();
  const auto file = dir / "v7.db";
  raw_exec(file, "PRAGMA user_version = 7;");
  {
    auto db = Db::open(file);
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE(db->create());
    EXPECT_EQ(db->list()->size(), 1u);
  }
  EXPECT_EQ(raw_query(file, "PRAGMA user_version"), "7");
  std::filesystem::remove_all(dir);
}

TEST(Open, FailuresCarrySqliteMessage) {
  const auto dir = make_temp_dir();
  const auto garbage = dir / "garbage.db";
  {
    std::ofstream out(garbage, std::ios::binary);
    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 7919) % 251));
  }
  auto bad = Db::open(garbage);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "file is not a database");
  EXPECT_EQ(bad.error().code, SQLITE_NOTADB);

  // A folder where the file should be: the open fails and nothing is created inside.
  auto folder = Db::open(dir);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message, "unable to open database file");
  EXPECT_EQ(folder.error().code, SQLITE_CANTOPEN);
  std::filesystem::remove_all(dir);
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Notes are personal: what the store creates is owner-only whatever the umask, and what exists
// keeps its mode.
TEST(Open, CreatesPrivateFoldersAndFilesAndKeepsExistingModes) {
  const auto dir = make_temp_dir();
  const mode_t old_umask = ::umask(0);
  std::filesystem::create_directory(dir / "shared");
  ::chmod((dir / "shared").c_str(), 0755);
  const auto file = dir / "shared" / "data" / "com.grivo.plim" / "plim.db";
  {
    auto db = Db::open(file);
    ASSERT_TRUE(db.has_value()) << db.error().message;
    ASSERT_TRUE(db->create());  // the write-ahead log and its index now exist
    const struct {
      std::filesystem::path path;
      mode_t mode;
    } expected[] = {
        {dir / "shared", 0755},
        {dir / "shared" / "data", 0700},
        {dir / "shared" / "data" / "com.grivo.plim", 0700},
        {file, 0600},
        {file.string() + "-wal", 0600},
        {file.string() + "-shm", 0600},
    };
    for (const auto& e : expected) EXPECT_EQ(mode_of(e.path), e.mode) << e.path;
  }
  // An existing file that others may read stays as it is.
  const auto open_file = dir / "open.db";
  { std::ofstream touch(open_file); }
  ::chmod(open_file.c_str(), 0644);
  ASSERT_TRUE(Db::open(open_file).has_value());
  EXPECT_EQ(mode_of(open_file), 0644);
  ::umask(old_umask);
  std::filesystem::remove_all(dir);
}

// Another process's lock is waited for; one that outlasts the wait fails with SQLite's "busy".
TEST(Open, WaitsForAnotherConnectionsLock) {
  const auto dir = make_temp_dir();
  const auto file = dir / "plim.db";
  ASSERT_TRUE(Db::open(file).has_value());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);

  auto held = Db::open(file);
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().code, SQLITE_BUSY);
  EXPECT_EQ(held.error().message, "database is locked");

  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(other);  // an exclusive-mode connection keeps its lock until it closes
  });
  auto waited = Db::open(file);
  release.join();
  EXPECT_TRUE(waited.has_value()) << waited.error().message;
  std::filesystem::remove_all(dir);
}

// Opening a file whose schema is current only reads: another connection's write transaction
// (the window importing, a sync round) neither holds it up nor hides the committed notes.
TEST(Open, OpensBesideAnotherConnectionsWriteTransaction) {
  const auto dir = make_temp_dir();
  const auto file = dir / "plim.db";
  {
    auto db = Db::open(file);
    ASSERT_TRUE(db.has_value());
    const auto note = db->create().value();
    ASSERT_TRUE(db->update(note.id, "Kept", "", false));
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other,
                         "BEGIN IMMEDIATE; INSERT INTO notes (id, title, body, pinned, created_at,"
                         " updated_at) VALUES ('w', 'new', '', 0, 1, 1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);

  auto db = Db::open(file);
  ASSERT_TRUE(db.has_value()) << db.error().message;
  const auto notes = db->list();
  ASSERT_TRUE(notes.has_value()) << notes.error().message;
  ASSERT_EQ(notes->size(), 1u);
  EXPECT_EQ(notes->front().title, "Kept");

  ASSERT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(db->list()->size(), 2u);
  std::filesystem::remove_all(dir);
}

// A file missing any one object of the schema, or the sync settings row, gets it back when it is
// opened, whatever its version number says.
TEST(Open, AnyMissingPartOfTheSchemaIsMadeAgain) {
  const auto dir = make_temp_dir();
  const auto objects_of = [](const std::filesystem::path& file) {
    return raw_query(file,
                     "SELECT group_concat(type || ' ' || name, ',') FROM (SELECT type, name FROM "
                     "sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name NOT LIKE 'notes_fts_%'"
                     " ORDER BY name)");
  };
  ASSERT_TRUE(Db::open(dir / "fresh.db").has_value());
  const std::string fresh = objects_of(dir / "fresh.db");
  std::vector<std::string> removals = {"DELETE FROM sync_local"};
  std::istringstream objects(fresh);
  for (std::string object; std::getline(objects, object, ',');)
    removals.push_back("DROP " + object);
  for (const std::string& removal : removals) {
    SCOPED_TRACE(removal);
    const auto file = dir / "plim.db";
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
    ASSERT_TRUE(Db::open(file).has_value());
    raw_exec(file, removal);
    auto db = Db::open(file);
    ASSERT_TRUE(db.has_value()) << db.error().message;
    EXPECT_EQ(objects_of(file), fresh);
    EXPECT_EQ(raw_query(file, "SELECT count(*) FROM sync_local"), "1");
    EXPECT_TRUE(db->create().has_value());
  }
  std::filesystem::remove_all(dir);
}

TEST(Open, InMemoryStoresShareNothing) {
  auto a = Db::open_in_memory();
  auto b = Db::open_in_memory();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->create());
  EXPECT_EQ(a->list()->size(), 1u);
  EXPECT_TRUE(b->list()->empty());
}

// The reading connection sees what was committed, also in the middle of the writer's import
// transaction (the progress report runs inside it), and never writes.
TEST(Open, ReaderReadsCommittedNotesBesideALongTransaction) {
  const auto dir = make_temp_dir();
  auto db = Db::open(dir / "plim.db");
  ASSERT_TRUE(db.has_value());
  const auto note = db->create().value();
  ASSERT_TRUE(db->update(note.id, "Kept", "body", false));
  auto reader = db->open_reader();
  ASSERT_TRUE(reader.has_value()) << reader.error().message;

  std::string payload = "[";
  for (int i = 0; i < 1000; ++i) payload += std::string(i ? "," : "") + R"({"title":"new"})";
  payload += "]";
  int checked = 0;
  auto imported = db->import_json(payload, [&](std::int64_t done, std::int64_t) {
    if (done == 0 || checked > 0) return;
    ++checked;
    const auto seen = reader->get(note.id);
    ASSERT_TRUE(seen.has_value() && seen->has_value());
    EXPECT_EQ((*seen)->title, "Kept");
    EXPECT_EQ(reader->list()->size(), 1u);  // the import's notes are not committed yet
  });
  ASSERT_EQ(imported.value(), 1000);
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(reader->list()->size(), 1001u);

  auto write = reader->create();
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().message, "attempt to write a readonly database");
  EXPECT_EQ(db->list()->size(), 1001u);

  auto memory = Db::open_in_memory();
  EXPECT_FALSE(memory->open_reader().has_value());
  std::filesystem::remove_all(dir);
}

TEST(Open, BareFileNameOpensInCurrentFolder) {
  const auto dir = make_temp_dir();
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  {
    auto db = Db::open("bare.db");
    EXPECT_TRUE(db.has_value());
  }
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::exists(dir / "bare.db"));
  std::filesystem::remove_all(dir);
}

using OpenStore = StoreTest;

TEST_F(OpenStore, DeleteCascadesToTagsAndIndex) {
  const Note n = make("Alpha", "bravo");
  ASSERT_TRUE(db().add_tag(n.id, "x"));
  ASSERT_TRUE(db().add_tag(n.id, "y"));
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM tags"), "2");
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM notes_fts"), "1");
  ASSERT_EQ(db().delete_note(n.id).value(), true);
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM tags"), "0");
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM notes_fts"), "0");
}

TEST_F(OpenStore, UpdateTriggerReindexes) {
  const Note n = make("Alpha", "bravo");
  ASSERT_TRUE(db().update(n.id, "Charlie", "delta", false));
  EXPECT_TRUE(db().search("alpha")->empty());
  EXPECT_EQ(db().search("delta")->size(), 1u);
  EXPECT_EQ(raw_query(path_, "SELECT count(*) FROM notes_fts"), "1");
}

}  // namespace
}  // namespace plim::store::test
