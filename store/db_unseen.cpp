// The window's record of notes that apply_sync changed: a temporary table and triggers on this
// connection only, nothing in the file.
#include "store/db.hpp"
#include "store/db_impl.hpp"

namespace plim::store {

namespace {

// apply_sync is the only writer that sets sync_local.applying.
constexpr char kRecord[] =
    "CREATE TEMP TABLE IF NOT EXISTS sync_unseen (\n"
    "  note_id TEXT PRIMARY KEY,\n"
    "  round INTEGER\n"
    ") WITHOUT ROWID;"
    "CREATE TEMP TRIGGER IF NOT EXISTS sync_unseen_ai AFTER INSERT ON main.notes\n"
    "WHEN (SELECT applying FROM main.sync_local) = 1 BEGIN\n"
    "  INSERT OR REPLACE INTO sync_unseen (note_id, round) VALUES (new.id, NULL);\n"
    "END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS sync_unseen_au AFTER UPDATE ON main.notes\n"
    "WHEN (SELECT applying FROM main.sync_local) = 1 BEGIN\n"
    "  INSERT OR REPLACE INTO sync_unseen (note_id, round) VALUES (new.id, NULL);\n"
    "END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS sync_unseen_ad AFTER DELETE ON main.notes\n"
    "WHEN (SELECT applying FROM main.sync_local) = 1 BEGIN\n"
    "  INSERT OR REPLACE INTO sync_unseen (note_id, round) VALUES (old.id, NULL);\n"
    "END;";
constexpr char kNumber[] = "UPDATE temp.sync_unseen SET round = ?1 WHERE round IS NULL";
constexpr char kForgetRounds[] = "DELETE FROM temp.sync_unseen WHERE round <= ?1";
constexpr char kIsRecorded[] = "SELECT 1 FROM temp.sync_unseen WHERE note_id = ?1";
constexpr char kForgetNote[] = "DELETE FROM temp.sync_unseen WHERE note_id = ?1";

// Runs query (prepared for this call: the table may not exist yet) with one parameter.
template <class T>
Result<void> run_with(sqlite3* db, const char* query, T arg) {
  auto use = sql::prepare(db, query);
  if (!use) return std::unexpected(std::move(use.error()));
  use->bind(1, arg);
  return use->run();
}

}  // namespace

Result<void> Db::record_remote_changes() {
  std::lock_guard guard(impl_->lock);
  return sql::exec(impl_->conn.get(), kRecord);
}

Result<void> Db::number_remote_changes(std::int64_t round) {
  std::lock_guard guard(impl_->lock);
  return run_with(impl_->conn.get(), kNumber, round);
}

Result<void> Db::forget_remote_changes(std::int64_t upto_round) {
  std::lock_guard guard(impl_->lock);
  return run_with(impl_->conn.get(), kForgetRounds, upto_round);
}

Result<bool> Db::is_remote_change(std::string_view id) {
  std::lock_guard guard(impl_->lock);
  auto use = sql::prepare(impl_->conn.get(), kIsRecorded);
  if (!use) return false;  // no such table: recording never started
  use->bind(1, id);
  return use->step();
}

Result<void> Db::forget_remote_change(std::string_view id) {
  std::lock_guard guard(impl_->lock);
  return run_with(impl_->conn.get(), kForgetNote, id);
}

}  // namespace plim::store
