// The sync tables and the triggers that record every local change of a note for the next round.
#pragma once

namespace plim::store::sqltext {

// sync_local: this store's one row: its random device id, the number of its next segment, the
// folder it syncs through, the key derived for that folder (never the passphrase) with the salt
// it was derived for, and `applying`, set only inside a round's own transaction so that the
// triggers do not record remote states as local changes.
// `folder_format` is the folder's format.json as this store last read or wrote it (NULL: none
// yet), so that a folder whose format vanished or changed is noticed.
// sync_clock: per note, its version vector (device id -> counter, JSON), whether it is a
// tombstone, the concurrent versions while the note is in conflict (JSON, else NULL), whether
// its state still has to be sent, `base`: the state its version was edited from (JSON, else
// NULL), the common ancestor a concurrent edit is merged against, and `edited`: whether it was
// changed here since its state was last taken from the folder (a round's apply clears it; a
// send does not, so that edits sent in several rounds keep the base they started from, which a
// device that saw none of them shares).
// sync_applied: per other device, the highest segment number up to which all were applied.
inline constexpr char kSyncSchema[] =
    "CREATE TABLE IF NOT EXISTS sync_local (\n"
    "  id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "  device_id TEXT NOT NULL,\n"
    "  next_seq INTEGER NOT NULL DEFAULT 1,\n"
    "  folder TEXT,\n"
    "  key_salt BLOB,\n"
    "  key BLOB,\n"
    "  applying INTEGER NOT NULL DEFAULT 0,\n"
    "  folder_format TEXT\n"
    ");"
    "INSERT OR IGNORE INTO sync_local (id, device_id) VALUES (1, lower(hex(randomblob(16))));"
    "CREATE TABLE IF NOT EXISTS sync_clock (\n"
    "  note_id TEXT PRIMARY KEY,\n"
    "  vector TEXT NOT NULL DEFAULT '{}',\n"
    "  deleted INTEGER NOT NULL DEFAULT 0,\n"
    "  versions TEXT,\n"
    "  pending INTEGER NOT NULL DEFAULT 1,\n"
    "  base TEXT,\n"
    "  edited INTEGER NOT NULL DEFAULT 1\n"
    ") WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS sync_clock_pending ON sync_clock(note_id) WHERE pending = 1;"
    "CREATE TABLE IF NOT EXISTS sync_applied (\n"
    "  device_id TEXT PRIMARY KEY,\n"
    "  seq INTEGER NOT NULL\n"
    ") WITHOUT ROWID;"
// A local change of note ID: this device's counter in its vector goes up by one, any conflict
// versions are superseded, and the note is queued for the next segment.
#define PLIM_SYNC_BUMP(ID, DELETED)                                                              \
  "  INSERT OR IGNORE INTO sync_clock (note_id) VALUES (" ID                                     \
  ");\n"                                                                                         \
  "  UPDATE sync_clock SET\n"                                                                    \
  "    vector = json_set(vector, (SELECT '$.\"' || device_id || '\"' FROM sync_local),\n"        \
  "      coalesce(json_extract(vector, (SELECT '$.\"' || device_id || '\"' FROM sync_local)),\n" \
  "               0) + 1),\n"                                                                    \
  "    deleted = " DELETED                                                                       \
  ", versions = NULL, pending = 1\n"                                                             \
  "  WHERE note_id = " ID ";\n"
// The first local change of note ID since its state was last taken from the folder records the
// note as it stood before the change, at its vector before the change, as the base of the
// version the changes make (sync/note_state.hpp Base); later changes keep it. TITLE, BODY,
// PINNED, TAGS (a JSON array) and TRASHED (trashed_at) are the note before the change; a live
// note's base has no trashed_at (json_patch drops a null member), as before the Trash travelled.
// A tombstone's clock gets none.
#define PLIM_SYNC_BASE(ID, TITLE, BODY, PINNED, TAGS, TRASHED)                           \
  "  UPDATE sync_clock SET edited = 1, base = CASE WHEN deleted = 0 THEN "               \
  "json_patch(json_object(\n"                                                            \
  "    'vector', json(vector), 'title', " TITLE ", 'body', " BODY ", 'tags', json(" TAGS \
  "),\n"                                                                                 \
  "    'pinned', json(CASE WHEN " PINNED                                                 \
  " THEN 'true' ELSE 'false' END)),\n"                                                   \
  "    json_object('trashed_at', " TRASHED                                               \
  ")) END\n"                                                                             \
  "  WHERE note_id = " ID " AND edited = 0;\n"
// A new note, or a deleted one: there is nothing to merge against.
#define PLIM_SYNC_NO_BASE(ID) \
  "  UPDATE sync_clock SET edited = 1, base = NULL WHERE note_id = " ID ";\n"
// The note's tags as a JSON array, those of the WHERE clause WHERE (on `tag`), plus EXTRA (a
// "UNION SELECT ..." or nothing).
#define PLIM_SYNC_TAGS(ID, WHERE, EXTRA)                                                     \
  "(SELECT json_group_array(tag) FROM (SELECT tag FROM tags WHERE note_id = " ID WHERE EXTRA \
  " ORDER BY 1))"
#define PLIM_SYNC_ROW(ID, COLUMN) "(SELECT " COLUMN " FROM notes WHERE id = " ID ")"
#define PLIM_SYNC_LOCAL "(SELECT applying FROM sync_local) = 0"
    "CREATE TRIGGER IF NOT EXISTS sync_notes_ai AFTER INSERT ON notes\n"
    "WHEN " PLIM_SYNC_LOCAL " BEGIN\n" PLIM_SYNC_NO_BASE("new.id") PLIM_SYNC_BUMP("new.id", "0")
    "END;"
    "CREATE TRIGGER IF NOT EXISTS sync_notes_au AFTER UPDATE ON notes\n"
    "WHEN " PLIM_SYNC_LOCAL " BEGIN\n"
    PLIM_SYNC_BASE("new.id", "old.title", "old.body", "old.pinned",
                   PLIM_SYNC_TAGS("old.id", "", ""), "old.trashed_at") PLIM_SYNC_BUMP("new.id", "0") "END;"
    "CREATE TRIGGER IF NOT EXISTS sync_notes_ad AFTER DELETE ON notes\n"
    "WHEN " PLIM_SYNC_LOCAL " BEGIN\n" PLIM_SYNC_NO_BASE("old.id") PLIM_SYNC_BUMP("old.id", "1")
    "END;"
    // A tag's row changes before the note's updated_at does: the note before the change is its
    // row as it is and its tags without the added one, or with the removed one.
    "CREATE TRIGGER IF NOT EXISTS sync_tags_ai AFTER INSERT ON tags\n"
    "WHEN " PLIM_SYNC_LOCAL " BEGIN\n"
    PLIM_SYNC_BASE("new.note_id", PLIM_SYNC_ROW("new.note_id", "title"),
                   PLIM_SYNC_ROW("new.note_id", "body"), PLIM_SYNC_ROW("new.note_id", "pinned"),
                   PLIM_SYNC_TAGS("new.note_id", " AND tag <> new.tag", ""),
                   PLIM_SYNC_ROW("new.note_id", "trashed_at"))
    PLIM_SYNC_BUMP("new.note_id", "0") "END;"
    // A tag row that goes with its deleted note (the cascade) is no change of its own.
    "CREATE TRIGGER IF NOT EXISTS sync_tags_ad AFTER DELETE ON tags\n"
    "WHEN " PLIM_SYNC_LOCAL " AND EXISTS (SELECT 1 FROM notes WHERE id = old.note_id) BEGIN\n"
    PLIM_SYNC_BASE("old.note_id", PLIM_SYNC_ROW("old.note_id", "title"),
                   PLIM_SYNC_ROW("old.note_id", "body"), PLIM_SYNC_ROW("old.note_id", "pinned"),
                   PLIM_SYNC_TAGS("old.note_id", "", " UNION SELECT old.tag"),
                   PLIM_SYNC_ROW("old.note_id", "trashed_at"))
    PLIM_SYNC_BUMP("old.note_id", "0") "END;";
#undef PLIM_SYNC_BUMP
#undef PLIM_SYNC_BASE
#undef PLIM_SYNC_NO_BASE
#undef PLIM_SYNC_TAGS
#undef PLIM_SYNC_ROW
#undef PLIM_SYNC_LOCAL

// The change triggers of kSyncSchema, dropped so that a file made before they recorded bases (and
// the base's place in the Trash) gets them anew (kSyncSchema only makes what is missing).
inline constexpr char kSyncDropTriggers[] =
    "DROP TRIGGER IF EXISTS sync_notes_ai; DROP TRIGGER IF EXISTS sync_notes_au;"
    "DROP TRIGGER IF EXISTS sync_notes_ad; DROP TRIGGER IF EXISTS sync_tags_ai;"
    "DROP TRIGGER IF EXISTS sync_tags_ad;";

// The version step that brings the sync tables: notes already in the file get a first vector
// and are queued, so the first round sends them.
inline constexpr char kSyncSeed[] =
    "INSERT OR IGNORE INTO sync_clock (note_id, vector, deleted, pending)\n"
    "  SELECT id, json_object((SELECT device_id FROM sync_local), 1), 0, 1 FROM notes;";

// A store replaced by a copy (a restored backup) becomes a new device: the copy's device id and
// segment numbers are already in the folder, so other devices would take its new segments for
// ones they applied and skip them. It gets a fresh random id and numbers from 1, forgets what it
// applied from other devices (it reads the folder again; applying is idempotent) and queues
// every note, so that its first segment holds them all. ?1, ?2, ?3, ?4: the folder, the kept key
// with its salt, and the folder's format, carried over from the store that was replaced (NULL for
// none).
inline constexpr char kSyncNewDevice[] =
    "UPDATE sync_local SET device_id = lower(hex(randomblob(16))), next_seq = 1, folder = ?1,\n"
    "  key_salt = ?2, key = ?3, folder_format = ?4, applying = 0";
// The restored notes count as new local edits of the new device (its counter, fresh at 0, goes
// to 1 in every live note's vector; any conflict versions are superseded by the row, as a local
// edit supersedes them), so that the folder's later versions and deletions do not simply undo
// the restore: an edit beats a concurrent delete and concurrent texts are both kept. Tombstones
// stay as they are. Run after kSyncNewDevice.
inline constexpr char kSyncStampRestored[] =
    "INSERT OR IGNORE INTO sync_clock (note_id) SELECT id FROM notes;"
    "UPDATE sync_clock SET\n"
    "  vector = json_set(vector, (SELECT '$.\"' || device_id || '\"' FROM sync_local), 1),\n"
    "  deleted = 0, versions = NULL, pending = 1, edited = 1\n"
    "  WHERE note_id IN (SELECT id FROM notes);";
// A store file found to be a copy (its device's folder holds segments numbered at or above its
// next one: another store with the same device id wrote them) becomes a new device that keeps
// its folder and key. Its notes still to be sent may carry counters of the old device id that
// the other store has used for other text; so they drop the old id's counter and count as one
// edit of the new device, which makes them concurrent with whatever the other store wrote (both
// texts are kept) rather than newer or older than it. Run kSyncRequeueAll after it.
inline constexpr char kSyncCopyBecomesNew[] =
    "UPDATE sync_clock SET\n"
    "  vector = json_remove(vector, (SELECT '$.\"' || device_id || '\"' FROM sync_local))\n"
    "  WHERE pending = 1 AND note_id IN (SELECT id FROM notes);"
    "UPDATE sync_local SET device_id = lower(hex(randomblob(16))), next_seq = 1, applying = 0;"
    "UPDATE sync_clock SET\n"
    "  vector = json_set(vector, (SELECT '$.\"' || device_id || '\"' FROM sync_local), 1),\n"
    "  versions = NULL, edited = 1\n"
    "  WHERE pending = 1 AND note_id IN (SELECT id FROM notes);";
inline constexpr char kSyncRequeueAll[] =
    "DELETE FROM sync_applied;"
    "UPDATE sync_clock SET pending = 1 WHERE pending = 0;";
// Columns later versions added to the sync tables, for files whose tables were made before:
// {table, column, its definition}. migrate adds each one a file lacks.
struct AddedColumn {
  const char* table;
  const char* column;
  const char* definition;
};
inline constexpr AddedColumn kSyncAddedColumns[] = {
    {"sync_local", "folder_format", "TEXT"},
    {"sync_clock", "base", "TEXT"},
    {"sync_clock", "edited", "INTEGER NOT NULL DEFAULT 1"},
};

inline constexpr char kSyncSettings[] =
    "SELECT folder, key_salt, key, folder_format FROM sync_local";

}  // namespace plim::store::sqltext
