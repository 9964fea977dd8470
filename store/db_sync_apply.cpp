// Db::apply_sync: remote note states written in one transaction, through staging tables.
#include "store/db.hpp"
#include "store/db_impl.hpp"

namespace plim::store {

namespace {

constexpr char kClockOf[] =
    "SELECT note_id, vector, deleted, versions, pending, base, edited FROM sync_clock\n"
    "  WHERE note_id = ?1";
// Set only inside this transaction, so that the change triggers do not queue remote states as
// local changes (and the window's record of remote changes sees them).
constexpr char kApplyingOn[] = "UPDATE sync_local SET applying = 1";
constexpr char kApplyingOff[] = "UPDATE sync_local SET applying = 0";

// The merged notes are written in batches through staging tables of the connection's own
// (temporary, in memory): the full-text index writes out what it gathered at the end of every
// statement that fires its triggers, so one statement per note would cost it one small write
// per note (most of a first round's time, measured with sync_bench).
constexpr char kStageTables[] =
    "CREATE TEMP TABLE IF NOT EXISTS sync_apply (id TEXT NOT NULL, kind INTEGER NOT NULL,"
    " title TEXT, body TEXT, pinned INTEGER, created_at INTEGER, updated_at INTEGER,"
    " reset_tags INTEGER NOT NULL, vector TEXT NOT NULL, deleted INTEGER NOT NULL,"
    " versions TEXT, pending INTEGER NOT NULL, base TEXT, edited INTEGER NOT NULL,"
    " trashed_at INTEGER);"
    "CREATE TEMP TABLE IF NOT EXISTS sync_apply_tags (note_id TEXT NOT NULL, tag TEXT NOT NULL);";
constexpr char kStageClear[] = "DELETE FROM temp.sync_apply; DELETE FROM temp.sync_apply_tags;";
constexpr char kStage[] =
    "INSERT INTO temp.sync_apply (id, kind, title, body, pinned, created_at, updated_at,"
    " reset_tags, vector, deleted, versions, pending, base, edited, trashed_at)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";
constexpr char kStageTag[] = "INSERT INTO temp.sync_apply_tags (note_id, tag) VALUES (?1, ?2)";
constexpr char kDeleteStaged[] =
    "DELETE FROM notes WHERE id IN (SELECT id FROM temp.sync_apply\n"
    "  WHERE kind = 2 AND rowid BETWEEN ?1 AND ?2)";
// A note is written only when what the merge shows differs from the row, its place in the Trash
// included: a move to the Trash or out of it made on another device arrives as its trashed_at.
constexpr char kUpsertStaged[] =
    "INSERT INTO notes (id, title, body, pinned, created_at, updated_at, trashed_at)\n"
    "  SELECT id, title, body, pinned, created_at, updated_at, trashed_at FROM temp.sync_apply\n"
    "  WHERE kind = 1 AND rowid BETWEEN ?1 AND ?2 ORDER BY rowid\n"
    "  ON CONFLICT (id) DO UPDATE SET title = excluded.title, body = excluded.body,\n"
    "    pinned = excluded.pinned, created_at = excluded.created_at,\n"
    "    updated_at = excluded.updated_at, trashed_at = excluded.trashed_at";
constexpr char kResetStagedTags[] =
    "DELETE FROM tags WHERE note_id IN (SELECT id FROM temp.sync_apply WHERE reset_tags = 1);"
    "INSERT OR IGNORE INTO tags (note_id, tag) SELECT note_id, tag FROM temp.sync_apply_tags\n"
    "  ORDER BY rowid;";
constexpr char kUpsertStagedClocks[] =
    "INSERT INTO sync_clock (note_id, vector, deleted, versions, pending, base, edited)\n"
    "  SELECT id, vector, deleted, versions, pending, base, edited FROM temp.sync_apply\n"
    "  WHERE true\n"
    "  ON CONFLICT (note_id) DO UPDATE SET vector = excluded.vector,\n"
    "    deleted = excluded.deleted, versions = excluded.versions, pending = excluded.pending,\n"
    "    base = excluded.base, edited = excluded.edited;";
// The staged notes whose title, body or tags (a history state) the apply is about to replace.
constexpr char kStagedTextChanges[] =
    "SELECT s.id FROM temp.sync_apply s JOIN notes n ON n.id = s.id\n"
    "  WHERE s.kind = 1 AND (n.title IS NOT s.title OR n.body IS NOT s.body OR s.reset_tags = 1)";
constexpr char kLiveNotes[] = "SELECT count(*) FROM notes WHERE trashed_at IS NULL";
constexpr char kRecordApplied[] =
    "INSERT OR REPLACE INTO sync_applied (device_id, seq) VALUES (?1, ?2)";
// The staged kind column, from RowChange.
constexpr std::int64_t kind_of(RowChange change) {
  return change == RowChange::kWrite ? 1 : change == RowChange::kDelete ? 2 : 0;
}
// Notes rows written per statement. The store's import moves its staged notes in batches of
// the same size, for the same reason: one statement for thousands of notes leaves a single
// huge full-text segment that the index then merges piece by piece during later edits.
constexpr std::int64_t kApplyBatch = 500;

#define TRY(expr) \
  if (auto r_ = (expr); !r_) return std::unexpected(std::move(r_.error()))

}  // namespace

struct SyncApply::Batch {
  Db::Impl& impl;
  std::int64_t staged = 0;  // rows in temp.sync_apply, numbered 1.. in staging order
  bool discarded = false;
};

Result<SyncRecord> SyncApply::read(const std::string& id) {
  Db::Impl& impl = batch_.impl;
  SyncRecord out{id, std::nullopt, std::nullopt};
  auto note = impl.get_note_internal(id);
  if (!note) return std::unexpected(std::move(note.error()));
  out.note = std::move(*note);
  auto use = impl.stmts.use(kClockOf);
  if (!use) return std::unexpected(std::move(use.error()));
  use->bind(1, id);
  auto row = use->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (*row) {
    out.clock = SyncClock{use->text(1),       use->int64(2) != 0,    use->optional_text(3),
                          use->int64(4) != 0, use->optional_text(5), use->int64(6) != 0};
  }
  return out;
}

Result<void> SyncApply::write(const SyncWrite& w) {
  Db::Impl& impl = batch_.impl;
  sqlite3* db = impl.conn.get();
  if (batch_.staged == 0) {
    TRY(sql::exec(db, kStageTables));
    TRY(sql::exec(db, kStageClear));
  }
  const bool write_row = w.row == RowChange::kWrite;
  const bool reset_tags = write_row && w.write_tags;
  {
    auto use = impl.stmts.use(kStage);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, w.id);
    use->bind(2, kind_of(w.row));
    if (write_row) {
      use->bind(3, w.note.title);
      use->bind(4, w.note.body);
      use->bind(5, std::int64_t{w.note.pinned ? 1 : 0});
      use->bind(6, w.note.created_at);
      use->bind(7, w.note.updated_at);
      if (w.note.trashed_at) use->bind(15, *w.note.trashed_at);  // left unbound: NULL
    }
    use->bind(8, std::int64_t{reset_tags ? 1 : 0});
    use->bind(9, w.clock.vector);
    use->bind(10, std::int64_t{w.clock.deleted ? 1 : 0});
    if (w.clock.versions) use->bind(11, *w.clock.versions);  // left unbound: NULL
    use->bind(12, std::int64_t{w.clock.pending ? 1 : 0});
    if (w.clock.base) use->bind(13, *w.clock.base);  // left unbound: NULL
    use->bind(14, std::int64_t{w.clock.edited ? 1 : 0});
    TRY(use->run());
  }
  ++batch_.staged;
  if (!reset_tags) return {};
  for (const auto& tag : w.note.tags) {
    auto add = impl.stmts.use(kStageTag);
    if (!add) return std::unexpected(std::move(add.error()));
    add->bind(1, w.id);
    add->bind(2, tag);
    TRY(add->run());
  }
  return {};
}

