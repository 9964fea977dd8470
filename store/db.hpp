// Db: the SQLite note store. Every public operation takes the store lock for its database work,
// so one Db may be used from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/clock.hpp"
#include "store/error.hpp"
#include "store/history_records.hpp"
#include "store/import_payload.hpp"
#include "store/note.hpp"
#include "store/sync_records.hpp"

namespace plim::store {

// Progress of a long operation: the notes done so far and their total. Called on the thread that
// runs the operation: first (0, 0) as it begins, before the total is known, then every few
// hundred notes and at the end (done == total), possibly with the store lock held: it must not
// call back into the Db.
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

// How long a note stays in the Trash before purge_trash deletes it for good: 30 days.
inline constexpr std::int64_t kTrashKeepMs = std::int64_t{30} * 24 * 60 * 60 * 1000;
// The error text of an operation refused because its note is in the Trash.
inline constexpr char kInTrashText[] = "The note is in the Trash: restore it first";

// A stored note that sync cannot carry (note_limits.hpp, sync_beyond_limits): an older version
// stored it. title is cut to its first 200 characters.
struct BeyondLimits {
  std::string id;
  std::string title;
  std::string reason;  // "its text is larger than 16 MiB"
};

class Db {
 public:
  // Creates missing parent folders (mode 0700) and a missing file (0600, which SQLite passes on
  // to its journal files), opens the file and runs the version step. A lock held by another
  // process is waited for a few seconds. The error carries SQLite's message and result code;
  // nothing is moved or recovered here.
  static Result<Db> open(const std::filesystem::path& path);
  // A private in-memory database; two of them share nothing.
  static Result<Db> open_in_memory();

  Db(Db&&) noexcept;
  Db& operator=(Db&&) noexcept;
  ~Db();

  Result<Note> create();
  // "Not found" is not an error: get and update answer nullopt, delete_note false.
  Result<std::optional<Note>> get(std::string_view id);
  Result<std::vector<Note>> list();
  // The same notes as compact JSON text, byte for byte notes_json_text(*list()), written straight
  // from the rows: a list can hold every note of a large store.
  Result<std::string> list_json();
  // The same notes cut into JSON arrays of at most per_part notes each (per_part 0 counts as 1),
  // read at one moment: their elements joined in order are list_json()'s. An empty store gives
  // one part, "[]". For a caller that takes a large list a part at a time. With
  // NoteText::kPreview each note carries "preview" (list_preview of its body) in place of "body":
  // what a list shows, without holding every body.
  Result<std::vector<std::string>> list_json_parts(std::size_t per_part,
                                                   NoteText text = NoteText::kBody);
  // A title and body that would put the note beyond the limits of a note (note_limits.hpp, with
  // its tags) fail with "The note cannot be saved: <reason>" and change nothing.
  Result<std::optional<Note>> update(std::string_view id, std::string_view title,
                                     std::string_view body, bool pinned);
  // Deleting a note deletes its history too. A note deleted for good (here, by empty_trash and
  // by purge_trash) leaves no byte of its text, tags or history in the file or its log: the
  // full-text index is merged whole and the log emptied before the answer, a cost that grows
  // with the store (bench/store/delete_bench: 0.25 s of CPU on 10,000 notes, 2.6 s on 100,000).
  Result<bool> delete_note(std::string_view id);
  // The notes (trashed ones too) that sync cannot carry, most recently changed first; empty when
  // none. Reads lengths, not texts: for a window that names them after each sync round.
  Result<std::vector<BeyondLimits>> notes_beyond_limits();

