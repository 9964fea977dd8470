// The sync module's bookkeeping in the store: the settings row, the queue of notes to send, and
// what was applied from other devices (tables in store/sync_schema.hpp).
#include "store/db.hpp"
#include "store/db_impl.hpp"
#include "store/sync_schema.hpp"

namespace plim::store {

namespace {

// sync_settings() reads these columns by position, 0 to 5, so a change to their order here must be
// made there too.
constexpr char kReadSettings[] =
    "SELECT device_id, next_seq, folder, key_salt, key, folder_format FROM sync_local";
// IS treats NULL as a value: while no folder is stored the answer is a plain 0, so the first
// folder ever saved counts as a different one.
constexpr char kSameFolder[] = "SELECT folder IS ?1 FROM sync_local";
constexpr char kSaveSettings[] =
    "UPDATE sync_local SET folder = ?1, key_salt = ?2, key = ?3, folder_format = ?4";
// The device id, next_seq and the clocks are left as they are; only the folder and what belongs to
// it go.
constexpr char kForgetFolder[] =
    "UPDATE sync_local SET folder = NULL, key_salt = NULL, key = NULL, folder_format = NULL";
// Both leave out the notes of an import still under way (import_journal): they may yet be
// deleted again, and are sent once the import has ended.
constexpr char kQueued[] =
    "SELECT c.note_id, c.vector, c.deleted, c.versions, c.pending, n.id, n.title, n.body,\n"
    "       n.pinned, n.created_at, n.updated_at, c.base, c.edited, n.trashed_at\n"
    "  FROM sync_clock c LEFT JOIN notes n ON n.id = c.note_id WHERE c.pending = 1\n"
    "  AND c.note_id NOT IN (SELECT note_id FROM import_journal)";
// Must list the same columns in the same order as kQueued, because read_sync_queue() reads both by
// position. Only the pending filter is dropped.
constexpr char kEvery[] =
    "SELECT c.note_id, c.vector, c.deleted, c.versions, c.pending, n.id, n.title, n.body,\n"
    "       n.pinned, n.created_at, n.updated_at, c.base, c.edited, n.trashed_at\n"
    "  FROM sync_clock c LEFT JOIN notes n ON n.id = c.note_id\n"
    "  WHERE c.note_id NOT IN (SELECT note_id FROM import_journal)";
// Gives 1 for an empty sync_clock as well, since no row there has pending = 0.
constexpr char kNoneLeftOut[] = "SELECT NOT EXISTS (SELECT 1 FROM sync_clock WHERE pending = 0)";
// The vector has to match the one that was sent. If the row's vector has moved on since the queue
// was read, nothing is updated and the note stays pending for the next round.
constexpr char kMarkSent[] = "UPDATE sync_clock SET pending = 0 WHERE note_id = ?1 AND vector = ?2";
constexpr char kSetNextSeq[] = "UPDATE sync_local SET next_seq = ?1";
constexpr char kApplied[] = "SELECT device_id, seq FROM sync_applied";
// An update that changes nothing still fires the change triggers (sync_notes_au).
constexpr char kMarkEdited[] = "UPDATE notes SET title = title WHERE id = ?1";

// The clock columns of a row that starts with note_id, vector, deleted, versions, pending and
// has base and edited at base_at and base_at + 1.
SyncClock clock_from_row(const sql::Use& use, int base_at) {
  return SyncClock{use.text(1),       use.int64(2) != 0,          use.optional_text(3),
                   use.int64(4) != 0, use.optional_text(base_at), use.int64(base_at + 1) != 0};
}

}  // namespace

Result<SyncSettings> Db::sync_settings() {
  std::lock_guard guard(impl_->lock);
  auto use = impl_->stmts.use(kReadSettings);
  if (!use) return std::unexpected(std::move(use.error()));
  auto row = use->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // An empty table is an error here, not a set of defaults.
  if (!*row) return std::unexpected(Error{"the store has no sync settings"});
  SyncSettings out;
  out.device_id = use->text(0);
  out.next_seq = use->int64(1);
  out.folder = use->optional_text(2);
  // The salt and the key count only as a pair; if either is NULL, kept_key stays empty.
  if (!use->is_null(3) && !use->is_null(4)) out.kept_key = KeptKey{use->text(3), use->text(4)};
  out.folder_format = use->optional_text(5);
  return out;
}

// The requeue and the new settings are committed together. A failure at any step returns before
// the commit, so the store can't end up naming a new folder without its notes being queued for it.
Result<void> Db::save_sync_settings(const std::string& folder, const std::optional<KeptKey>& key,
                                    const std::string& folder_format) {
  std::lock_guard guard(impl_->lock);
  sqlite3* db = impl_->conn.get();
  auto tx = sql::Transaction::begin(db);
  if (!tx) return std::unexpected(std::move(tx.error()));
  bool same = false;
  {
    // The comparison has to come before the update below, which overwrites the stored folder.
    auto use = impl_->stmts.use(kSameFolder);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, folder);
    auto row = use->step();
    if (!row) return std::unexpected(std::move(row.error()));
    same = *row && use->int64(0) != 0;
  }
  if (!same) {
    // Segment numbers keep rising across folders: a device that knew this store in the new
    // folder before still reads its first segment there, which holds every note.
    if (auto r = sql::exec(db, sqltext::kSyncRequeueAll); !r) return r;
  }
  {
    auto use = impl_->stmts.use(kSaveSettings);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, folder);
    // Without a key, ?2 and ?3 stay unbound and are written as NULL, so a key kept earlier is
    // dropped even when the folder is the same.
    if (key) {
      use->bind(2, key->salt);
      use->bind(3, key->key);
    }
    use->bind(4, folder_format);
    if (auto r = use->run(); !r) return r;
  }
  return tx->commit();
}

