// The sync tables: the step from a version 1 file, and the triggers that record local changes.
#include <functional>
#include <stdexcept>
#include <string>

#include "store_fixture.hpp"

namespace plim::store::test {
namespace {

std::string clock_of(const std::filesystem::path& file, const std::string& id) {
  return raw_query(file,
                   "SELECT vector || ' ' || deleted || ' ' || pending FROM sync_clock"
                   " WHERE note_id = '" +
                       id + "'");
}

std::string device_of(const std::filesystem::path& file) {
  return raw_query(file, "SELECT device_id FROM sync_local");
}

// A version 1 file keeps every note and answers as before; its notes are queued for sending.
TEST(SyncSchema, VersionOneFileIsUpgradedInPlace) {
  const auto dir = make_temp_dir();
  const auto file = dir / "v1.db";
  std::string before;
  std::string export_before;
  {
    auto db = Db::open(file);
    ASSERT_TRUE(db);
    // Back to what a version 1 file holds.
    raw_exec(file,
             "DROP TRIGGER sync_notes_ai; DROP TRIGGER sync_notes_au; DROP TRIGGER sync_notes_ad;"
             "DROP TRIGGER sync_tags_ai; DROP TRIGGER sync_tags_ad; DROP TABLE sync_clock;"
             "DROP TABLE sync_local; DROP TABLE sync_applied; PRAGMA user_version = 1;");
    ASSERT_TRUE(db->import_json(
        R"([{"id":"a","title":"Alpha","body":"first","tags":["x","y"],"pinned":true,)"
        R"("created_at":1,"updated_at":2},{"id":"b","title":"Beta","created_at":3,"updated_at":4}])"));
    before = db->list_json().value();
  }
  ASSERT_EQ(raw_query(file, "PRAGMA user_version"), "1");
  auto db = Db::open(file);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(raw_query(file, "PRAGMA user_version"), "5");
  EXPECT_EQ(db->list_json().value(), before);
  EXPECT_EQ(db->search("first")->size(), 1u);
  const std::string dev = device_of(file);
  EXPECT_EQ(dev.size(), 32u);
  EXPECT_EQ(clock_of(file, "a"), "{\"" + dev + "\":1} 0 1");
  EXPECT_EQ(clock_of(file, "b"), "{\"" + dev + "\":1} 0 1");
  // Reopening keeps the device id and runs no step again.
  db = Db::open(file);
  ASSERT_TRUE(db);
  EXPECT_EQ(device_of(file), dev);
  EXPECT_EQ(clock_of(file, "a"), "{\"" + dev + "\":1} 0 1");
  std::filesystem::remove_all(dir);
}

// A version 3 file gains the columns version 4 added, keeps its clocks and queue, and takes
// edits afterwards.
TEST(SyncSchema, VersionThreeFileGainsTheNewColumns) {
  const auto dir = make_temp_dir();
  const auto file = dir / "v3.db";
  {
    auto db = Db::open(file);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->import_json(R"([{"id":"a","title":"Alpha","created_at":1,"updated_at":2}])"));
  }
  const std::string clock_before = clock_of(file, "a");
  // Version 3's change triggers, stood in for by ones that know nothing of bases.
  raw_exec(file,
           "DROP TRIGGER sync_notes_ai; DROP TRIGGER sync_notes_au; DROP TRIGGER sync_notes_ad;"
           "DROP TRIGGER sync_tags_ai; DROP TRIGGER sync_tags_ad;"
           "CREATE TRIGGER sync_notes_au AFTER UPDATE ON notes BEGIN SELECT 1; END;"
           "ALTER TABLE sync_local DROP COLUMN folder_format;"
           "ALTER TABLE sync_clock DROP COLUMN base; ALTER TABLE sync_clock DROP COLUMN edited;"
           "PRAGMA user_version = 3;");
  auto db = Db::open(file);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(raw_query(file, "PRAGMA user_version"), "5");
  EXPECT_EQ(raw_query(file,
                      "SELECT count(*) FROM pragma_table_info('sync_clock')"
                      " WHERE name IN ('base', 'edited')"),
            "2");
  EXPECT_EQ(raw_query(file,
                      "SELECT count(*) FROM pragma_table_info('sync_local')"
                      " WHERE name = 'folder_format'"),
            "1");
  EXPECT_EQ(clock_of(file, "a"), clock_before);
  EXPECT_NE(
      raw_query(file, "SELECT sql FROM sqlite_master WHERE name = 'sync_notes_au'").find("edited"),
      std::string::npos);
  ASSERT_TRUE(db->update("a", "Alpha 2", "", false));
  EXPECT_EQ(db->get("a").value()->title, "Alpha 2");
  std::filesystem::remove_all(dir);
}

TEST(SyncSchema, EveryLocalChangeBumpsTheVectorAndQueuesTheNote) {
  const auto dir = make_temp_dir();
  const auto file = dir / "plim.db";
  auto db = Db::open(file);
  ASSERT_TRUE(db);
  const std::string dev = device_of(file);
  const auto counter = [&](const std::string& id) {
    return raw_query(file, "SELECT json_extract(vector, '$.\"" + dev +
                               "\"') FROM sync_clock WHERE note_id = '" + id + "'");
  };
  auto n = db->create();
  ASSERT_TRUE(n);
  EXPECT_EQ(counter(n->id), "1");
  ASSERT_TRUE(db->update(n->id, "T", "B", false));
  EXPECT_EQ(counter(n->id), "2");
  ASSERT_TRUE(db->add_tag(n->id, "work"));  // the tag row, then the time
  EXPECT_EQ(counter(n->id), "4");
  ASSERT_TRUE(db->remove_tag(n->id, "work"));
  EXPECT_EQ(counter(n->id), "6");
  auto copy = db->duplicate(n->id);
  ASSERT_TRUE(copy);
  EXPECT_EQ(clock_of(file, copy->id), "{\"" + dev + "\":1} 0 1");
  ASSERT_TRUE(db->import_json(R"([{"id":"imp","tags":["t"]}])"));
  EXPECT_EQ(clock_of(file, "imp"), "{\"" + dev + "\":2} 0 1");
  // A note deleted with its tags leaves a tombstone; the cascaded tag rows add nothing.
  ASSERT_TRUE(db->delete_note("imp"));
  EXPECT_EQ(clock_of(file, "imp"), "{\"" + dev + "\":3} 1 1");
  // Re-creating a deleted id continues its vector.
  ASSERT_TRUE(db->import_json(R"([{"id":"imp"}])"));
  EXPECT_EQ(clock_of(file, "imp"), "{\"" + dev + "\":4} 0 1");
  std::filesystem::remove_all(dir);
}

// The first local change after a note's state was taken from the folder records the note as it
// was before the change, at its vector before it, as the base; later changes keep that base; a
// deletion or a new note has none.
TEST(SyncSchema, FirstChangeAfterATakeRecordsTheBase) {
  const auto dir = make_temp_dir();
  const auto file = dir / "plim.db";
  auto db = Db::open(file);
  ASSERT_TRUE(db);
  ASSERT_TRUE(
      db->import_json(R"([{"id":"n","title":"T","body":"B","tags":["a","c"],"pinned":true}])"));
  const std::string before = R"({"vector":{"x":1},"title":"T","body":"B","tags":["a","c"],)"
                             R"("pinned":true})";
  const auto base = [&] {
    return raw_query(file,
                     "SELECT coalesce(base, 'none') || ' ' || edited FROM sync_clock"
                     " WHERE note_id = 'n'");
  };
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"text", [&] { ASSERT_TRUE(db->update("n", "T2", "B2", true)); }},
      {"unpinned", [&] { ASSERT_TRUE(db->update("n", "T", "B", false)); }},
      {"a tag added", [&] { ASSERT_TRUE(db->add_tag("n", "b")); }},
      {"a tag removed", [&] { ASSERT_TRUE(db->remove_tag("n", "c")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // As a round's apply leaves a note it took: vector {"x":1}, content as imported.
    raw_exec(file,
             "UPDATE sync_local SET applying = 1;"
             "UPDATE notes SET title = 'T', body = 'B', pinned = 1 WHERE id = 'n';"
             "DELETE FROM tags WHERE note_id = 'n';"
             "INSERT INTO tags VALUES ('n', 'a'), ('n', 'c');"
             "UPDATE sync_clock SET vector = '{\"x\":1}', base = NULL, edited = 0;"
             "UPDATE sync_local SET applying = 0;");
    EXPECT_EQ(base(), "none 0");
    c.change();
    EXPECT_EQ(base(), before + " 1");
    ASSERT_TRUE(db->update("n", "T3", "B3", false));  // a later change keeps it
    EXPECT_EQ(base(), before + " 1");
  }
  ASSERT_TRUE(db->delete_note("n"));
  EXPECT_EQ(base(), "none 1");
  const auto fresh = db->create();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(raw_query(file,
                      "SELECT coalesce(base, 'none') || ' ' || edited FROM sync_clock"
                      " WHERE note_id = '" +
                          fresh->id + "'"),
            "none 1");
  std::filesystem::remove_all(dir);
}

TEST(SyncSchema, ChangesWhileApplyingAreNotRecorded) {
  const auto dir = make_temp_dir();
  const auto file = dir / "plim.db";
  auto db = Db::open(file);
  ASSERT_TRUE(db);
  raw_exec(file,
           "UPDATE sync_local SET applying = 1;"
           "INSERT INTO notes VALUES ('r', 'remote', '', 0, 1, 1);"
           "INSERT INTO tags VALUES ('r', 'x');"
           "UPDATE sync_local SET applying = 0;");
  EXPECT_EQ(raw_query(file, "SELECT count(*) FROM sync_clock"), "0");
  EXPECT_EQ(db->get("r")->value().tags, std::vector<std::string>{"x"});
  std::filesystem::remove_all(dir);
}

// A merge that fails or throws after staging a note leaves nothing applied: no row, no clock,
// nothing recorded as applied, and later local changes are queued again.
TEST(SyncSchema, ApplyThatFailsOrThrowsAppliesNothing) {
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "throws" : "fails");
    const auto dir = make_temp_dir();
    const auto file = dir / "plim.db";
    auto db = Db::open(file);
    ASSERT_TRUE(db);
    const auto merge = [&](SyncApply& apply) -> Result<void> {
      SyncWrite w;
      w.id = "r";
      w.row = RowChange::kWrite;
      w.note.title = "remote";
      w.clock.vector = R"({"other":1})";
      if (auto r = apply.write(w); !r) return r;
      if (throws) throw std::runtime_error("merge failed");
      return std::unexpected(Error{"merge failed"});
    };
    if (throws) {
      EXPECT_THROW((void)db->apply_sync(merge, {{"other", 1}}), std::runtime_error);
    } else {
      auto r = db->apply_sync(merge, {{"other", 1}});
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, "merge failed");
    }
    EXPECT_FALSE(db->get("r")->has_value());
    EXPECT_EQ(raw_query(file, "SELECT count(*) FROM sync_clock"), "0");
    EXPECT_TRUE(db->sync_applied_upto()->empty());
    const auto local = db->create();
    ASSERT_TRUE(local);
    EXPECT_EQ(clock_of(file, local->id), "{\"" + device_of(file) + "\":1} 0 1");
    std::filesystem::remove_all(dir);
  }
}

