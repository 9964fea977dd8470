// The store's SQL texts, kept in one place so that each has a single address for the
// statement cache.
#pragma once

#include "store/sync_schema.hpp"

namespace plim::store::sqltext {

// The schema script, run as three batches: the tables and indexes, the full-text table, and the
// triggers that make the full-text table follow notes.
inline constexpr char kSchemaTables[] =
    "CREATE TABLE IF NOT EXISTS notes (\n"
    "                id         TEXT PRIMARY KEY,\n"
    "                title      TEXT NOT NULL DEFAULT '',\n"
    "                body       TEXT NOT NULL DEFAULT '',\n"
    "                pinned     INTEGER NOT NULL DEFAULT 0,\n"
    "                created_at INTEGER NOT NULL,\n"
    "                updated_at INTEGER NOT NULL\n"
    "            );"
    "CREATE INDEX IF NOT EXISTS idx_notes_pinned_updated\n"
    "                ON notes(pinned DESC, updated_at DESC);"
    "CREATE TABLE IF NOT EXISTS tags (\n"
    "                note_id TEXT NOT NULL,\n"
    "                tag     TEXT NOT NULL,\n"
    "                PRIMARY KEY (note_id, tag),\n"
    "                FOREIGN KEY (note_id) REFERENCES notes(id) ON DELETE CASCADE\n"
    "            );"
    "CREATE INDEX IF NOT EXISTS idx_tags_tag ON tags(tag);";
// Removes the full-text table and its triggers, before a version step makes them anew.
inline constexpr char kDropFts[] =
    "DROP TABLE IF EXISTS notes_fts; DROP TRIGGER IF EXISTS notes_ai;"
    " DROP TRIGGER IF EXISTS notes_ad; DROP TRIGGER IF EXISTS notes_au;";
// The full-text table from version 2 on. It also indexes every one- and two-character prefix,
// so that the first letters of a word read one posting list instead of merging those of every
// word that starts with them. Measured with the sqlite3 shell on make-bench-store's 100,000
// notes: MATCH 'm*' counting 99,198 matches took 132 ms of CPU without and 6 ms with; the file
// grows by about an eighth.
inline constexpr char kFtsTable[] =
    "CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(\n"
    "                id UNINDEXED, title, body, tokenize='porter unicode61', prefix='1 2'\n"
    "            );";
// notes_au follows changes of the indexed text only (from version 5 on; before, every update of
// a row, a pin, a tag's touch or a move to the Trash, wrote its text into the index again).
inline constexpr char kFtsTriggers[] =
    "CREATE TRIGGER IF NOT EXISTS notes_ai AFTER INSERT ON notes BEGIN\n"
    "                INSERT INTO notes_fts(rowid, id, title, body)\n"
    "                VALUES (new.rowid, new.id, new.title, new.body);\n"
    "            END;"
    "CREATE TRIGGER IF NOT EXISTS notes_ad AFTER DELETE ON notes BEGIN\n"
    "                DELETE FROM notes_fts WHERE rowid = old.rowid;\n"
    "            END;"
    "CREATE TRIGGER IF NOT EXISTS notes_au AFTER UPDATE OF title, body ON notes BEGIN\n"
    "                DELETE FROM notes_fts WHERE rowid = old.rowid;\n"
    "                INSERT INTO notes_fts(rowid, id, title, body)\n"
    "                VALUES (new.rowid, new.id, new.title, new.body);\n"
    "            END;";

// Counts the objects of kSchemaTables, kFtsTable, kFtsTriggers, kSyncSchema, kHistorySchema and
// kImportJournalSchema the file holds;
// a file with all kSchemaObjects of them needs no schema script (see migrate).
inline constexpr char kCountSchemaObjects[] =
    "SELECT count(*) FROM sqlite_master WHERE name IN ("
    "'notes', 'idx_notes_pinned_updated', 'tags', 'idx_tags_tag',"
    " 'notes_fts', 'notes_ai', 'notes_ad', 'notes_au',"
    " 'sync_local', 'sync_clock', 'sync_clock_pending', 'sync_applied',"
    " 'sync_notes_ai', 'sync_notes_au', 'sync_notes_ad', 'sync_tags_ai', 'sync_tags_ad',"
    " 'idx_notes_trashed', 'note_history', 'note_history_note', 'note_history_notes_ad',"
    " 'import_journal')";
inline constexpr long long kSchemaObjects = 22;
// sync_local's one row, made by kSyncSchema.
inline constexpr char kCountSyncLocal[] = "SELECT count(*) FROM sync_local";

// Columns later versions added to notes, for files whose table was made before: trashed_at is
// when the note was moved to the Trash (ms since the Unix epoch), NULL for a live note. migrate
// adds each one a file lacks, before kTrashIndex.
inline constexpr AddedColumn kNoteAddedColumns[] = {
    {"notes", "trashed_at", "INTEGER"},
};
// The Trash's own index: only trashed notes are in it, so it costs a live note nothing, and the
// Trash is listed and purged without reading the live notes.
inline constexpr char kTrashIndex[] =
    "CREATE INDEX IF NOT EXISTS idx_notes_trashed ON notes(trashed_at DESC)"
    " WHERE trashed_at IS NOT NULL;";

// Fills the freshly created full-text table from the notes already in the file.
inline constexpr char kFillFts[] =
    "INSERT INTO notes_fts(rowid, id, title, body) SELECT rowid, id, title, body FROM notes;";

inline constexpr char kInsertNote[] =
    "INSERT INTO notes (id, title, body, pinned, created_at, updated_at)\n"
    "             VALUES (?1, '', '', 0, ?2, ?2)";
// Column 6: trashed_at (NULL for a live note). Trashed notes too.
inline constexpr char kGetNote[] =
    "SELECT id, title, body, pinned, created_at, updated_at, trashed_at\n"
    "             FROM notes WHERE id = ?1";
inline constexpr char kTagsFor[] = "SELECT tag FROM tags WHERE note_id = ?1 ORDER BY tag";
// Every tag of every note, grouped by note in the order kTagsFor gives per note.
inline constexpr char kAllTags[] = "SELECT note_id, tag FROM tags ORDER BY note_id, tag";
// Also answers each rowid (column 6), and orders equal keys by rowid as the list index does, so
// that a list can also give the list order kept for searches.
inline constexpr char kList[] =
    "SELECT id, title, body, pinned, created_at, updated_at, rowid\n"
    "             FROM notes WHERE trashed_at IS NULL\n"
    "             ORDER BY pinned DESC, updated_at DESC, rowid";
// The database file's size in bytes.
inline constexpr char kFileSize[] =
    "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()";
inline constexpr char kUpdate[] =
    "UPDATE notes SET title = ?1, body = ?2, pinned = ?3, updated_at = ?4\n"
    "             WHERE id = ?5";
inline constexpr char kDelete[] = "DELETE FROM notes WHERE id = ?1";

inline constexpr char kAddTag[] = "INSERT OR IGNORE INTO tags (note_id, tag) VALUES (?1, ?2)";
inline constexpr char kTouch[] = "UPDATE notes SET updated_at = ?1 WHERE id = ?2";
inline constexpr char kRemoveTag[] = "DELETE FROM tags WHERE note_id = ?1 AND tag = ?2";

// The word block. The full-text table's rowid is the rowid of its notes row (the triggers and
// the version step keep it so), which lets the block find notes without reading the table's
// id column: the rowids found are either looked up one by one (few matches) or used as a
// filter while the notes are read in list order through the list index (many matches).
inline constexpr char kSearchFtsRowids[] = "SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?1";
inline constexpr char kNoteByRowid[] =
    "SELECT id, title, body, pinned, created_at, updated_at, rowid FROM notes\n"
    "                 WHERE rowid = ?1 AND trashed_at IS NULL";
inline constexpr char kSearchFtsOrdered[] =
    "SELECT id, title, body, pinned, created_at, updated_at\n"
    "                 FROM notes INDEXED BY idx_notes_pinned_updated\n"
    "                 WHERE rowid IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?1)\n"
    "                   AND trashed_at IS NULL\n"
    "                 ORDER BY pinned DESC, updated_at DESC";
// The same blocks as rowids only, ordered afterwards by the list order kept in memory.
inline constexpr char kSearchLikeRowids[] =
    "SELECT rowid FROM notes\n"
    "                 WHERE lower(title) LIKE ?1 ESCAPE '\\'\n"
    "                    OR lower(body) LIKE ?1 ESCAPE '\\'";
inline constexpr char kSearchTagRowids[] =
    "SELECT rowid FROM notes\n"
    "             WHERE id IN (SELECT note_id FROM tags WHERE tag LIKE ?1 ESCAPE '\\')";
inline constexpr char kSearchLike[] =
    "SELECT id, title, body, pinned, created_at, updated_at\n"
    "                 FROM notes\n"
    "                 WHERE (lower(title) LIKE ?1 ESCAPE '\\'\n"
    "                    OR lower(body) LIKE ?1 ESCAPE '\\') AND trashed_at IS NULL\n"
    "                 ORDER BY pinned DESC, updated_at DESC";
// The tag block: notes carrying a tag that matches, each once, in list order. These rows are
// sorted apart from the list index, so notes with equal keys are ordered by rowid as the index
// orders them (the word block and search_ids give the same order).
inline constexpr char kSearchTags[] =
    "SELECT id, title, body, pinned, created_at, updated_at\n"
    "             FROM notes\n"
    "             WHERE id IN (SELECT note_id FROM tags WHERE tag LIKE ?1 ESCAPE '\\')\n"
    "               AND trashed_at IS NULL\n"
    "             ORDER BY pinned DESC, updated_at DESC, rowid";

// The Trash. A note is trashed by setting trashed_at, which leaves its text, tags and updated_at
// as they were, so that a restore puts it back exactly as it was.
inline constexpr char kTrash[] =
    "UPDATE notes SET trashed_at = ?1 WHERE id = ?2 AND trashed_at IS NULL";
inline constexpr char kUntrash[] =
    "UPDATE notes SET trashed_at = NULL WHERE id = ?1 AND trashed_at IS NOT NULL";
// Whether a note is trashed: one row (1 or 0) for a note that exists, none otherwise.
inline constexpr char kIsTrashed[] = "SELECT trashed_at IS NOT NULL FROM notes WHERE id = ?1";
// Most recently trashed first; column 6 is trashed_at.
inline constexpr char kListTrash[] =
    "SELECT id, title, body, pinned, created_at, updated_at, trashed_at\n"
    "             FROM notes INDEXED BY idx_notes_trashed WHERE trashed_at IS NOT NULL\n"
    "             ORDER BY trashed_at DESC, rowid";
inline constexpr char kEmptyTrash[] = "DELETE FROM notes WHERE trashed_at IS NOT NULL";
// One note of those the Trash showed, if it is still there.
inline constexpr char kDeleteTrashed[] =
    "DELETE FROM notes WHERE id = ?1 AND trashed_at IS NOT NULL";
// Merges the full-text index into one segment. FTS5 records a deletion as a marker under each
// of the row's words in a new segment and drops the words themselves only when a merge takes in
// every older segment: until then a note deleted for good is still spelled out in the index.
inline constexpr char kFtsOptimize[] = "INSERT INTO notes_fts(notes_fts) VALUES('optimize')";
// Trashed at or before ?1, except the note ?2.
inline constexpr char kPurgeTrash[] =
    "DELETE FROM notes WHERE trashed_at IS NOT NULL AND trashed_at <= ?1 AND id IS NOT ?2";

inline constexpr char kDuplicateNote[] =
    "INSERT INTO notes (id, title, body, pinned, created_at, updated_at)\n"
    "                     VALUES (?1, ?2, ?3, 0, ?4, ?4)";
inline constexpr char kDuplicateTag[] = "INSERT INTO tags (note_id, tag) VALUES (?1, ?2)";

inline constexpr char kImportExists[] = "SELECT 1 FROM notes WHERE id = ?1";
// Import stages its notes in a table of the connection's own (temporary, in memory) and moves
// them into notes a few hundred per statement, in the order they were staged.
inline constexpr char kImportStageTable[] =
    "CREATE TEMP TABLE IF NOT EXISTS import_notes (id TEXT NOT NULL, title TEXT NOT NULL,"
    " body TEXT NOT NULL, pinned INTEGER NOT NULL, created_at INTEGER NOT NULL,"
    " updated_at INTEGER NOT NULL, trashed_at INTEGER)";
inline constexpr char kImportStage[] =
    "INSERT INTO temp.import_notes (id, title, body, pinned, created_at, updated_at, trashed_at)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
inline constexpr char kImportStaged[] =
    "INSERT INTO notes (id, title, body, pinned, created_at, updated_at, trashed_at)\n"
    "                 SELECT id, title, body, pinned, created_at, updated_at, trashed_at\n"
    "                 FROM temp.import_notes WHERE rowid BETWEEN ?1 AND ?2 ORDER BY rowid";
inline constexpr char kImportStageClear[] = "DELETE FROM temp.import_notes";
// An import's edit of a live note: ?4 the file's updated_at, kept when later than the note's,
// else ?5 (now).
inline constexpr char kImportEdit[] =
    "UPDATE notes SET title = ?1, body = ?2, pinned = ?3,\n"
    "                 updated_at = CASE WHEN ?4 > updated_at THEN ?4 ELSE ?5 END\n"
    "                 WHERE id = ?6 AND trashed_at IS NULL";

// The notes a large import has inserted in its committed chunks while it has not ended: sync
// leaves them out, and an import that fails (or a process killed in one) has them deleted
// again. Empty whenever no import is under way.
inline constexpr char kImportJournalSchema[] =
    "CREATE TABLE IF NOT EXISTS import_journal (note_id TEXT PRIMARY KEY) WITHOUT ROWID;";
inline constexpr char kImportJournalStaged[] =
    "INSERT INTO import_journal (note_id) SELECT id FROM temp.import_notes";
inline constexpr char kImportJournalAny[] = "SELECT EXISTS (SELECT 1 FROM import_journal)";
inline constexpr char kImportJournalClear[] = "DELETE FROM import_journal";
// Undoes the chunks of an import that did not end: its notes go with their tags, search rows,
// history and sync clocks, with `applying` set so that the change triggers record no deletion
// for notes no other device has seen.
inline constexpr char kImportJournalUndo[] =
    "UPDATE sync_local SET applying = 1;"
    "DELETE FROM notes WHERE id IN (SELECT note_id FROM import_journal);"
    "DELETE FROM sync_clock WHERE note_id IN (SELECT note_id FROM import_journal);"
    "DELETE FROM note_history WHERE note_id IN (SELECT note_id FROM import_journal);"
    "DELETE FROM import_journal;"
    "UPDATE sync_local SET applying = 0;";

}  // namespace plim::store::sqltext
