// The Trash: moving notes to it and back, listing it, emptying it and the retention purge.
#include "store/db.hpp"
#include "store/db_impl.hpp"
#include "store/db_sql.hpp"

namespace plim::store {

Result<bool> Db::Impl::is_trashed(std::string_view id) {
  auto use = stmts.use(sqltext::kIsTrashed);
  if (!use) return std::unexpected(std::move(use.error()));
  use->bind(1, id);
  auto row = use->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // A note that does not exist gives no row and counts as not trashed; the column is read only
  // when there is a row.
  return *row && use->int64(0) != 0;
}

// Call it with no transaction open on this connection, since SQLite refuses a checkpoint inside
// one. The statement runs first because its own writes go to the write-ahead log, which the
// checkpoint then copies into the database file and cuts to zero length.
Result<void> Db::Impl::wipe_deleted() {
  if (auto r = sql::exec(conn.get(), sqltext::kFtsOptimize); !r) return r;
  int log_frames = 0;
  int copied = 0;
  const int rc = sqlite3_wal_checkpoint_v2(conn.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                           &log_frames, &copied);
  // SQLITE_BUSY means another connection kept the checkpoint from finishing. That is no failure
  // here: the log stays for a later checkpoint.
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
    return std::unexpected(Error{sqlite3_errmsg(conn.get()), rc});
  }
  return {};
}

Result<bool> Db::trash_note(std::string_view id, std::int64_t at_ms) {
  std::lock_guard guard(impl_->lock);
  auto use = impl_->stmts.use(sqltext::kTrash);
  if (!use) return std::unexpected(std::move(use.error()));
  use->bind(1, at_ms);
  use->bind(2, id);
  if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
  // The count belongs to the connection's latest INSERT, UPDATE or DELETE, so it is read under the
  // same lock, right after the run. False means that no row changed.
  return sqlite3_changes64(impl_->conn.get()) > 0;
}

Result<std::optional<Note>> Db::restore_note(std::string_view id) {
  std::lock_guard guard(impl_->lock);
  {
    auto use = impl_->stmts.use(sqltext::kUntrash);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, id);
    if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
  }
  // No changed row gives an empty optional, which callers can tell from an error.
  if (sqlite3_changes64(impl_->conn.get()) == 0) return std::optional<Note>{};
  return impl_->get_note_internal(id);
}

Result<std::vector<Note>> Db::list_trash() {
  std::lock_guard guard(impl_->lock);
  std::vector<Note> notes;
  {
    auto use = impl_->stmts.use(sqltext::kListTrash);
    if (!use) return std::unexpected(std::move(use.error()));
    auto walked = use->each_row([&](const sql::Use& row) {
      notes.push_back(note_from_row(row));
      // Column 6, counted from 0, is this statement's trashed_at, so its select list and this
      // index must change together.
      notes.back().trashed_at = row.int64(6);
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
  }
  // Runs after the block above has ended the walk over the rows, and fills the tags of the
  // collected notes.
  if (auto r = impl_->fill_tags(notes, 0); !r) return std::unexpected(std::move(r.error()));
  return notes;
}

Result<std::int64_t> Db::empty_trash() {
  std::lock_guard guard(impl_->lock);
  {
    auto use = impl_->stmts.use(sqltext::kEmptyTrash);
    if (!use) return std::unexpected(std::move(use.error()));
    if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
  }
  // Taken before wipe_deleted, whose own statement could replace the connection's count.
  const auto gone = static_cast<std::int64_t>(sqlite3_changes64(impl_->conn.get()));
  if (gone > 0) {
    // The deletion is already done by now, so an error from here does not mean that the notes are
    // still there.
    if (auto r = impl_->wipe_deleted(); !r) return std::unexpected(std::move(r.error()));
  }
  return gone;
}

// Deletes the given notes in one transaction, so a failure at one id returns before anything is
// committed.
Result<std::int64_t> Db::empty_trash(std::span<const std::string_view> ids) {
  std::lock_guard guard(impl_->lock);
  auto tx = sql::Transaction::begin(impl_->conn.get());
  if (!tx) return std::unexpected(std::move(tx.error()));
  std::int64_t gone = 0;
  for (const std::string_view id : ids) {
    auto use = impl_->stmts.use(sqltext::kDeleteTrashed);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, id);
    if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
    // Adds what this one statement deleted. An id given twice counts once: for a, b, a with a and
    // b both in the Trash, the steps add 1, 1 and 0, and gone is 2.
    gone += sqlite3_changes64(impl_->conn.get());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  if (gone > 0) {
    // Must follow the commit, because the checkpoint cannot run inside the transaction.
    if (auto r = impl_->wipe_deleted(); !r) return std::unexpected(std::move(r.error()));
  }
  return gone;
}

Result<std::int64_t> Db::purge_trash(std::int64_t cutoff_ms, std::string_view keep_id) {
  std::lock_guard guard(impl_->lock);
  {
    auto use = impl_->stmts.use(sqltext::kPurgeTrash);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, cutoff_ms);
    use->bind(2, keep_id);
    if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
  }
  const auto gone = static_cast<std::int64_t>(sqlite3_changes64(impl_->conn.get()));
  // A purge that deletes nothing skips the wiping, and so costs a single statement.
  if (gone > 0) {
    if (auto r = impl_->wipe_deleted(); !r) return std::unexpected(std::move(r.error()));
  }
  return gone;
}

}  // namespace plim::store