  // The Trash. A trashed note keeps its text, tags and times; the live reads (list, list_json,
  // list_json_parts, search, search_json, search_ids, search_ids_json, export_json) leave it
  // out; get answers it with trashed_at set; duplicate, add_tag, remove_tag and
  // restore_revision refuse it with kInTrashText; delete_note deletes it for good as any other
  // note.
  // Moves a live note to the Trash, stamped at_ms (ms since the Unix epoch; callers pass
  // now_ms()). False (not an error) when no live note has the id.
  Result<bool> trash_note(std::string_view id, std::int64_t at_ms);
  // Brings a trashed note back as it was, and answers it; nullopt when no trashed note has the id.
  Result<std::optional<Note>> restore_note(std::string_view id);
  // The trashed notes with their tags and trashed_at, most recently trashed first.
  Result<std::vector<Note>> list_trash();
  // Deletes every trashed note for good, in one statement; answers how many.
  Result<std::int64_t> empty_trash();
  // Deletes for good those of ids that are still in the Trash (the notes the Trash showed): an
  // id of a live note (restored meanwhile), of no note, or repeated deletes nothing more. One
  // transaction; answers how many went.
  Result<std::int64_t> empty_trash(std::span<const std::string_view> ids);
  // Deletes for good the notes trashed at or before cutoff_ms, except keep_id (the note on
  // screen; empty keeps none); answers how many. Callers pass now_ms() - kTrashKeepMs.
  Result<std::int64_t> purge_trash(std::int64_t cutoff_ms, std::string_view keep_id = {});

  // Every time this Db writes (created_at, updated_at, history ages) comes from clock from now
  // on; the default is now_ms. For tests and benchmarks that control time; set it before the Db
  // is shared between threads.
  void set_clock(Clock clock);

  // Note history (local to this store; it does not sync). A note's text becomes a state when
  // update or a tag change replaces it after it stood history::kStood or longer (the rapid saves
  // of typing are not each a state), and when checkpoint_history is called. States are thinned
  // by age (history::to_drop) whenever one is added, and by thin_history.
  // Records the note's current text as a state (saved_at: its updated_at) unless the newest
  // state holds the same text. For the host on a switch of notes, quit, a sync round that
  // changed the note, a restore and an import. false when nothing was added or no note has id.
  Result<bool> checkpoint_history(std::string_view id);
  // The note's states, newest first (saved_at descending); empty for an unknown id.
  Result<std::vector<HistoryEntry>> note_history(std::string_view id);
  // One state whole; nullopt when note id has no such revision.
  Result<std::optional<Revision>> get_revision(std::string_view id, std::int64_t revision);
  // Makes the state the note's title, body and tags (pinned stays; updated_at becomes now),
  // after recording the text it replaces as a state, so that the restore can be undone; one
  // transaction. nullopt when note id has no such revision; a trashed note is refused with
  // kInTrashText (and keeps its text). A state beyond the limits of a note (kept by an older
  // version) fails with "The revision cannot be restored: <reason>".
  Result<std::optional<Note>> restore_revision(std::string_view id, std::int64_t revision);
  // Forgets the states of note id, or of every note (nullopt); answers how many went.
  Result<std::int64_t> clear_history(std::optional<std::string_view> id);
  // Thins every note's states by age now; answers how many went. For a daily pass.
  Result<std::int64_t> thin_history();

  // add_tag on an unknown id fails with "FOREIGN KEY constraint failed"; a tag beyond the limits,
  // or one that would put the note beyond them (one more than kMaxTags tags, a text larger than
  // kMaxNoteBytes), fails with "The tag cannot be added: <reason>".
  // remove_tag on an unknown id answers an empty list.
  Result<std::vector<std::string>> add_tag(std::string_view id, std::string_view tag);
  Result<std::vector<std::string>> remove_tag(std::string_view id, std::string_view tag);

  Result<std::vector<Note>> search(std::string_view query);
  // notes_json_text(*search(query)).
  Result<std::string> search_json(std::string_view query);
  // The ids of search(query)'s notes newest first (updated_at descending), notes with equal times
  // in search()'s order: the order in which the page lists a search. Reads no note: for a caller
  // that holds the notes already. The first call reads the list order of every note (ids and
  // times) and keeps it until the database changes.
  Result<std::vector<std::string>> search_ids(std::string_view query);
  // {"total": the number of ids, "ids": [ids from `offset`, at most `limit` of them]}.
  Result<std::string> search_ids_json(std::string_view query, std::size_t offset,
                                      std::size_t limit);
  // An unknown id fails with "Query returned no rows".
  Result<Note> duplicate(std::string_view id);