// A merge that discards its apply (a held mass deletion) succeeds and leaves nothing applied;
// live_notes counts the rows as committed.
TEST(SyncSchema, DiscardedApplyAppliesNothing) {
  const auto dir = make_temp_dir();
  const auto file = dir / "plim.db";
  auto db = Db::open(file);
  ASSERT_TRUE(db);
  const auto kept = db->create();
  ASSERT_TRUE(kept);
  const auto merge = [&](SyncApply& apply) -> Result<void> {
    EXPECT_EQ(apply.live_notes().value(), 1);
    SyncWrite w;
    w.id = kept->id;
    w.row = RowChange::kDelete;
    w.clock.vector = R"({"other":1})";
    w.clock.deleted = true;
    if (auto r = apply.write(w); !r) return r;
    apply.discard();
    return {};
  };
  EXPECT_TRUE(db->apply_sync(merge, {{"other", 1}}).has_value());
  EXPECT_TRUE(db->get(kept->id)->has_value());
  EXPECT_EQ(clock_of(file, kept->id), "{\"" + device_of(file) + "\":1} 0 1");
  EXPECT_TRUE(db->sync_applied_upto()->empty());
  std::filesystem::remove_all(dir);
}

// mark_edited records a local change of each note it finds, as an edit would, and leaves the
// row as it was.
TEST(SyncSchema, MarkEditedBumpsTheCounterAndKeepsTheRow) {
  const auto dir = make_temp_dir();
  const auto file = dir / "plim.db";
  auto db = Db::open(file);
  ASSERT_TRUE(db);
  const auto note = db->create();
  ASSERT_TRUE(note);
  raw_exec(file, "UPDATE sync_clock SET pending = 0");
  const std::string before = db->list_json().value();
  EXPECT_EQ(db->mark_edited({note->id, "unknown"}).value(), 1);
  EXPECT_EQ(clock_of(file, note->id), "{\"" + device_of(file) + "\":2} 0 1");
  EXPECT_EQ(db->list_json().value(), before);
  EXPECT_EQ(raw_query(file, "SELECT count(*) FROM sync_clock"), "1");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plim::store::test
