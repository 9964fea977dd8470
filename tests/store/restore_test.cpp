// Restoring a file that is a sound SQLite database but not a store this program can use: refused
// before anything is replaced. And an apply that throws leaves no transaction open.
#include <stdexcept>
#include <string>

#include "store_fixture.hpp"

namespace plim::store::test {
namespace {

// Each file passes PRAGMA quick_check and holds a notes table, yet the store's statements
// cannot run on it.
TEST(Restore, FileOfAnotherShapeIsRefusedBeforeAnythingIsReplaced) {
  const struct {
    const char* name;
    const char* sql;
    const char* error;
  } cases[] = {
      {"notes without pinned",
       "CREATE TABLE notes (id TEXT PRIMARY KEY, title TEXT NOT NULL, body TEXT NOT NULL,"
       " created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
       "INSERT INTO notes VALUES ('a', 'Alpha', 'first', 1, 2);",
       "no such column: pinned"},
      {"tags without tag",
       "CREATE TABLE notes (id TEXT PRIMARY KEY, title TEXT NOT NULL, body TEXT NOT NULL,"
       " pinned INTEGER NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
       "CREATE TABLE tags (note_id TEXT NOT NULL);",
       "tag"},
      {"sync clock of another shape",
       "CREATE TABLE notes (id TEXT PRIMARY KEY, title TEXT NOT NULL, body TEXT NOT NULL,"
       " pinned INTEGER NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
       "CREATE TABLE sync_clock (note_id TEXT PRIMARY KEY);",
       "no such column"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = make_temp_dir();
    const auto file = dir / "other.db";
    raw_exec(file, c.sql);
    auto db = Db::open(dir / "plim.db");
    ASSERT_TRUE(db);
    auto n = db->create();
    ASSERT_TRUE(n);
    ASSERT_TRUE(db->update(n->id, "Kept", "still here", false));
    const std::string before = db->list_json().value();

    auto r = db->restore_from(file);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    EXPECT_EQ(db->list_json().value(), before);
    EXPECT_TRUE(db->create());
    EXPECT_TRUE(db->search("still"));
    std::filesystem::remove_all(dir);
  }
}

// The transaction of an apply whose merge throws is rolled back: the exception passes on, later
// saves are committed, and the triggers record them as local changes again.
TEST(Restore, ApplyThatThrowsLeavesNoTransactionOpen) {
  const auto dir = make_temp_dir();
  const auto file = dir / "plim.db";
  std::string id;
  {
    auto db = Db::open(file);
    ASSERT_TRUE(db);
    id = db->create()->id;
    EXPECT_THROW((void)db->apply_sync(
                     [&](SyncApply& apply) -> Result<void> {
                       auto r = apply.read(id);
                       EXPECT_TRUE(r);
                       throw std::runtime_error("merge failed");
                     },
                     {{"0123456789abcdef0123456789abcdef", 3}}),
                 std::runtime_error);
    ASSERT_TRUE(db->update(id, "Saved", "after the failure", false));
  }
  EXPECT_EQ(raw_query(file, "SELECT body FROM notes"), "after the failure");
  EXPECT_EQ(raw_query(file, "SELECT count(*) FROM sync_applied"), "0");
  EXPECT_EQ(raw_query(file, "SELECT applying FROM sync_local"), "0");
  EXPECT_EQ(raw_query(file, "SELECT pending FROM sync_clock WHERE note_id = '" + id + "'"), "1");
  EXPECT_EQ(raw_query(file,
                      "SELECT json_extract(vector, '$.\"' || (SELECT device_id FROM"
                      " sync_local) || '\"') FROM sync_clock WHERE note_id = '" +
                          id + "'"),
            "2");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plim::store::test
