// The note history table (version 5): earlier states of notes, zstd-compressed.
#pragma once

namespace plim::store::sqltext {

// note_history: one row per kept state. `data` is history::encode of the state compressed by
// zstd, alone when `base` is NULL (a full state), else against the state of revision `base` of
// the same note (a difference; bases form chains of a bounded length that end in a full state,
// db_history.cpp). `title` and `size` (bytes of title and body) are kept plain for the list.
// Deleting a note's row deletes its history, on every path (window, plim-cli, sync).
inline constexpr char kHistorySchema[] =
    "CREATE TABLE IF NOT EXISTS note_history (\n"
    "  revision INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  note_id TEXT NOT NULL,\n"
    "  saved_at INTEGER NOT NULL,\n"
    "  title TEXT NOT NULL,\n"
    "  size INTEGER NOT NULL,\n"
    "  base INTEGER,\n"
    "  data BLOB NOT NULL\n"
    ");"
    "CREATE INDEX IF NOT EXISTS note_history_note ON note_history(note_id, revision);"
    "CREATE TRIGGER IF NOT EXISTS note_history_notes_ad AFTER DELETE ON notes BEGIN\n"
    "  DELETE FROM note_history WHERE note_id = old.id;\n"
    "END;";

inline constexpr char kHistoryUpdatedAt[] = "SELECT updated_at FROM notes WHERE id = ?1";
inline constexpr char kHistoryNewest[] =
    "SELECT revision FROM note_history WHERE note_id = ?1 ORDER BY revision DESC LIMIT 1";
inline constexpr char kHistoryRow[] =
    "SELECT base, data, saved_at FROM note_history WHERE revision = ?1 AND note_id = ?2";
inline constexpr char kHistoryInsert[] =
    "INSERT INTO note_history (note_id, saved_at, title, size, base, data)\n"
    "  VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
inline constexpr char kHistoryRewrite[] =
    "UPDATE note_history SET base = ?2, data = ?3 WHERE revision = ?1";
inline constexpr char kHistoryDated[] =
    "SELECT revision, saved_at, base FROM note_history WHERE note_id = ?1 ORDER BY revision";
inline constexpr char kHistoryDrop[] = "DELETE FROM note_history WHERE revision = ?1";
inline constexpr char kHistoryList[] =
    "SELECT revision, saved_at, title, size FROM note_history WHERE note_id = ?1\n"
    "  ORDER BY saved_at DESC, revision DESC";
inline constexpr char kHistoryNotes[] = "SELECT DISTINCT note_id FROM note_history";
inline constexpr char kHistoryClearOne[] = "DELETE FROM note_history WHERE note_id = ?1";
inline constexpr char kHistoryClearAll[] = "DELETE FROM note_history";
inline constexpr char kHistorySetText[] =
    "UPDATE notes SET title = ?1, body = ?2, updated_at = ?3 WHERE id = ?4";
inline constexpr char kHistoryClearTags[] = "DELETE FROM tags WHERE note_id = ?1";

}  // namespace plim::store::sqltext
