// The store's own id: made once per file, also for a file from before it, and kept by a restore
// and by a copied file's change of sync device.
#include <string>

#include "store_fixture.hpp"

namespace plim::store::test {
namespace {

bool is_hex_id(const std::string& id) {
  return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(StoreId, MadeOnceKeptByRestoreAndNotTheDeviceId) {
  const auto dir = make_temp_dir();
  std::string mine;
  {
    auto db = Db::open(dir / "mine.db");
    ASSERT_TRUE(db);
    mine = db->store_id().value();
  }
  EXPECT_TRUE(is_hex_id(mine)) << mine;
  auto db = Db::open(dir / "mine.db");
  ASSERT_TRUE(db);
  EXPECT_EQ(db->store_id().value(), mine);  // reopening keeps it

  std::string theirs;
  {
    auto other = Db::open(dir / "theirs.db");
    ASSERT_TRUE(other);
    theirs = other->store_id().value();
    ASSERT_TRUE(other->create());
  }
  EXPECT_NE(theirs, mine);
  EXPECT_NE(db->sync_settings().value().device_id, mine);

  // A restore makes a new sync device of the same store, whichever store the file came from.
  const std::string device = db->sync_settings().value().device_id;
  ASSERT_TRUE(db->restore_from(dir / "theirs.db"));
  EXPECT_EQ(db->list().value().size(), 1u);
  EXPECT_NE(db->sync_settings().value().device_id, device);
  EXPECT_EQ(db->store_id().value(), mine);
  ASSERT_TRUE(db->become_new_sync_device());
  EXPECT_EQ(db->store_id().value(), mine);
  db = Db::open(dir / "mine.db");
  ASSERT_TRUE(db);
  EXPECT_EQ(db->store_id().value(), mine);
  EXPECT_TRUE(is_hex_id(Db::open_in_memory().value().store_id().value()));
  std::filesystem::remove_all(dir);
}

// A file made before the id gets one on its next opening, keeps its version and notes, and
// keeps that id from then on.
TEST(StoreId, FileFromBeforeTheIdGetsOne) {
  const auto dir = make_temp_dir();
  const auto file = dir / "old.db";
  {
    auto db = Db::open(file);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->create());
  }
  raw_exec(file, "ALTER TABLE sync_local DROP COLUMN store_id;");
  auto db = Db::open(file);
  ASSERT_TRUE(db) << db.error().message;
  const std::string id = db->store_id().value();
  EXPECT_TRUE(is_hex_id(id)) << id;
  EXPECT_EQ(raw_query(file, "PRAGMA user_version"), "5");
  EXPECT_EQ(db->list().value().size(), 1u);
  db = Db::open(file);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->store_id().value(), id);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plim::store::test