  // Replaces the whole store with the database in file, through SQLite's online backup API under
  // the store lock. The file is only read. It is checked first (PRAGMA quick_check answers "ok"
  // and it holds the notes table), then copied into a private temporary database, brought to
  // this version's schema there and proven to answer every statement the store runs on notes,
  // tags and sync records; only that copy replaces the store. The restored store is a new sync
  // device (a fresh device id; it reads the sync folder again and sends every note), keeps the
  // replaced store's sync folder, kept key, folder format and store_id, and its live notes count as
  // that device's edits (so a restore made while syncing is not undone by the folder's newer
  // versions or deletions). Errors: SQLite's message (a table of another shape: "no such
  // column: ..."), quick_check's first finding, or "<file> is not a notes backup"; on any error
  // the store is unchanged. Notes beyond the limits of a note (note_limits.hpp) that an older
  // version stored are restored as they are: notes_beyond_limits names those sync cannot carry.
  Result<void> restore_from(const std::filesystem::path& file);

  // progress (optional) counts the notes written into the document.
  Result<std::string> export_json(const Progress& progress = {});
  // Answers the number of notes inserted; the whole document or nothing. Its notes are held to
  // the limits of a note first (hold_to_limits: unusable ids replaced, times clamped, tags and
  // notes beyond the limits left out). progress (optional) counts the notes inserted (the total
  // leaves out those already in the store).
  Result<std::int64_t> import_json(std::string_view payload, const Progress& progress = {});
  // import_json's work on notes another reader made (a folder of Markdown files), by the same
  // rules: an entry whose id is already in the store, or repeats an earlier entry's, is left out;
  // a missing id is made, missing times are now; all the notes or none. An entry with
  // trashed_at goes straight to the Trash with that stamp, as if trash_note had moved it there
  // (sync sends it trashed; the purge counts from the stamp). Times are brought into the years
  // 1 to 9999. An entry beyond the limits of a note (entry_beyond_limits: callers hold entries
  // with hold_to_limits first) fails the import with "note <n> of the import: <reason>".
  // Up to 2,000 notes (inserted and edited together) go in one transaction, begun once the
  // entries are prepared. A larger import writes its new notes in chunks, each a transaction of
  // its own, and lets go of the store lock and SQLite's write lock for a short pause between
  // them, so that a save on this Db from another thread, on another connection or in another
  // process answers meanwhile; the edits and the end of the import are one last transaction.
  // Between chunks, readers (list, search, another process) see the notes imported so far; sync
  // sends none of them before the import has ended. Should a chunk or the last step fail, the
  // notes of the chunks already written are deleted again (with their tags, search rows,
  // history and sync clocks) and the store is as before; should the process die meanwhile, the
  // next opening of the file or the next large import deletes them. A large import of a file
  // holds the exclusive flock of "<file>-import.lock" (made owner-only next to it) for its whole
  // length, and waits for another's to end first. Runs on the caller's thread; progress is
  // called on it, without any lock held between chunks.
  Result<std::int64_t> import_notes(std::vector<InNote> entries, const Progress& progress = {});
  // What import_notes_with_edits did.
  struct ImportCounts {
    std::int64_t added = 0;    // notes inserted
    std::int64_t updated = 0;  // notes of the store edited
  };
  // import_notes for `entries`, and with them (all of it or nothing) `edits`: each
  // names by its id a note of the store and gives its title, body, tags and pinned (absent:
  // empty, none, false). The text the edit replaces becomes a history state first (as
  // checkpoint_history records it); updated_at becomes the edit's when that is later than the
  // note's, else now; created_at stays. An edit whose note is missing or in the Trash by then is
  // inserted as a new note instead (under a new id when its id is taken), so its text is never
  // dropped. progress counts the notes inserted and edited.
  Result<ImportCounts> import_notes_with_edits(std::vector<InNote> entries,
                                               std::vector<InNote> edits,
                                               const Progress& progress = {});

  // A second, read-only connection to this store's file, for reads beside this connection: it
  // reads what this one has committed, also while this one holds a long transaction, and its
  // writes fail. An in-memory store has no file to share and gives an error.
  Result<Db> open_reader();

