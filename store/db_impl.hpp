// Db's private state and the internal routines that run under the store lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/clock.hpp"
#include "store/db.hpp"
#include "store/history_codec.hpp"
#include "store/list_order.hpp"
#include "store/sqlite_handle.hpp"

namespace plim::store {

struct Db::Impl {
  // Declared before the cache so that statements are finalized before the connection closes.
  sql::Connection conn;
  sql::StatementCache stmts;
  std::mutex lock;  // the store lock: held by every public operation for its database work
  std::size_t list_json_size = 0;  // the last list text's size, reserved for the next one
  ListOrder order;                 // read on the first search for ids, then kept up to date
  Clock clock = now_ms;            // every time the store writes comes from here

  explicit Impl(sql::Connection c) : conn(std::move(c)), stmts(conn.get()) {}
  ~Impl() { stmts.clear(); }

  std::int64_t now() const { return clock(); }

  // The caller holds `lock` for everything below.
  // History (db_history.cpp). Records note id's current text as a state saved at its
  // updated_at, unless the newest state holds the same; with only_if_stood, only when that text
  // has stood kStood or longer by `now`. Thins the note's states after adding one. Answers
  // whether a state was added; false for an unknown id. The caller holds a transaction.
  Result<bool> record_history(std::string_view id, bool only_if_stood);
  // Adds state as note id's newest state, saved at saved_at, compressed against the newest one
  // (history's chain; db_history.cpp); with unless_newest, not when the newest holds the same.
  // Does not thin. Answers whether a state was added. The caller holds a transaction.
  Result<bool> add_history_state(std::string_view id, const history::State& state,
                                 std::int64_t saved_at, bool unless_newest);
  // Applies history::to_drop to note id's states, compressing again those whose base goes;
  // answers the number dropped. The caller holds a transaction.
  Result<std::int64_t> thin_note_history(std::string_view id);
  // Note id's states, oldest first, as (saved_at, encoded bytes); empty for an unknown id.
  Result<std::vector<std::pair<std::int64_t, std::string>>> history_states(std::string_view id);
  // For a restore (db_restore.cpp): the history of note id in this store carried into the
  // restored copy `into`, which keeps its own: this store's states the copy lacks, then, when
  // the restore changes the note's text, the text it replaces (saved at its updated_at); the
  // note's states are then thinned as usual. Nothing for a note the copy does not hold.
  Result<void> carry_note_history(Impl& into, const std::string& id);
  // carry_note_history for every note of this store, in one transaction of the copy; answers
  // the copy's connection. On error the copy is dropped.
  Result<sql::Connection> carry_history_into(sql::Connection copy);
  // The encoded bytes of revision of note id; nullopt when the note has no such revision.
  Result<std::optional<std::string>> history_bytes(std::string_view id, std::int64_t revision);
  Result<std::optional<Note>> get_note_internal(std::string_view id);
  Result<std::vector<std::string>> tags_for(std::string_view id);
  // Runs sql (kAddTag or kRemoveTag, bound to id and tag) for a live note in one transaction:
  // the text it replaces goes to the history when it stood, and updated_at becomes now. Answers
  // the note's tags after it; kInTrashText for a trashed note.
  Result<std::vector<std::string>> change_tag(std::string_view id, const char* sql,
                                              std::string_view tag);
  // After notes were deleted for good (their transaction committed): takes their words out of
  // the full-text index's older segments and copies the write-ahead log into the file and
  // empties it (it holds the pages as they were before). With secure_delete (migrate), what the
  // delete freed is zeroes already; afterwards no byte of those notes is in the file or its log.
  // A log that a reader keeps from being emptied is left for the next checkpoint (not an error).
  // Not inside a transaction (db_trash.cpp). The merge rewrites the whole index: delete_bench
  // measured 212 ms of CPU (1.5 s wall) on 10,000 generated notes and 2.6 s (18 s wall, a 613 MB
  // file on a loaded disk) on 100,000, against 2 to 5 ms for the DELETE itself.
  Result<void> wipe_deleted();
  // Whether the note with this id is in the Trash; false for a live or unknown id.
  Result<bool> is_trashed(std::string_view id);
  // Fills the tags of notes[from..] (one query per note, or one query for all tags when
  // there are many notes); the result is the same either way.
  Result<void> fill_tags(std::vector<Note>& notes, std::size_t from);
  // Appends the notes whose title or body match the full-text expression, in list order.
  Result<void> word_search(const std::string& expression, std::vector<Note>& out);
  // Steps a statement whose rows are notes in the usual column order and appends them
  // (without tags) to `out`.
  Result<void> collect_notes(sql::Use& use, std::vector<Note>& out);
  // Sets marks[p] = mark for each note found by a statement whose rows start with a rowid
  // (p its position in `order`), unless an earlier block marked it already.
  // Positions in `order` of search(q)'s notes, newest first (see Db::search_ids); q trimmed,
  // expression and pattern built from it.
  Result<std::vector<std::int32_t>> search_positions(std::string_view q,
                                                     const std::string& expression,
                                                     const std::string& pattern);
  Result<void> mark_rowids(const char* sql, std::string_view arg, std::uint8_t mark,
                           std::vector<std::uint8_t>& marks);
  // The sync records that query reads (rows: note_id, the clock's vector, deleted, versions,
  // pending, then the note's id, title, body, pinned, created_at, updated_at or NULLs), with
  // tags, read at one moment; `all` is `every` or no clock is left out of the queue.
  Result<SyncQueue> read_sync_queue(const char* query, bool every);
};

// Pragmas, then the version steps a file still needs and the schema script, in one write
// transaction taken only when the file lacks part of the schema; run by every opening and after a
// restore. The caller holds the store lock, if there is a store yet.
Result<void> migrate(sqlite3* db);

// The notes an import inserted in chunks and did not finish (its process was killed, or its undo
// failed) are deleted with their tags, history and sync clocks, when no import of this file is
// under way: another connection or process holds the import lock (db_exchange.cpp) while it
// imports, and then nothing is done. An empty journal and an in-memory store need nothing.
Result<void> clean_stale_import(sqlite3* db);

// Opens file read-only and checks that it is a sound notes store: PRAGMA quick_check answers
// "ok" and it has the notes table. Errors: SQLite's message, quick_check's first finding (code
// SQLITE_CORRUPT), or "<file> is not a notes backup".
Result<sql::Connection> open_checked_copy(const std::filesystem::path& file);

// Reads a note (without tags) from the current row: id, title, body, pinned, created_at,
// updated_at.
Note note_from_row(const sql::Use& use);

}  // namespace plim::store