Result<std::int64_t> SyncApply::live_notes() {
  auto use = batch_.impl.stmts.use(kLiveNotes);
  if (!use) return std::unexpected(std::move(use.error()));
  auto row = use->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return use->int64(0);
}

void SyncApply::discard() { batch_.discarded = true; }

namespace {

Result<void> write_staged(sqlite3* db, sql::StatementCache& stmts, std::int64_t rows) {
  for (const char* query : {kDeleteStaged, kUpsertStaged}) {
    for (std::int64_t first = 1; first <= rows; first += kApplyBatch) {
      auto use = stmts.use(query);
      if (!use) return std::unexpected(std::move(use.error()));
      use->bind(1, first);
      use->bind(2, first + kApplyBatch - 1);
      TRY(use->run());
    }
  }
  TRY(sql::exec(db, kResetStagedTags));
  TRY(sql::exec(db, kUpsertStagedClocks));
  return sql::exec(db, kStageClear);
}

}  // namespace

Result<void> Db::apply_sync(const std::function<Result<void>(SyncApply&)>& merge,
                            const std::map<std::string, std::int64_t>& upto) {
  std::lock_guard guard(impl_->lock);
  sqlite3* db = impl_->conn.get();
  auto tx = sql::Transaction::begin(db);
  if (!tx) return std::unexpected(std::move(tx.error()));
  TRY(sql::exec(db, kApplyingOn));
  SyncApply::Batch batch{*impl_};
  SyncApply apply(batch);
  TRY(merge(apply));
  if (batch.discarded) return {};  // the transaction rolls back as it ends
  if (batch.staged > 0) {
    // The text a round replaces stays in the note's history.
    std::vector<std::string> replaced;
    {
      auto use = impl_->stmts.use(kStagedTextChanges);
      if (!use) return std::unexpected(std::move(use.error()));
      TRY(use->each_row([&](const sql::Use& row) { replaced.push_back(row.text(0)); }));
    }
    for (const auto& id : replaced) {
      if (auto r = impl_->record_history(id, false); !r)
        return std::unexpected(std::move(r.error()));
    }
    TRY(write_staged(db, impl_->stmts, batch.staged));
  }
  for (const auto& [device, seq] : upto) {
    auto use = impl_->stmts.use(kRecordApplied);
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, device);
    use->bind(2, seq);
    TRY(use->run());
  }
  TRY(sql::exec(db, kApplyingOff));
  return tx->commit();
}

}  // namespace plim::store
