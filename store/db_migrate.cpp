// The version step run by every opening and after a restore: pragmas, then the schema only when
// the file lacks part of it.
#include <initializer_list>
#include <span>

#include "store/db_impl.hpp"
#include "store/db_sql.hpp"
#include "store/history_schema.hpp"
#include "store/store_identity.hpp"
#include "store/sync_schema.hpp"

namespace plim::store {

namespace {

// The user_version this program writes.
constexpr std::int64_t kVersion = 5;

// Runs SQL batches in order; the first failure ends it with SQLite's message.
Result<void> exec_all(sqlite3* db, std::initializer_list<const char*> batches) {
  for (const char* batch : batches) {
    if (auto r = sql::exec(db, batch); !r) return r;
  }
  return {};
}

// The first column of a one-row query as a number.
Result<std::int64_t> number(sqlite3* db, const char* query) {
  auto use = sql::prepare(db, query);
  if (!use) return std::unexpected(std::move(use.error()));
  auto row = use->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return *row ? use->int64(0) : 0;
}

// Whether the file already holds this version's schema: a current user_version, every object
// the schema scripts make, and the sync_local row with the store's id. Reads only, so that an
// opening that changes nothing never waits for another connection's write transaction.
Result<bool> schema_is_current(sqlite3* db, std::int64_t version) {
  if (version < kVersion) return false;
  auto objects = number(db, sqltext::kCountSchemaObjects);
  if (!objects) return std::unexpected(std::move(objects.error()));
  if (*objects != sqltext::kSchemaObjects) return false;
  auto local = number(db, sqltext::kCountSyncLocal);
  if (!local) return std::unexpected(std::move(local.error()));
  if (*local != 1) return false;
  auto has_id = number(db, sqltext::kHasStoreIdColumn);
  if (!has_id) return std::unexpected(std::move(has_id.error()));
  if (*has_id == 0) return false;
  auto id = number(db, sqltext::kCountStoreId);
  if (!id) return std::unexpected(std::move(id.error()));
  return *id == 1;
}

// Adds the columns later versions brought to a file whose tables were made without them.
Result<void> add_missing_columns(sqlite3* db, std::span<const sqltext::AddedColumn> columns) {
  for (const auto& added : columns) {
    auto use = sql::prepare(db, "SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2");
    if (!use) return std::unexpected(std::move(use.error()));
    use->bind(1, std::string_view(added.table));
    use->bind(2, std::string_view(added.column));
    auto row = use->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row && use->int64(0) > 0) continue;
    // Names and definitions are this program's own constants, never outside input.
    const std::string alter = std::string("ALTER TABLE ") + added.table + " ADD COLUMN " +
                              added.column + " " + added.definition + ";";
    if (auto r = sql::exec(db, alter.c_str()); !r) return r;
  }
  return {};
}

}  // namespace

// Pragmas; then, only when the file lacks part of this version's schema, one write transaction
// with the version steps it still needs and the schema scripts:
// Version 1 or less -> 2: the full-text table and its triggers are made anew (with one- and
// two-character prefix indexes) and filled from notes, so every note stays findable and a search
// finds what it found before. A version 0 file also gets its tables here.
// Then the schema scripts with the sync tables, so that a file from a later version (which keeps
// its number) missing any of them gets them too; version 2 or less -> 3 gives the notes the file
// already holds a first vector and queues them for the first sync round; version 3 -> 4 adds
// the columns kSyncAddedColumns lists to the sync tables made before them; version 4 -> 5 adds
// the notes columns kNoteAddedColumns lists (trashed_at: every note already there stays live)
// and the Trash's index, makes the sync change triggers anew (their bases carry trashed_at) and
// notes_au to follow the indexed text only, and adds the note
// history table (history_schema.hpp), empty: no earlier state of a note is known.
// Any file without the store's id (store_identity.hpp) gets the column and a fresh random id,
// whatever its version (the id came without a version number of its own).
// The import journal (kImportJournalSchema) is made by the schema scripts in any version; a file
// without it holds no import under way.
// Last, the notes of an import that did not end are deleted (clean_stale_import).
// A file above 5 gets only the schema scripts (and missing columns) and keeps its version.
Result<void> migrate(sqlite3* db) {
  // temp_store: an insert that fires the full-text trigger keeps a statement journal, which
  // otherwise lands in a temporary file and, during a large import, costs more writes than
  // the database itself.
  // secure_delete: what a delete or an update frees (a row's old text within its page, whole
  // pages) is overwritten with zeroes, so that text replaced or deleted for good is not left
  // readable in the file. delete_bench: a Delete Forever's DELETE costs the same with it (2.4 ms
  // of CPU against 4.6 ms without, within the noise, on 100,000 notes).
  if (auto r = exec_all(db, {"PRAGMA journal_mode = WAL;", "PRAGMA foreign_keys = ON;",
                             "PRAGMA synchronous = NORMAL;", "PRAGMA temp_store = MEMORY;",
                             "PRAGMA secure_delete = ON;"});
      !r) {
    return r;
  }
  auto version = number(db, "PRAGMA user_version;");
  if (!version) return std::unexpected(std::move(version.error()));
  auto current = schema_is_current(db, *version);
  if (!current) return std::unexpected(std::move(current.error()));
  if (*current) return clean_stale_import(db);

  // One transaction, so that a failure leaves the file as it was (DDL and user_version are
  // transactional in SQLite).
  auto tx = sql::Transaction::begin(db);
  if (!tx) return std::unexpected(std::move(tx.error()));
  // Read again under the write lock: another connection may have made the step meanwhile.
  version = number(db, "PRAGMA user_version;");
  if (!version) return std::unexpected(std::move(version.error()));
  if (*version < 2) {
    if (auto r =
            exec_all(db, {sqltext::kDropFts, sqltext::kSchemaTables, sqltext::kFtsTable,
                          sqltext::kFtsTriggers, sqltext::kFillFts, "PRAGMA user_version = 2;"});
        !r) {
      return r;
    }
    *version = 2;
  }
  if (*version < 5) {
    // Made anew below, following the indexed text only.
    if (auto r = sql::exec(db, "DROP TRIGGER IF EXISTS notes_au;"); !r) return r;
  }
  if (auto r = exec_all(
          db, {sqltext::kSchemaTables, sqltext::kFtsTable, sqltext::kFtsTriggers,
               sqltext::kSyncSchema, sqltext::kHistorySchema, sqltext::kImportJournalSchema});
      !r) {
    return r;
  }
  if (auto r = add_missing_columns(db, sqltext::kSyncAddedColumns); !r) return r;
  if (auto r = add_missing_columns(db, sqltext::kNoteAddedColumns); !r) return r;
  if (auto r = add_missing_columns(db, sqltext::kStoreIdColumns); !r) return r;
  if (auto r = sql::exec(db, sqltext::kFillStoreId); !r) return r;
  if (auto r = sql::exec(db, sqltext::kTrashIndex); !r) return r;
  if (*version < 5) {
    // Change triggers before version 5 recorded bases without the note's place in the Trash
    // (version 3's recorded none): made anew over the added columns.
    if (auto r = exec_all(db, {sqltext::kSyncDropTriggers, sqltext::kSyncSchema}); !r) return r;
  }
  if (*version < 3) {
    if (auto r = sql::exec(db, sqltext::kSyncSeed); !r) return r;
  }
  if (*version < kVersion) {
    if (auto r = sql::exec(db, "PRAGMA user_version = 5;"); !r) return r;
  }
  if (auto r = tx->commit(); !r) return r;
  return clean_stale_import(db);
}

}  // namespace plim::store