  // This store's own id: 32 hex digits made once, when the file is made or first opened by a
  // version that knows it. Unlike the sync device id it never changes: restore_from keeps the
  // replaced store's, and a copied file keeps it too. Fails with "the store has no id" only for a
  // file a later version left without one.
  Result<std::string> store_id();

  // Sync bookkeeping: the records the sync module keeps in this store (store/sync_records.hpp).
  // This store's settings row; fails with "the store has no sync settings" when it is missing.
  Result<SyncSettings> sync_settings();
  // Records the folder, the key to keep (nullopt keeps none) and the folder's format text, in
  // one transaction. When the folder differs from the recorded one, what was applied from other
  // devices is forgotten and every note is queued, so that the first segment in a folder holds
  // every note.
  Result<void> save_sync_settings(const std::string& folder, const std::optional<KeptKey>& key,
                                  const std::string& folder_format);
  // Forgets the folder, the kept key and the folder's format; the notes and their clocks stay.
  Result<void> forget_sync_folder();
  // Forgets what was applied from other devices and queues every note, in one transaction: for
  // a folder that no longer holds what this store sent there.
  Result<void> requeue_all_sync();
  // For a store file found to be a copy of another device's store: a fresh device id, segment
  // numbers from 1, the notes still to be sent stamped as the new device's edits (the old id's
  // counter dropped from them), everything applied forgotten and every note queued; the folder,
  // key and format stay. One transaction.
  Result<void> become_new_sync_device();
  // The notes queued for sending (with their clocks, and rows when they have one), read at one
  // moment; `all` is true when no note with a clock is left out. Neither read holds the notes of
  // a large import still under way (see import_notes): they were never sent, and go out in the
  // first round after the import has ended.
  Result<SyncQueue> queued_sync_records();
  // Every note with a clock, queued or not, deletions included; `all` is true.
  Result<SyncQueue> all_sync_records();
  // After this device's segment numbered seq holding `sent` is in place, in one transaction:
  // those notes leave the queue unless their vector changed since it was read, and the next
  // segment number becomes seq + 1.
  Result<void> mark_sync_sent(const std::vector<SentNote>& sent, std::int64_t seq);
  // The highest segment number applied in order, per other device (none: an empty map).
  Result<std::map<std::string, std::int64_t>> sync_applied_upto();
  // Applies remote note states in one write transaction under the store lock: merge reads what
  // the store holds of the notes it needs and stages what they become (SyncApply); the store
  // then writes the staged notes and clocks, records upto (device id -> the highest segment
  // number applied in order) and commits. The change triggers do not queue these writes as
  // local changes. Nothing is applied when merge or any step fails, or merge throws (the
  // exception then passes on), or merge calls SyncApply::discard. merge runs on the caller's
  // thread and must not call the Db.
  Result<void> apply_sync(const std::function<Result<void>(SyncApply&)>& merge,
                          const std::map<std::string, std::int64_t>& upto);
  // Records a local change of each named note that has a row, leaving its row as it is: the
  // change triggers give it this device's next counter and queue it, as an edit does, so it
  // outlives a deletion other devices made concurrently. Ids without a row are skipped. Answers
  // how many notes were marked; all of them or none (one transaction).
  Result<std::int64_t> mark_edited(const std::vector<std::string>& ids);

  // The window's record of the notes that apply_sync changed, kept on this connection only
  // (temporary tables, nothing in the file), so that the page's text never silently replaces a
  // remote version it has not seen. Recording starts with record_remote_changes (call once,
  // before rounds): every note apply_sync then inserts, updates or deletes is recorded, without
  // a round number until number_remote_changes gives the unnumbered ones `round`.
  Result<void> record_remote_changes();
  Result<void> number_remote_changes(std::int64_t round);
  // Forgets the records of rounds up to upto_round.
  Result<void> forget_remote_changes(std::int64_t upto_round);
  // Whether note id is recorded; false (not an error) when recording never started.
  Result<bool> is_remote_change(std::string_view id);
  // Forgets the record of note id.
  Result<void> forget_remote_change(std::string_view id);

 private:
  friend class SyncApply;
  struct Impl;
  explicit Db(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace plim::store