// Nothing is requeued here. With the folder now NULL, the next save_sync_settings() finds a
// difference and requeues everything, even if it is given the same folder again.
Result<void> Db::forget_sync_folder() {
  std::lock_guard guard(impl_->lock);
  auto use = impl_->stmts.use(kForgetFolder);
  if (!use) return std::unexpected(std::move(use.error()));
  return use->run();
}

Result<void> Db::requeue_all_sync() {
  std::lock_guard guard(impl_->lock);
  sqlite3* db = impl_->conn.get();
  auto tx = sql::Transaction::begin(db);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (auto r = sql::exec(db, sqltext::kSyncRequeueAll); !r) return r;
  return tx->commit();
}

Result<void> Db::become_new_sync_device() {
  std::lock_guard guard(impl_->lock);
  sqlite3* db = impl_->conn.get();
  auto tx = sql::Transaction::begin(db);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (auto r = sql::exec(db, sqltext::kSyncCopyBecomesNew); !r) return r;
  if (auto r = sql::exec(db, sqltext::kSyncRequeueAll); !r) return r;
  return tx->commit();
}

// Takes no lock itself: the caller must already hold impl_->lock, as queued_sync_records() and
// all_sync_records() do.
Result<SyncQueue> Db::Impl::read_sync_queue(const char* query, bool every) {
  SyncQueue out;
  std::vector<Note> notes;          // the rows of the records that have one
  std::vector<std::size_t> owners;  // for each of notes, its record
  {
    // One read transaction: the queue and `all` are read at one moment.
    auto tx = sql::Transaction::begin(conn.get(), sql::Transaction::Kind::kDeferred);
    if (!tx) return std::unexpected(std::move(tx.error()));
    auto use = stmts.use(query);
    if (!use) return std::unexpected(std::move(use.error()));
    auto walked = use->each_row([&](const sql::Use& row) {
      out.records.push_back(SyncRecord{row.text(0), std::nullopt, clock_from_row(row, 11)});
      // The LEFT JOIN found no row in notes. The record still goes out, with its clock and no
      // note.
      if (row.is_null(5)) return;
      Note n;
      n.id = row.text(5);
      n.title = row.text(6);
      n.body = row.text(7);
      n.pinned = row.int64(8) != 0;
      n.created_at = row.int64(9);
      n.updated_at = row.int64(10);
      if (!row.is_null(13)) n.trashed_at = row.int64(13);
      notes.push_back(std::move(n));
      // Ties the note to its record by index, which stays valid while records grows. If the second
      // of three rows has no note, notes holds two entries and owners is {0, 2}.
      owners.push_back(out.records.size() - 1);
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    // Tags are filled for all the notes at once, still inside the read transaction, so they match
    // the rows just read.
    if (auto r = fill_tags(notes, 0); !r) return std::unexpected(std::move(r.error()));
    auto none = stmts.use(kNoneLeftOut);
    if (!none) return std::unexpected(std::move(none.error()));
    auto row = none->step();
    if (!row) return std::unexpected(std::move(row.error()));
    out.all = every || (*row && none->int64(0) != 0);
  }
  // The notes move into their records only now, because fill_tags() needs them side by side in one
  // vector.
  for (std::size_t i = 0; i < notes.size(); ++i) out.records[owners[i]].note = std::move(notes[i]);
  return out;
}

Result<SyncQueue> Db::queued_sync_records() {
  std::lock_guard guard(impl_->lock);
  return impl_->read_sync_queue(kQueued, false);
}

Result<SyncQueue> Db::all_sync_records() {
  std::lock_guard guard(impl_->lock);
  return impl_->read_sync_queue(kEvery, true);
}

// The marks and the new number are committed together or not at all. An empty list still moves
// next_seq on.
Result<void> Db::mark_sync_sent(const std::vector<SentNote>& sent, std::int64_t seq) {
  std::lock_guard guard(impl_->lock);
  auto tx = sql::Transaction::begin(impl_->conn.get());
  if (!tx) return std::unexpected(std::move(tx.error()));
  for (const SentNote& s : sent) {
    auto use = impl_->stmts.use(kMarkSent);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, s.id);
    use->bind(2, s.vector);
    if (auto r = use->run(); !r) return r;
  }
  {
    auto use = impl_->stmts.use(kSetNextSeq);
    if (!use) return std::unexpected(std::move(use.error()));
    // seq is the number just used: after 7, the next is 8.
    use->bind(1, seq + 1);
    if (auto r = use->run(); !r) return r;
  }
  return tx->commit();
}

Result<std::map<std::string, std::int64_t>> Db::sync_applied_upto() {
  std::lock_guard guard(impl_->lock);
  std::map<std::string, std::int64_t> out;
  auto use = impl_->stmts.use(kApplied);
  if (!use) return std::unexpected(std::move(use.error()));
  // A device with no row in sync_applied is missing from the map, rather than present with 0.
  auto walked = use->each_row([&](const sql::Use& row) { out[row.text(0)] = row.int64(1); });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return out;
}

// Returns the number of rows updated. An id with no note adds 0, and an id listed twice is counted
// twice.
Result<std::int64_t> Db::mark_edited(const std::vector<std::string>& ids) {
  std::lock_guard guard(impl_->lock);
  auto tx = sql::Transaction::begin(impl_->conn.get());
  if (!tx) return std::unexpected(std::move(tx.error()));
  std::int64_t marked = 0;
  for (const std::string& id : ids) {
    auto use = impl_->stmts.use(kMarkEdited);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, id);
    if (auto r = use->run(); !r) return std::unexpected(std::move(r.error()));
    // Counts just the rows the UPDATE itself touched, not those its triggers changed, and must be
    // read before another statement runs on this connection.
    marked += sqlite3_changes64(impl_->conn.get());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  return marked;
}

}  // namespace plim::store
